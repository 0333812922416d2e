// The printer connection on Linux: a device node, a raw TCP printer, a print command or a file, each a
// transport of its own behind the one write and close.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/printer/printer_check.h"
#include "platform/printer/printer_port.h"
#include "platform/printer/printer_target.h"
#include "platform/printer/posix/transport.h"

namespace qx::platform {

class PosixPrinterPort final : public PrinterPort {
 public:
  // timeout bounds every wait for the printer (a write, a connect, a reader, a command's end) in which it makes
  // no progress; zero: none.
  PosixPrinterPort(PrinterTarget target, std::chrono::milliseconds timeout);
  ~PosixPrinterPort() override;
  PosixPrinterPort(const PosixPrinterPort&) = delete;
  PosixPrinterPort& operator=(const PosixPrinterPort&) = delete;

  PortOpen open() override;
  std::string openWords() const override;
  // A socket resting between the printer test and the job counts as open.
  bool isOpen() const override { return transport_ && (transport_->isOpen() || transport_->resting()); }
  Transfer write(const char* bytes, std::size_t n) override;
  Fault close() override;
  Fault finish(const std::function<void()>& settled) override;
  void cancel() override;
  std::optional<long long> acknowledged() const override;
  bool delivered() const override { return transport_ && transport_->delivered(); }
  void setIdle(std::function<void()> idle) override { idle_ = std::move(idle); }
  void setGiveUp(std::function<bool()> giveUp) override { giveUp_ = std::move(giveUp); }

 private:
  Transfer put(const char* bytes, std::size_t n);
  Transfer waitToWrite(const char* bytes, std::size_t n, std::size_t done);
  // The end that waits for the printer, with these hooks.
  Fault release(WaitHooks hooks, const std::function<void()>& settled);
  // Whether the close gives the job up instead of waiting for the printer.
  bool givingUp() const;

  PrinterTarget target_;  // before the transport, which refers to it
  std::chrono::milliseconds timeout_;
  std::function<void()> idle_;
  std::function<bool()> giveUp_;
  std::unique_ptr<Transport> transport_;
  bool givenUp_ = false;      // Escape gave a write or the end up: the close drops the job and reports nothing
  bool interrupted_ = false;  // a hook's exception ended a wait (a signal): the close drops the job at once
};

// The check for --check of a device, socket, command or file: the transport's own open, its status and a release;
// nothing sent, nothing changed. The timeout bounds the connect as it bounds a run's.
PrinterCheck checkPrinter(const PrinterTarget& target, std::chrono::milliseconds timeout);

}  // namespace qx::platform
