// A tmux pane for tests of the terminal itself: the program starts once pipe-pane records, and the pane outlives it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "support/e2e.h"

namespace qx::testing {

std::string shell(const std::string& command);  // its standard output
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// A Tmux pane whose program waits for a start signal, so that everything it sends is recorded by pipe-pane, and
// whose pane stays alive after the program has ended until release(), so that the terminal's state (cursor mark,
// cursor place, screen) can be read as the program left it, before tmux marks the pane as dead.
class Pane {
 public:
  // `program` is the shell command run (the built qx by default); `afterExit` runs in the pane right after it
  // ends, as a shell's prompt would come.
  Pane(const std::string& folder, const Env& env, int rows = 26, int columns = 80, const std::string& program = "",
       const std::string& afterExit = "");
  ~Pane() { release(); }

  const Tmux& tmux() const { return tmux_; }
  std::string run(const std::string& args) const;
  std::string query(const std::string& format) const;
  // The program's exit status once it has ended (the pane still alive), nullopt if it did not end in time.
  std::optional<int> ended(std::chrono::milliseconds timeout) const;
  // Everything the program sent to the terminal, once pipe-pane has caught up with it.
  std::string output() const;
  void release() const;

 private:
  std::string command(const std::string& program, const std::string& afterExit) const;
  bool findServer();

  TempDir side_;  // before tmux_: the command names its files
  Tmux tmux_;
  std::string socket_;
};

}  // namespace qx::testing
