// The notes the steps of one folder's service leave each other in its runtime folder: when the next try may
// begin, which job file the run reads, and the job last found at fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qx::drop {

// A job found at fault: its job file as it was then, and since when (seconds since the epoch) it is so.
struct FaultNote {
  std::string job;
  std::int64_t since = 0;
};

class Notes {
 public:
  explicit Notes(std::string folder) : folder_(std::move(folder)) {}

  // The time (seconds since the epoch) before which the next try does not begin.
  std::optional<std::int64_t> retryAt() const;
  void setRetryAt(std::int64_t when) const { write(kRetryAt, std::to_string(when)); }
  void clearRetryAt() const { remove(kRetryAt); }

  // The job file the run reads, as the start step found it.
  std::optional<std::string> read() const { return text(kRead); }
  void setRead(const std::string& job) const { write(kRead, job); }
  void clearRead() const { remove(kRead); }

  std::optional<FaultNote> fault() const;
  void setFault(const FaultNote& note) const { write(kFault, std::to_string(note.since) + " " + note.job); }
  void clearFault() const { remove(kFault); }

 private:
  static constexpr const char* kRetryAt = "retry-at";
  static constexpr const char* kRead = "read";
  static constexpr const char* kFault = "fault";

  std::optional<std::string> text(const char* name) const;
  // Whole or not at all: a note is written beside and renamed into place.
  void write(const char* name, const std::string& text) const;
  void remove(const char* name) const;

  std::string folder_;
};

}  // namespace qx::drop
