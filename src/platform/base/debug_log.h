// The diagnostics log of the platform layer: off unless QX_DEBUG_LOG names a file, and never a cause of failure.
#pragma once

#include <string>
#include <string_view>

namespace qx::platform {

// One log file, opened for appending. Each line is "SECONDS.MICROSECONDS PID AREA: TEXT", the seconds from the
// monotonic clock, written with a single write so that lines of several runs never mix. Nothing in here reports
// a failure or changes errno: a log that cannot be written is simply not written.
class DebugLog {
 public:
  // path null or empty: the log is off.
  explicit DebugLog(const char* path);
  ~DebugLog();
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  bool on() const { return fd_ >= 0; }
  void write(std::string_view area, std::string_view text);

 private:
  int fd_ = -1;
};

// The program's log, the file QX_DEBUG_LOG names, opened at the first line written.
void debugLog(std::string_view area, std::string_view text);
// For callers that would otherwise build a costly text for nothing.
bool debugLogOn();

// A host error for the log: "errno 2 ENOENT (No such file or directory)".
std::string errnoText(int error);
// Bytes as two-digit hex values separated by blanks: "1b 5b 41".
std::string hexBytes(std::string_view bytes);

}  // namespace qx::platform
