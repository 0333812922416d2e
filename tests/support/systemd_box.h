// A throw-away machine with a real systemd as PID 1 (tests/systemd/box.sh): booted for a test, always halted.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/program_run.h"

namespace qx::testing {

class SystemdBox {
 public:
  // Why no box can be booted here (not root, no namespaces, no cgroup2 ...), or nullopt when one can.
  static std::optional<std::string> unavailable();

  // Boots a box and waits until its system runs; failure() says what went wrong, if anything.
  SystemdBox();
  ~SystemdBox();  // halts it, whatever state it is in
  SystemdBox(const SystemdBox&) = delete;
  SystemdBox& operator=(const SystemdBox&) = delete;

  const std::string& failure() const { return failure_; }

  // A command inside the box, as root in its root folder, with the given bytes on its standard input.
  ProgramRun run(const std::vector<std::string>& argv, std::chrono::seconds timeout = std::chrono::seconds(60),
                 const std::string& input = "") const;
  ProgramRun sh(const std::string& script, std::chrono::seconds timeout = std::chrono::seconds(60)) const {
    return run({"sh", "-c", script}, timeout);
  }
  // Polls the shell condition every 100 ms until it holds or the time is up; whether it held.
  bool waitUntil(const std::string& condition, std::chrono::seconds timeout) const;
  // The box's journal of the units matching pattern, since boot.
  std::string journal(const std::string& pattern) const;
  // Whether the box is still running (its namespaces have a process).
  bool running() const;
  // Powers the box off and waits until it has ended, at most timeout; whether it did.
  bool powerOff(std::chrono::seconds timeout);
  // This build installed into the box (cmake --install to /usr/local), then the steps the install says it did not
  // do, run as it says them; a failure is a test failure (wrap the call in ASSERT_NO_FATAL_FAILURE).
  void installFromBuild() const;

 private:
  std::string script_;
  TempDir folder_;
  std::string failure_;
};

}  // namespace qx::testing
