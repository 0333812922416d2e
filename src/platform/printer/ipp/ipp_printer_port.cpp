// The IPP port's phases: the printer test, the job made at the first block, its document, its end and its cancel.
#include "platform/printer/ipp/ipp_printer_port.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/base/debug_log.h"
#include "platform/printer/ipp/ipp_printer_probe.h"

namespace qx::platform {

namespace {

const char* phaseName(int phase) {
  static const char* const kNames[] = {"closed", "tested", "printing", "given up", "following", "failed"};
  return kNames[phase];
}

}  // namespace

IppPrinterPort::IppPrinterPort(IppTarget target, std::chrono::milliseconds timeout)
    : session_(std::move(target), timeout) {}

IppPrinterPort::~IppPrinterPort() {
  // Only a run torn down mid-document gets here with a job: it must not print half a file later.
  if (job_ && (phase_ == Phase::Printing || phase_ == Phase::Failed)) job_->cancel();
}

void IppPrinterPort::enter(Phase next) {
  // The changes that make sense; any other is a fault of this port's own.
  auto allowed = [this, next] {
    switch (phase_) {
      case Phase::Closed: return next == Phase::Tested || next == Phase::Failed;
      case Phase::Tested:
        return next == Phase::Printing || next == Phase::GivenUp || next == Phase::Failed || next == Phase::Closed;
      case Phase::Printing:
        return next == Phase::GivenUp || next == Phase::Following || next == Phase::Failed || next == Phase::Closed;
      case Phase::Following: return next == Phase::Closed || next == Phase::Failed;
      case Phase::GivenUp:
      case Phase::Failed: return next == Phase::Closed;
    }
    return false;
  };
  if (!allowed()) {
    debugLog("printer", std::string("IPP port: no way from ") + phaseName(static_cast<int>(phase_)) + " to " +
                            phaseName(static_cast<int>(next)));
    std::abort();
  }
  phase_ = next;
  if (next == Phase::Closed) {
    job_.reset();
    heldLine_.clear();
    failure_ = {};
  }
  if (next == Phase::Tested) written_ = 0;
}

Fault IppPrinterPort::report(IppFailure failure) {
  const std::string& label = session_.label();
  finding_ = failure.reason;
  debugLog("printer", label + ": " + failure.reason);
  failure.fault.words = "printer " + label + ": " + failure.reason;
  const Fault fault = failure.fault;
  failure_ = std::move(failure);
  if (phase_ != Phase::Failed) enter(Phase::Failed);
  return fault;
}

PortOpen IppPrinterPort::open() {
  if (phase_ != Phase::Closed) return PortOpen::Ok;
  debugLog("printer", "opening IPP printer " + session_.label());
  IppProbe probe = probePrinter(session_);
  openWords_.clear();
  if (probe.failure && probe.failure.fault.condition == DeviceCondition::Refused) {
    // No printer to speak to at all: the run has no printer, as with a device that is not there.
    openWords_ = report(std::move(probe.failure)).words;
    enter(Phase::Closed);
    return PortOpen::NoDevice;
  }
  if (probe.failure) {
    // A printer that answered with a fault: the first write reports it.
    report(std::move(probe.failure));
    return PortOpen::Ok;
  }
  byPrintJob_ = probe.byPrintJob;
  finding_ = std::move(probe.finding);
  enter(Phase::Tested);
  return PortOpen::Ok;
}

template <typename Step>
IppFailure IppPrinterPort::onDocument(Step step) {
  IppFailure failure;
  try {
    failure = step();
  } catch (const WriteGivenUp&) {
    giveUpJob();
    throw;
  } catch (...) {
    // A signal while the blocks were on their way: the job is owed a cancel, which close() or the end sends.
    failure_ = {printerFaultOf(DeviceCondition::WriteFault, EINTR), "interrupted"};
    enter(Phase::Failed);
    throw;
  }
  if (failure) job_.reset();
  return failure;
}

IppFailure IppPrinterPort::startJob() {
  acknowledged_.reset();
  namedJob_.reset();
  job_ = std::make_unique<IppJob>(session_, byPrintJob_, jobName_, [this](const PrinterJob& job) {
    namedJob_ = job;
    if (jobNamed_) jobNamed_(job);
  });
  // A job named before Escape or a signal is owed a cancel: GivenUp and Failed send it.
  if (IppFailure failure = onDocument([&] { return job_->start(); })) return failure;
  enter(Phase::Printing);
  return {};
}

Transfer IppPrinterPort::write(const char* bytes, std::size_t n) {
  switch (phase_) {
    case Phase::Closed: return {0, Fault{DeviceCondition::Refused, true, EBADF}};
    case Phase::Failed: return {0, failure_.fault};
    case Phase::GivenUp: return {0, printerFaultOf(DeviceCondition::WriteFault)};  // the job's connection is gone
    case Phase::Following: return {0, printerFaultOf(DeviceCondition::WriteFault)};  // the document is closed
    case Phase::Tested:
    case Phase::Printing: break;
  }
  if (n == 0) return {};
  if (phase_ == Phase::Tested) {
    const std::string_view piece(bytes, n);
    // The printer test's line is held until the first block, so that it starts the document.
    if (heldLine_.size() < kPrinterTestLine.size() && kPrinterTestLine.substr(heldLine_.size()).starts_with(piece)) {
      heldLine_ += piece;
      written_ += static_cast<long long>(n);
      return {static_cast<long long>(n), {}};
    }
    if (IppFailure failure = startJob()) return {0, report(std::move(failure))};
    if (!heldLine_.empty()) {
      if (IppFailure failure = onDocument([&] { return job_->send(heldLine_.data(), heldLine_.size()); }))
        return {0, report(std::move(failure))};
    }
  }
  if (IppFailure failure = onDocument([&] { return job_->send(bytes, n); })) return {0, report(std::move(failure))};
  written_ += static_cast<long long>(n);
  return {static_cast<long long>(n), {}};
}

Fault IppPrinterPort::close() {
  Fault fault;
  switch (phase_) {
    case Phase::Closed: return {};
    case Phase::Tested: break;  // a run that printed nothing leaves no job
    case Phase::GivenUp:
      // The user's cancel: no failure, whatever became of the job.
      job_->cancelGivenUp();
      break;
    case Phase::Failed:
      // A failed job was canceled when it failed, or is now when the failure came from outside (a signal while
      // it was on its way).
      if (job_) job_->cancel();
      fault = failure_.fault;
      break;
    case Phase::Printing:
      // The run ends before the job did (a fault of the file to print, a signal between two blocks): the
      // document is never finished, so nothing of it prints, and the job is kept for a later run.
      job_->cancel();
      break;
    case Phase::Following: break;  // the document was accepted: the job is in the printer's hands
  }
  enter(Phase::Closed);
  return fault;
}

Fault IppPrinterPort::finish(const std::function<void()>& settled) {
  if (phase_ != Phase::Printing) return close();
  Fault fault;
  try {
    if (IppFailure failure = onDocument([&] { return job_->finishDocument(); })) {
      fault = report(std::move(failure));
    } else {
      // The printer has accepted the whole document: the note of its job says so from now on, so that a run ended
      // before the verdict never sends it again while the printer has it. Delivery is settled by the verdict: a job
      // the printer then aborts or cancels is not printed, and stays to be done.
      enter(Phase::Following);
      announceAcceptance();
      IppJob::Followed followed = job_->follow(/*mayGiveUp=*/true);
      if (!followed.refused) settled();
      if (followed.failure) fault = report(std::move(followed.failure));
    }
  } catch (const WriteGivenUp&) {
    if (phase_ == Phase::Following) {
      // Escape while the job is followed: it is cancelled now, so that what the printer says of it is known for
      // the count of the copies printed.
      acknowledged_ = job_->cancelFollowed() ? std::optional<long long>(written_) : std::optional<long long>(0);
      enter(Phase::Closed);
    }
    throw;  // before the document was accepted, cancel() cancels the job
  } catch (...) {
    // A signal once the document was accepted leaves the job with the printer; before then the port is Failed,
    // and its close cancels the job.
    if (phase_ == Phase::Following) enter(Phase::Closed);
    throw;
  }
  enter(Phase::Closed);
  return fault;
}

void IppPrinterPort::cancel() {
  switch (phase_) {
    case Phase::Following:
      acknowledged_ = job_->cancelFollowed() ? std::optional<long long>(written_) : std::optional<long long>(0);
      enter(Phase::Closed);
      return;
    case Phase::Printing:
      // Escape between two blocks: the document is never finished, as when Escape cut a write short.
      giveUpJob();
      return;
    default: break;
  }
  close();
}

void IppPrinterPort::announceAcceptance() {
  if (!namedJob_) return;
  namedJob_->accepted = true;
  if (jobNamed_) jobNamed_(*namedJob_);
}

void IppPrinterPort::giveUpJob() {
  // The document is never accepted: the job is cancelled now, so that what the printer has of it (nothing,
  // unless it had completed it) is known for the count of the copies printed.
  enter(Phase::GivenUp);
  acknowledged_ = job_->cancelGivenUp() ? written_ : 0;
  enter(Phase::Closed);
}

PrinterCheck IppPrinterPort::check() {
  session_.keepNoCertificate();  // the check changes nothing, not even the trust store
  const bool usable = open() == PortOpen::Ok && phase_ == Phase::Tested;
  const std::string finding = finding_;
  close();  // nothing was written, so there is no job to end
  return PrinterCheck{usable, {session_.label() + ": " + finding + "; nothing sent"}};
}

RememberedJobAnswer IppPrinterPort::askRemembered(const std::optional<IppTarget>& current,
                                                  std::chrono::milliseconds timeout, const PrinterJob& job,
                                                  const std::function<void()>& idle) {
  const std::string unasked = "printer " + job.printer + ": job " + std::to_string(job.id) + " of an earlier run not asked: ";
  if (std::string reason; !loadCups(reason))
    return {RememberedJob::Unreachable, unasked + kCupsLibraryFile + " cannot be loaded: " + reason};
  if (job.id <= 0) return {RememberedJob::Unreachable, unasked + "no job-id was noted"};
  // The note names an IPP printer or a print server's queue, as a setting would; anything else is asked nothing.
  const std::optional<IppTarget> noted = parseIppTarget(job.printer);
  if (!noted || !ippTargetProblem(*noted).empty()) return {RememberedJob::Unreachable, unasked + "not a printer URI"};
  IppTarget target = *noted;
  // The run's own printer, if it is the one: its URI may carry the password the printer asks for.
  if (target.kind == IppTarget::Kind::Printer && current && current->kind == IppTarget::Kind::Printer) {
    IppSession own(*current, timeout);
    if (own.resolve() && own.printerUri() == job.printer) target = *current;
  }
  IppSession session(target, timeout.count() > 0 ? timeout : kDefaultPrinterTimeout);
  session.setIdle(idle);
  if (!session.resolve()) return {RememberedJob::Unreachable, unasked + "not a printer URI"};
  if (target.kind == IppTarget::Kind::ServerQueue) session.useQueue(target.queue);
  std::string why;
  const RememberedJob state = IppJob::askRemembered(session, job.id, job.accepted, why);
  return {state, why.empty() ? std::string() : "printer " + session.label() + ": " + why};
}

}  // namespace qx::platform
