// The printer connection over IPP: a printer or print-server queue by URI, or a queue of the local print server.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/printer/cups_library.h"
#include "platform/printer/ipp_connection.h"
#include "platform/printer/printer_check.h"
#include "platform/printer/printer_port.h"
#include "platform/printer/printer_target.h"

namespace qx::platform {

// The printer test asks the printer and holds the test line; the first block creates the job, whose one document
// starts with the test line and takes every block as it is written; close() ends the document and follows the
// job until it is done or the timeout passes. A run that prints nothing leaves no job behind.
class IppPrinterPort final : public PrinterPort {
 public:
  IppPrinterPort(IppTarget target, std::chrono::milliseconds timeout);
  ~IppPrinterPort() override;
  IppPrinterPort(const IppPrinterPort&) = delete;
  IppPrinterPort& operator=(const IppPrinterPort&) = delete;

  PortOpen open() override;
  bool isOpen() const override { return open_; }
  Transfer write(const char* bytes, std::size_t n) override;
  Fault close() override;
  void setIdle(std::function<void()> idle) override { idle_ = std::move(idle); }
  void setGiveUp(std::function<bool()> giveUp) override { giveUp_ = std::move(giveUp); }
  void nameJob(std::string_view name) override { jobName_ = std::string(name); }
  // For qx --check: the printer test's questions, nothing sent and no job made.
  PrinterCheck check();

 private:
  struct PrinterState;
  bool resolve();
  // A new connection within limit (zero: none), with or without the idle hook; the reason when there is none.
  std::unique_ptr<IppConnection> reach(std::chrono::milliseconds limit, bool withIdle, std::string& reason);
  // The same within the timeout, the failure noted.
  std::unique_ptr<IppConnection> connect();
  bool findDefaultQueue(IppConnection& connection);
  PrinterState askPrinter(IppConnection& connection);
  Fault startJob();
  Fault send(const char* bytes, std::size_t n);
  Fault finishJob();
  Fault followJob();
  // After a failure: the printer's reasons refine the fault, and the job, if one was made, is canceled.
  Fault failJob(Fault fault);
  DeviceCondition failedCondition() const;
  void cancelJob(IppConnection* connection);
  // After Escape gave a write up: the document cannot be finished, so the job is canceled, bounded briefly.
  void cancelGivenUpJob();
  void forgetJob();
  // Logs the reason of a failure and keeps it for the line after the screen.
  void fail(const std::string& reason);

  IppTarget target_;
  std::chrono::milliseconds timeout_;
  std::function<void()> idle_;
  std::function<bool()> giveUp_;
  std::string finding_;     // what the last printer test found, in English
  std::string label_;       // what messages name: the URI with its password masked, or cups:QUEUE
  IppEndpoint endpoint_;
  std::string printerUri_;  // the printer-uri of every request
  std::string resource_;    // the HTTP path they are posted to
  std::string user_, password_;
  std::pair<const std::string*, int> passwordTries_{nullptr, 0};
  bool open_ = false;
  Fault testFault_;         // what the printer test found, reported at the test line
  std::string heldLine_;    // the test line, sent as the start of the job's document
  std::string jobName_ = "qx";
  std::unique_ptr<IppConnection> job_;
  cups_dest_t* dest_ = nullptr;
  cups_dinfo_t* info_ = nullptr;
  int jobId_ = 0;
  bool documentOpen_ = false;
  bool givenUp_ = false;    // a write was given up: the close cancels the job and reports no failure
  Fault failed_;            // once a transfer failed, every later one reports it
  long long sent_ = 0;
};

// The IPP printer a run with these settings uses: the one QX_LPT1 names, or, with QX_LPT1 unset and neither
// default device there, the print server's default queue; nullopt for every other printer.
std::optional<IppTarget> ippTargetFor(const PrinterSettings& settings);

// What qx --check reports for the printer a run with these settings uses: the check of a device, socket, command
// or file, or the IPP printer's answers; with QX_LPT1 unset and no device, the missing devices and then the print
// server's default queue.
PrinterCheck checkPrinterOf(const PrinterSettings& settings);

}  // namespace qx::platform
