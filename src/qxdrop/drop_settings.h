// What the drop-folder steps take from the service's environment: the pause before a retry, the settle time, the
// folder of their notes, and how the run ended.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qx::drop {

using Environment = std::function<std::optional<std::string>(const std::string& name)>;

inline constexpr std::chrono::milliseconds kDefaultPause{60'000};
inline constexpr std::chrono::milliseconds kPauseFloor{5'000};  // no try follows the one before sooner
inline constexpr std::chrono::milliseconds kDefaultSettle{2'000};

struct DropSettings {
  std::chrono::milliseconds pause = kDefaultPause;  // QX_RETRY_PAUSE, never below the floor
  std::chrono::milliseconds settle = kDefaultSettle;  // QX_SETTLE_TIME
  std::vector<std::string> problems;  // a line for each setting that cannot be used and was replaced by its default

  // The pause as the notes count it, in whole seconds rounded up, so that a try that begins once the second noted
  // has come always finds the whole pause gone by.
  std::chrono::seconds pauseSeconds() const { return std::chrono::ceil<std::chrono::seconds>(pause); }
};

// Both settings through the seconds rule of every time setting (fractions allowed; a value too large to mean
// anything is about 30 years).
DropSettings readDropSettings(const Environment& environment);

// RUNTIME_DIRECTORY when it names a folder by an absolute path that is no link; nullopt otherwise (a run by hand,
// where the notes have no safe place).
std::optional<std::string> notesFolder(const Environment& environment);

// How the run ended, as systemd tells the step after it (EXIT_CODE, EXIT_STATUS, SERVICE_RESULT). No code: the
// run never began (the start step refused it or found no job).
struct RunEnding {
  std::optional<std::string> code;  // "exited", "killed", "dumped"
  std::string status;               // a number for "exited", else a signal's name
  std::string result;               // "success", "exit-code", "signal", "timeout", ...
  std::optional<int> exitStatus() const;  // the number, for an ending "exited" with a number
};

RunEnding runEnding(const Environment& environment);

}  // namespace qx::drop
