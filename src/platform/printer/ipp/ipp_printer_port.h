// The printer connection over IPP: a printer or print-server queue by URI, or a queue of the local print server.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/printer/ipp/ipp_job.h"
#include "platform/printer/ipp/ipp_session.h"
#include "platform/printer/ipp/ipp_status.h"
#include "platform/printer/printer_check.h"
#include "platform/printer/printer_port.h"
#include "platform/printer/printer_target.h"

namespace qx::platform {

// The printer test asks the printer and holds the test line; the first block creates the job, whose one document
// starts with the test line and takes every block as it is written; close() ends the document and follows the
// job until it is done or the timeout passes. A run that prints nothing leaves no job behind. The port is only
// the phases: the printer test is the probe's (ipp_printer_probe), the exchanges of the job the job's (ipp_job).
class IppPrinterPort final : public PrinterPort {
 public:
  IppPrinterPort(IppTarget target, std::chrono::milliseconds timeout);
  ~IppPrinterPort() override;
  IppPrinterPort(const IppPrinterPort&) = delete;
  IppPrinterPort& operator=(const IppPrinterPort&) = delete;

  PortOpen open() override;
  std::string openWords() const override { return openWords_; }
  bool isOpen() const override { return phase_ != Phase::Closed; }
  Transfer write(const char* bytes, std::size_t n) override;
  // A job left before its end (a fault of the file to print, a signal) is cancelled: its document never
  // completes, and nothing of it prints.
  Fault close() override;
  // Ends the document and follows the job; `settled` is called at the printer's verdict, unless it refuses the
  // job (aborted, canceled). Escape before the document was accepted gives the job up for cancel() to cancel;
  // Escape while it is followed cancels it at once. A signal while it is followed leaves it with the printer.
  Fault finish(const std::function<void()>& settled) override;
  void cancel() override;
  // At a cancel: what the printer has of the job. Nothing of a document it never accepted (the job is
  // cancelled); every byte of a job it had completed when the cancel came; else nothing.
  std::optional<long long> acknowledged() const override { return acknowledged_.value_or(0); }
  void setJobNamed(std::function<void(const PrinterJob&)> named) override { jobNamed_ = std::move(named); }
  std::optional<PrinterJob> namedJob() const override { return namedJob_; }
  void setIdle(std::function<void()> idle) override { session_.setIdle(std::move(idle)); }
  void setGiveUp(std::function<bool()> giveUp) override { session_.setGiveUp(std::move(giveUp)); }
  void nameJob(std::string_view name) override { jobName_ = std::string(name); }
  // For qx --check: the printer test's questions, nothing sent and no job made.
  PrinterCheck check();
  // What the printer that made `job` says of it now (see IppJob::askRemembered), within `timeout` (zero: the
  // default timeout); `current` is the run's own IPP printer, whose password is used when it is that printer.
  static RememberedJobAnswer askRemembered(const std::optional<IppTarget>& current, std::chrono::milliseconds timeout,
                                     const PrinterJob& job, const std::function<void()>& idle);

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

  void enter(Phase next);
  // Hands a failure out: logged, its words made for the line after the screen ("printer LABEL: why"), kept
  // for every later write. Once handed out, a later step (the cancel after a failure) adds to it, never
  // replaces it.
  Fault report(IppFailure failure);
  // Runs a step of the job's document: a write given up leaves the port GivenUp, a signal Failed with the job
  // still owed a cancel; either passes on. A failed step leaves no job: it was cancelled as it failed.
  template <typename Step>
  IppFailure onDocument(Step step);
  IppFailure startJob();
  // Escape before the document was accepted: the job is cancelled, and the port closed.
  void giveUpJob();
  // The printer accepted the whole document: the job-named hook is told again, with `accepted`.
  void announceAcceptance();

  IppSession session_;
  bool byPrintJob_ = false;  // the printer takes no Create-Job: one Print-Job carries the document
  std::string jobName_ = "qx";

  Phase phase_ = Phase::Closed;
  std::string finding_;         // what the last printer test found, in English, for --check
  std::string openWords_;       // the words of the last open that found no printer
  std::string heldLine_;        // Tested: the test line, sent as the start of the job's document
  std::unique_ptr<IppJob> job_;  // Printing, GivenUp, Following; in Failed the job a cancel is still owed to
  IppFailure failure_;          // Failed: what every later write reports
  long long written_ = 0;       // bytes taken by write() since the open, the test line among them
  std::optional<long long> acknowledged_;  // after Escape: what the printer has of the job
  std::function<void(const PrinterJob&)> jobNamed_;
  std::optional<PrinterJob> namedJob_;
};

}  // namespace qx::platform
