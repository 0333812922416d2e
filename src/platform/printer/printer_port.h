// The one host connection to the printer ("LPT1"), shared by the printer line and the printer channel.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/device_condition.h"

namespace qx::platform {

// The printer test's empty line, the first bytes written after the open.
inline constexpr std::string_view kPrinterTestLine = "\r\n";

enum class PortOpen {
  Ok,
  NoDevice,       // nothing to open, connection refused, not a character device
  NoPort,         // a device without its parallel port
  RawModeFailed,  // the device could not be switched to pass bytes unchanged
};

// A job a printer made of the run's document (an IPP printer's job), as it can be asked for again by a later run:
// the printer as the requests name it (its URI without user or password, or cups:QUEUE) and the job's own URI.
struct PrinterJob {
  std::string printer;
  std::string uri;        // job-uri
  int id = 0;             // job-id
  bool accepted = false;  // the printer accepted the job's whole document
};

// What a printer says of a job an earlier run made there, when a start finds its note beside the held job file.
enum class RememberedJob {
  InThePrintersHands,  // completed, or pending, processing or stopped with its whole document, or unknown to the
                       // printer once it had accepted the whole document: not to be sent again
  NotThere,            // canceled, aborted, unknown to a printer that never accepted its document, or its document
                       // never came whole (the job is then cancelled): to be printed again
  Unreachable,         // no printer to ask, or no answer that says: the job stays held
};

// The printer's answer, and, where it gives none, why in the words of the failure line ("printer
// ipp://10.1.2.3:631/ipp/print: job 5 of an earlier run not asked: cannot connect: connection refused").
struct RememberedJobAnswer {
  RememberedJob state = RememberedJob::Unreachable;
  std::string words;
};

class PrinterPort {
 public:
  virtual ~PrinterPort() = default;
  // Opens the connection if it is not open yet; a second call does nothing.
  virtual PortOpen open() = 0;
  // What the last open that failed found, in the words of the failure line ("printer socket://10.1.2.3:9100:
  // connection refused"), built where it was found and naming what was tried; empty when nothing more is known.
  virtual std::string openWords() const { return {}; }
  virtual bool isOpen() const = 0;
  // One write of all n bytes; waits (with the idle hook called at the frame rate) until they are taken,
  // a condition is reported, the timeout runs out (NotReady) or the give-up hook says so (WriteGivenUp).
  // count tells how many were taken.
  virtual Transfer write(const char* bytes, std::size_t n) = 0;
  // Releases the connection; sends nothing. Waits, bounded by the timeout, until the printer has every byte:
  // a network printer acknowledged them and closed, a print command read them and exited with status 0.
  virtual Fault close() = 0;
  // The end of the job: releases as close does, and while it waits for the printer the give-up hook is asked;
  // true throws WriteGivenUp with the connection still open, for cancel() to follow. `settled` is called once,
  // the moment the printer is certain to have every byte written since the open, before anything else is waited
  // for (the printer's close); never when that moment does not come. A printer that follows its jobs settles
  // at its verdict: the job done, or left in its hands; a job it aborts or cancels is never settled.
  virtual Fault finish(const std::function<void()>& settled) {
    const Fault fault = close();
    if (!fault && delivered()) settled();
    return fault;
  }
  // The user gave the job up: releases at once, dropping what the host still holds where it can; reports nothing.
  virtual void cancel() { close(); }
  // Bytes of those written since the open that the printer acknowledged, where the target can tell.
  virtual std::optional<long long> acknowledged() const { return std::nullopt; }
  // Every byte written since the open is with the printer: nothing that follows can lose the job.
  virtual bool delivered() const { return false; }
  // Called while a write waits, so that the screen stays live.
  virtual void setIdle(std::function<void()> idle) = 0;
  // Asked while a write has waited longer than one frame: true gives the write up (WriteGivenUp is thrown).
  // Never asked while the connection is opened or closed, only at finish().
  virtual void setGiveUp(std::function<bool()> giveUp) = 0;
  // The name of the file about to be printed, for printers that name their jobs; the others ignore it.
  virtual void nameJob(std::string_view /*name*/) {}
  // Called the moment a printer names a job of the run's document (the answer to Create-Job, or to a Print-Job),
  // before any of the document is sent after it, so that the job can be remembered beside the held job file;
  // and again, with `accepted`, the moment the printer accepted the whole document.
  virtual void setJobNamed(std::function<void(const PrinterJob&)> /*named*/) {}
  // The last job a printer named, where it names jobs.
  virtual std::optional<PrinterJob> namedJob() const { return std::nullopt; }
};

// A write the user gave up while the printer held it; taken tells how many of its bytes went.
struct WriteGivenUp {
  long long taken = 0;
};

}  // namespace qx::platform
