// The printer connection on Linux: a device node, a raw TCP printer, a print command or a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/printer/printer_port.h"
#include "platform/printer/printer_target.h"

namespace qx::platform {

class PosixPrinterPort final : public PrinterPort {
 public:
  // timeout bounds every wait for the printer (a write, a connect, a reader, a command's end); zero: none.
  PosixPrinterPort(PrinterTarget target, std::chrono::milliseconds timeout);
  ~PosixPrinterPort() override;
  PosixPrinterPort(const PosixPrinterPort&) = delete;
  PosixPrinterPort& operator=(const PosixPrinterPort&) = delete;

  PortOpen open() override;
  bool isOpen() const override { return fd_ >= 0; }
  Transfer write(const char* bytes, std::size_t n) override;
  Fault close() override;
  void setIdle(std::function<void()> idle) override { idle_ = std::move(idle); }
  void setGiveUp(std::function<bool()> giveUp) override { giveUp_ = std::move(giveUp); }

 private:
  PortOpen openDevice();
  PortOpen openSocket();
  PortOpen openCommand();
  PortOpen openFile();
  long put(const char* bytes, std::size_t n);
  Transfer waitToWrite(const char* bytes, std::size_t n, std::size_t done);
  Fault release(bool withIdle);
  Fault finishSocket(bool withIdle);
  Fault awaitCommandRead(bool withIdle);
  Fault reapCommand(bool withIdle, Fault notRead, bool bounded);
  bool discardInbound(int& error);
  void readCommandErrors();
  // Notes the fault for the line after the program ends, naming the target and the host's reason.
  Fault noted(Fault fault) const;
  // The same with a reason of the printer's or the command's own: "took every byte but did not close".
  Fault failed(Fault fault, const std::string& reason) const;

  PrinterTarget target_;
  std::chrono::milliseconds timeout_;
  std::function<void()> idle_;
  std::function<bool()> giveUp_;
  int fd_ = -1;
  bool socket_ = false;
  pid_t child_ = -1;
  bool givenUp_ = false;   // a write was given up: the close waits for no delivery and reports no failure
  int errorsFd_ = -1;       // the read end of the print command's standard error
  std::string errorsText_;  // the last of what it wrote there, bounded
  long long sent_ = 0;  // bytes taken since the open, for the diagnostics log
};

}  // namespace qx::platform
