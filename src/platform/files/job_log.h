// The record of one job as an administrator queries it: its fields, written to the journal as an entry of named
// fields when standard error is the journal's stream, and appended as one JSON line to the job log QX_JOB_LOG.
// qx writes one at the end of every run that had a job; the drop-folder steps write one when they move a job aside.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/journal.h"

namespace qx::platform {

// The journal's MESSAGE_ID of every job record (journalctl MESSAGE_ID=...).
inline constexpr const char* kJobRecordMessageId = "26a142b4e1484ff3b83132441da84530";

// How the job ended, as QX_OUTCOME says it.
enum class JobOutcome {
  Printed,     // the printer has every byte
  Cancelled,   // the user gave the job up
  Kept,        // not printed; its job file stays for another try
  MovedAside,  // a fault of the job: its job file was moved aside for a person to look at
  Failed,      // not printed, and nothing of it is kept (a job chosen on the screen, a file that failed)
};

struct JobEntry {
  JobOutcome outcome = JobOutcome::Kept;
  std::string reason;  // why, in English: what the failure line says, or what made it a success
  std::string file;    // the file to print as the job names it; empty when the job did not get that far
  std::optional<float> size;        // the file's size as the job gives it
  std::optional<float> copies;      // the copies asked for
  std::optional<float> copiesDone;  // the copies the printer has whole
  std::optional<long long> bytes;   // what was handed over to the printer (blocks, without the test line)
  std::optional<long long> bytesAcknowledged;  // of those, what the printer is known to have
  std::string target;   // the printer, as QX_LPT1 names it
  std::string ippJob;   // the IPP job's URI, where there was one
  std::string jobFile;  // where the job is kept (Kept, MovedAside): "qx.dat", "qx-unprinted-1.dat", ...
  std::optional<int> exitStatus;
  std::string program = "qx";  // SYSLOG_IDENTIFIER: who writes the record
  std::chrono::system_clock::time_point start{}, end{};
};

// The words of QX_OUTCOME: "printed", "cancelled", "kept", "moved-aside", "failed".
std::string outcomeWord(JobOutcome outcome);

// The entry's fields in the order written: MESSAGE_ID, MESSAGE (one line naming the file, the outcome, the copies,
// the printer and the reason), PRIORITY (info for printed and cancelled, warning for kept, err otherwise),
// SYSLOG_IDENTIFIER, then the QX_ fields; every value on one line, valid UTF-8, with the run's secrets masked;
// unknown values empty.
std::vector<JournalField> jobRecordFields(const JobEntry& entry);

// The same fields as one JSON object of strings, on one line ending in "\n".
std::string jobLogLine(const std::vector<JournalField>& fields);

// Appends line to the file at path under an exclusive lock of the file, so that the lines of several writers never
// mix, and takes back a part of a line the disk could not take whole. Opened as the program's own output files
// are (openOutputFile): never through a link at the last part, never into a regular file of another user; a FIFO
// or a device is written into as it is. False with the reason.
bool appendJobLog(const std::string& path, const std::string& line, std::string& reason);

// Writes the record: to the journal where standard error is its stream (the MESSAGE as a line on standard error
// if the entry cannot be sent), and to the job log QX_JOB_LOG names, if it names one. What could not be written,
// in words, for a remark.
std::vector<std::string> writeJobRecord(const JobEntry& entry);

}  // namespace qx::platform
