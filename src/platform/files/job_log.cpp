// The job record's fields, its JSON line, and the two places it is written.
#include "platform/files/job_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "platform/base/diagnosis.h"
#include "platform/base/fd_guard.h"
#include "platform/base/shown_text.h"
#include "platform/base/write_all.h"

namespace qx::platform {

namespace {

using namespace std::chrono_literals;

constexpr const char* kJobLogSetting = "QX_JOB_LOG";
// Another writer holds the lock only for one write; a lock held longer than this is not another run's line.
constexpr auto kLockPatience = 2s;
constexpr auto kLockRetry = 10ms;
// The largest count that a float keeps exactly and that is shown without an exponent.
constexpr float kWholeNumbers = 1e15f;

// Every byte that does not begin or continue a well-formed UTF-8 sequence becomes '?': the journal shows a field
// that is not UTF-8 as an array of numbers, and JSON cannot hold one.
std::string validUtf8(const std::string& text) {
  std::string valid;
  valid.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = std::string_view(text).substr(i);
    const std::size_t length = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : utf8SequenceLength(rest);
    if (length > 0) {
      valid.append(text, i, length);
      i += length;
    } else {
      valid += '?';
      ++i;
    }
  }
  return valid;
}

std::string shownValue(const std::string& text) { return validUtf8(shownText(text)); }

// A count as a person writes it: whole numbers without an exponent or a point, others as short as they are exact.
std::string numberText(std::optional<float> value) {
  if (!value) return {};
  if (std::isfinite(*value) && std::fabs(*value) < kWholeNumbers && std::trunc(*value) == *value)
    return std::to_string(static_cast<long long>(*value));
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, *value);
  return error == std::errc() ? std::string(text, end) : std::string();
}

std::string numberText(std::optional<long long> value) { return value ? std::to_string(*value) : std::string(); }

// RFC 3339 in local time, to the millisecond: "2024-05-02T14:03:07.215+02:00", so that a day's records start with
// the date `date +%F` gives.
std::string timeText(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  char stamp[32], zone[8];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);
  char text[48];
  std::snprintf(text, sizeof text, "%s.%03lld%.3s:%.2s", stamp, static_cast<long long>(millis < 0 ? 0 : millis),
                zone, zone + 3);
  return text;
}

Priority priorityOf(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::Printed:
    case JobOutcome::Cancelled: return Priority::Info;
    case JobOutcome::Kept: return Priority::Warning;
    case JobOutcome::MovedAside:
    case JobOutcome::Failed: break;
  }
  return Priority::Error;
}

// "RECHNUNG.PRN kept as qx.dat for another try (0 of 2 copies, printer socket://10.1.2.3:9100): REASON".
std::string messageOf(const JobEntry& entry) {
  std::string message = entry.file.empty() ? "the job" : shownValue(entry.file);
  switch (entry.outcome) {
    case JobOutcome::Printed: message += " printed"; break;
    case JobOutcome::Cancelled: message += " cancelled"; break;
    case JobOutcome::Kept: message += " kept" + (entry.jobFile.empty() ? "" : " as " + shownValue(entry.jobFile)) +
                                      " for another try"; break;
    case JobOutcome::MovedAside: message += " moved aside" +
                                            (entry.jobFile.empty() ? "" : " as " + shownValue(entry.jobFile)); break;
    case JobOutcome::Failed: message += " not printed"; break;
  }
  std::vector<std::string> details;
  if (entry.copies) details.push_back(numberText(std::optional<float>(entry.copiesDone.value_or(0))) + " of " + numberText(entry.copies) +
                                      " copies");
  if (!entry.target.empty()) details.push_back("printer " + shownValue(entry.target));
  if (!details.empty()) {
    message += " (" + details.front();
    for (std::size_t i = 1; i < details.size(); ++i) message += ", " + details[i];
    message += ")";
  }
  if (entry.outcome != JobOutcome::Printed && !entry.reason.empty()) message += ": " + shownValue(entry.reason);
  return message;
}

void appendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

// The lock of the job log, waited for a bounded time; the line is written without it after that, since O_APPEND
// alone still puts it after every other. True when it is held.
bool lockBounded(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLockRetry);
  }
  return true;
}

}  // namespace

std::string outcomeWord(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::Printed: return "printed";
    case JobOutcome::Cancelled: return "cancelled";
    case JobOutcome::Kept: return "kept";
    case JobOutcome::MovedAside: return "moved-aside";
    case JobOutcome::Failed: break;
  }
  return "failed";
}

std::vector<JournalField> jobRecordFields(const JobEntry& entry) {
  return {
      {"MESSAGE_ID", kJobRecordMessageId},
      {"MESSAGE", messageOf(entry)},
      {"PRIORITY", std::to_string(static_cast<int>(priorityOf(entry.outcome)))},
      {"SYSLOG_IDENTIFIER", shownValue(entry.program)},
      {"QX_OUTCOME", outcomeWord(entry.outcome)},
      {"QX_REASON", shownValue(entry.reason)},
      {"QX_FILE", shownValue(entry.file)},
      {"QX_SIZE", numberText(entry.size)},
      {"QX_COPIES", numberText(entry.copies)},
      {"QX_COPIES_DONE", numberText(entry.copiesDone)},
      {"QX_BYTES", numberText(entry.bytes)},
      {"QX_BYTES_ACKNOWLEDGED", numberText(entry.bytesAcknowledged)},
      {"QX_TARGET", shownValue(entry.target)},
      {"QX_IPP_JOB", shownValue(entry.ippJob)},
      {"QX_JOB_FILE", shownValue(entry.jobFile)},
      {"QX_EXIT_STATUS", entry.exitStatus ? std::to_string(*entry.exitStatus) : std::string()},
      {"QX_START", timeText(entry.start)},
      {"QX_END", timeText(entry.end)},
  };
}

std::string jobLogLine(const std::vector<JournalField>& fields) {
  std::string line = "{";
  for (const JournalField& field : fields) {
    if (line.size() > 1) line += ',';
    appendJsonString(line, field.name);
    line += ':';
    appendJsonString(line, validUtf8(field.value));
  }
  return line + "}\n";
}

bool appendJobLog(const std::string& path, const std::string& line, std::string& reason) {
  FdGuard fd(openOutputFile(path.c_str(), OutputOpen::Append));
  if (fd.get() < 0) {
    reason = errno == ELOOP ? "a link, not a file" : reasonText(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    reason = reasonText(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    // A FIFO or a device takes the line as it comes: there is nothing to lock or to take back.
    if (writeAll(fd.get(), line)) return true;
    reason = "it took only part of the line";
    return false;
  }
  const bool locked = lockBounded(fd.get());
  const off_t before = ::lseek(fd.get(), 0, SEEK_END);
  if (writeAll(fd.get(), line)) return true;
  reason = reasonText(errno);
  // A full disk took part of the line: it is taken back, so that the next line starts a line of its own; only
  // under the lock, since without it another writer's line may follow it.
  if (!locked || before < 0 || ::ftruncate(fd.get(), before) != 0) reason += ", and a part of the line stays";
  return false;
}

std::vector<std::string> writeJobRecord(const JobEntry& entry) {
  std::vector<std::string> problems;
  const std::vector<JournalField> fields = jobRecordFields(entry);
  if (isJournalStream(STDERR_FILENO)) {
    std::string reason;
    if (!sendToJournal(fields, reason)) {
      // The record's line still reaches the journal through the stream, with its priority.
      (void)writeAll(STDERR_FILENO, priorityPrefix(priorityOf(entry.outcome)) + entry.program + ": " +
                                        messageOf(entry) + "\n");
      problems.push_back("the job record did not reach the journal: " + reason);
    }
  }
  const char* log = std::getenv(kJobLogSetting);
  if (log != nullptr && *log != '\0') {
    std::string reason;
    if (!appendJobLog(log, jobLogLine(fields), reason))
      problems.push_back(std::string(kJobLogSetting) + " " + shownText(log) + ": " + reason);
  }
  return problems;
}

}  // namespace qx::platform
