// The IPP port's phases: the printer test, the job made at the first block, its document, its end and its cancel.
#include "platform/printer/ipp/ipp_printer_port.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"
#include "platform/printer/ipp/ipp_printer_probe.h"

namespace qx::platform {

namespace {

// What the printer test sends right after opening; held until the first block, so that it starts the document.
constexpr std::string_view kTestLine = "\r\n";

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
}

Fault IppPrinterPort::report(IppFailure failure) {
  const std::string& label = session_.label();
  finding_ = failure.reason;
  debugLog("printer", label + ": " + failure.reason);
  noteFailure("printer " + label + ": " + failure.reason);
  const Fault fault = failure.fault;
  failure_ = std::move(failure);
  if (phase_ != Phase::Failed) enter(Phase::Failed);
  return fault;
}

PortOpen IppPrinterPort::open() {
  if (phase_ != Phase::Closed) return PortOpen::Ok;
  debugLog("printer", "opening IPP printer " + session_.label());
  IppProbe probe = probePrinter(session_);
  if (probe.failure && probe.failure.fault.condition == DeviceCondition::Refused) {
    // No printer to speak to at all: the run has no printer, as with a device that is not there.
    report(std::move(probe.failure));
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
    enter(Phase::GivenUp);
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
  job_ = std::make_unique<IppJob>(session_, byPrintJob_, jobName_);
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
    if (heldLine_.size() < kTestLine.size() && kTestLine.substr(heldLine_.size()).starts_with(piece)) {
      heldLine_ += piece;
      return {static_cast<long long>(n), {}};
    }
    if (IppFailure failure = startJob()) return {0, report(std::move(failure))};
    if (!heldLine_.empty()) {
      if (IppFailure failure = onDocument([&] { return job_->send(heldLine_.data(), heldLine_.size()); }))
        return {0, report(std::move(failure))};
    }
  }
  if (IppFailure failure = onDocument([&] { return job_->send(bytes, n); })) return {0, report(std::move(failure))};
  return {static_cast<long long>(n), {}};
}

IppFailure IppPrinterPort::finishJob() {
  if (IppFailure failure = onDocument([&] { return job_->finishDocument(); })) return failure;
  enter(Phase::Following);
  return job_->follow(finishing_);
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
      // a block was on its way).
      if (job_) job_->cancel();
      fault = failure_.fault;
      break;
    case Phase::Printing:
      try {
        if (IppFailure failure = finishJob()) fault = report(std::move(failure));
      } catch (const WriteGivenUp&) {
        throw;  // a write or the followed job given up: cancel() cancels it
      } catch (...) {
        // A signal before the job completed: it must not print later, after the job file was put back.
        if (job_) job_->cancel();
        enter(Phase::Closed);
        throw;
      }
      break;
    case Phase::Following: break;  // given up by Escape and not canceled: what the printer has, it prints
  }
  enter(Phase::Closed);
  return fault;
}

Fault IppPrinterPort::finish(const std::function<void()>& settled) {
  finishing_ = true;
  struct Finished {
    bool& finishing;
    ~Finished() { finishing = false; }
  } finished{finishing_};
  // Only a job whose document was open can be settled: its end was accepted and it was followed.
  const bool printing = phase_ == Phase::Printing;
  const Fault fault = close();
  if (!fault && printing) settled();
  return fault;
}

void IppPrinterPort::cancel() {
  if (phase_ != Phase::Following) {
    close();
    return;
  }
  job_->cancelFollowed();
  enter(Phase::Closed);
}

PrinterCheck IppPrinterPort::check() {
  session_.keepNoCertificate();  // the check changes nothing, not even the trust store
  const bool usable = open() == PortOpen::Ok && phase_ == Phase::Tested;
  const std::string finding = finding_;
  close();  // nothing was written, so there is no job to end
  return PrinterCheck{usable, {session_.label() + ": " + finding + "; nothing sent"}};
}

}  // namespace qx::platform
