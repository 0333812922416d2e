// The printer connection on Linux: a device node, a raw TCP printer, a print command or a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/printer_port.h"
#include "platform/printer_target.h"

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

 private:
  PortOpen openDevice();
  PortOpen openSocket();
  PortOpen openCommand();
  PortOpen openFile();
  long put(const char* bytes, std::size_t n);
  Transfer waitToWrite(const char* bytes, std::size_t n, std::size_t done);
  Fault release(bool withIdle);
  Fault reapCommand(bool withIdle);
  // Notes the fault for the line after the program ends, naming the target and the host's reason.
  Fault noted(Fault fault) const;

  PrinterTarget target_;
  std::chrono::milliseconds timeout_;
  std::function<void()> idle_;
  int fd_ = -1;
  bool socket_ = false;
  pid_t child_ = -1;
  long long sent_ = 0;  // bytes taken since the open, for the diagnostics log
};

// The port for the settings: this one, or the IPP port for an IPP printer or the print server's default queue.
std::unique_ptr<PrinterPort> makePrinterPort(const PrinterSettings& settings);
// The port that QX_LPT1 and QX_LPT1_TIMEOUT describe.
std::unique_ptr<PrinterPort> makePrinterPort();

}  // namespace qx::platform
