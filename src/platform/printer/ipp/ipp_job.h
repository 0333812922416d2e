// One IPP job: created, its document gathered into large writes and finished, the job followed, or cancelled.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/printer/ipp/cups_library.h"
#include "platform/printer/ipp/ipp_connection.h"
#include "platform/printer/ipp/ipp_session.h"
#include "platform/printer/ipp/ipp_status.h"
#include "platform/printer/printer_port.h"

namespace qx::platform {

// The job's steps return a failure with its reason; a failed step has asked the printer why (its reasons refine
// the condition) and cancelled the job, so that nothing of it prints. Escape in an exchange that offers it
// throws WriteGivenUp with the job's connection gone; what the hooks throw (a signal) passes on. Either way the
// job may then be owed a cancel. An exchange whose answer names the job is waited for a little longer once it is
// to end, so that a job the printer made meanwhile is known and can be cancelled.
class IppJob {
 public:
  // `named` is told the job the moment the printer names it, before any more of the document goes.
  IppJob(const IppSession& session, bool byPrintJob, std::string name,
         std::function<void(const PrinterJob&)> named = {});
  ~IppJob() = default;
  IppJob(const IppJob&) = delete;
  IppJob& operator=(const IppJob&) = delete;

  // Creates the job and opens its document: Create-Job and the start of Send-Document, or the start of the one
  // Print-Job that carries it.
  IppFailure start();
  // Takes bytes of the document: gathered, and written in large pieces while the next are gathered.
  IppFailure send(const char* bytes, std::size_t n);
  // Writes what is gathered, waits for every write, and ends the document: once this succeeds, the printer has
  // accepted the whole document and named the job.
  IppFailure finishDocument();
  // How a follow-up ended: with the printer's verdict that it will not print the job (canceled, aborted), or
  // with the job left in its hands (completed, still on its way, or no verdict to be had; a failure then tells
  // of an error of the printer's own that holds it up).
  struct Followed {
    IppFailure failure;
    bool refused = false;
  };
  // Follows the job until it ends or the timeout passes. With mayGiveUp, Escape throws WriteGivenUp, the job
  // left as it is.
  Followed follow(bool mayGiveUp);

  // A cancel, on the connection given or on one of its own (the job's own is then dropped first, a write under
  // way cut), bounded briefly and hearing what `hooks` says.
  void cancel(IppConnection* connection = nullptr, IppHooks hooks = IppHooks::None);
  // After Escape before the document was accepted: it never will be, so the job is cancelled, with a remark.
  // True when the printer says it had completed the job all the same.
  bool cancelGivenUp();
  // After Escape while the job was followed: the user no longer wants it. True when the printer says it had
  // completed it all the same.
  bool cancelFollowed();

  // "job 12", or "the job" before the printer names it.
  std::string name() const;
  // The job as the printer named it; none before it did.
  std::optional<PrinterJob> named() const;

  // What the printer of `session` says of its job `id`, made by an earlier run: a job whose document never came
  // whole is cancelled, since the run that made it is gone; one whose document it `accepted` and no longer knows
  // was printed by a printer without job history. Bounded by the session's timeout.
  // Where the printer gives no answer, `why` says so in English.
  static RememberedJob askRemembered(const IppSession& session, int id, bool accepted, std::string& why);

 private:
  IppFailure startPrintJob();
  // Hands on what is gathered and reports the write before it, or with settle, waits for every write to end.
  IppFailure flush(bool settle = false);
  // After an exchange (named for the log): Escape there gave the connection up.
  void throwIfGivenUp(const char* exchange);
  IppFailure fail(IppFailure failure);
  bool timedOut() const;
  // What became of the job when Escape came, for the remark.
  std::string escapedWhen() const;

  // The printer named the job (the worker noted it): `named_` is told, once.
  void announce();

  const IppSession& session_;
  bool byPrintJob_;
  std::string jobName_;
  std::function<void(const PrinterJob&)> named_;
  bool announced_ = false;
  std::string uri_;  // job-uri, as the printer named it
  std::unique_ptr<IppConnection> connection_;  // gone once a write was given up or the connection failed
  int id_ = 0;                 // 0 until the printer names the job (for Print-Job, at the end of the document)
  bool started_ = false;       // the document's request went out
  bool documentWhole_ = false;  // every byte of the document was written
  long long sent_ = 0;
  std::string gathered_;  // blocks taken, not yet written
  std::chrono::steady_clock::time_point gatheredSince_;
};

}  // namespace qx::platform
