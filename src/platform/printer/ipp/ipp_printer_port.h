// The printer connection over IPP: a printer or print-server queue by URI, or a queue of the local print server.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/printer/ipp/cups_library.h"
#include "platform/printer/ipp/ipp_connection.h"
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
  bool isOpen() const override { return phase_ != Phase::Closed; }
  Transfer write(const char* bytes, std::size_t n) override;
  Fault close() override;
  // As close, and Escape while the job is followed gives it up (WriteGivenUp), for cancel() to cancel.
  Fault finish(const std::function<void()>& settled) override;
  void cancel() override;
  // The job is completed, or in the printer's hands: a signal now cannot lose it.
  bool delivered() const override { return delivered_; }
  void setIdle(std::function<void()> idle) override { idle_ = std::move(idle); }
  void setGiveUp(std::function<bool()> giveUp) override { giveUp_ = std::move(giveUp); }
  void nameJob(std::string_view name) override { jobName_ = std::string(name); }
  // For qx --check: the printer test's questions, nothing sent and no job made.
  PrinterCheck check();

 private:
  // Where the port stands; every change goes through enter(), which knows the ones that make sense.
  enum class Phase {
    Closed,     // not opened, or closed again
    Tested,     // the printer test passed; no job yet (the test line is held for its document)
    Printing,   // a job with its document open, taking every block
    GivenUp,    // Escape gave a write up: the job's connection is gone, its document cannot be finished
    Following,  // the document is closed and the job followed to its end
    Failed,     // a failure, kept with its reason: every later write reports it
  };
  // A failure with its reason in English. The step that finds it says why; the one that hands it out of the
  // port (open, write, close) logs and notes it, once, so a later step cannot overwrite why the run fails.
  struct Failure {
    Fault fault;
    std::string reason;
    explicit operator bool() const { return static_cast<bool>(fault); }
  };
  struct Job;
  struct PrinterState;

  void enter(Phase next);
  // Hands a failure out: logged, noted for the line after the screen, kept for every later write.
  Fault report(Failure failure);
  bool resolve();
  // A new connection within limit (zero: none), with or without the idle hook; the reason when there is none.
  std::unique_ptr<IppConnection> reach(std::chrono::milliseconds limit, bool withIdle, std::string& reason);
  Failure findDefaultQueue(IppConnection& connection);
  // A request to the printer, with the attributes every request carries.
  IppMessage newRequest(ipp_op_t operation) const;
  PrinterState askPrinter(IppConnection& connection);
  Failure testPrinter();
  // The failure of an exchange that did not succeed, in the printer's words or what became of the connection.
  Failure exchangeFailure(const IppConnection& connection, const std::string& what, ipp_status_t status) const;
  Failure startJob();
  Failure startPrintJob();
  // Gathers blocks and writes them in large pieces; flush() hands on what is gathered and reports the write
  // before it, or with settle, waits for every write to end.
  Failure send(const char* bytes, std::size_t n);
  Failure flush(bool settle = false);
  Failure finishJob();
  Failure followJob();
  // After a failure: the printer's reasons refine the condition (the reason stays the step's), and the job, if
  // one was made, is canceled.
  Failure failJob(Failure failure);
  bool timedOut() const;
  void cancelJob(IppConnection* connection);
  // After Escape gave a write up: the document cannot be finished, so the job is canceled, bounded briefly.
  void cancelGivenUpJob();
  // After Escape while the job was followed: the user no longer wants it.
  void cancelFollowedJob();

  IppTarget target_;
  std::chrono::milliseconds timeout_;
  std::function<void()> idle_;
  std::function<bool()> giveUp_;
  std::string label_;       // what messages name: the URI with its password masked, or cups:QUEUE
  IppEndpoint endpoint_;
  std::string printerUri_;  // the printer-uri of every request
  std::string resource_;    // the HTTP path they are posted to
  IppIdentity identity_;    // the user and password of the URI
  std::string requestingUser_;  // the requesting-user-name of every request
  bool printJob_ = false;   // the printer takes no Create-Job: one Print-Job carries the document
  std::string format_;      // the document format of the job
  std::string jobName_ = "qx";

  Phase phase_ = Phase::Closed;
  std::string finding_;     // what the last printer test found, in English, for --check
  std::string heldLine_;    // Tested: the test line, sent as the start of the job's document
  std::unique_ptr<Job> job_;  // Printing, GivenUp, Following; in Failed the job a cancel is still owed to
  Failure failure_;         // Failed: what every later write reports
  bool finishing_ = false;  // within finish(): Escape may give the followed job up
  bool delivered_ = false;  // the last job is completed or with the printer
};

}  // namespace qx::platform
