// The one reaper of the children we start (the print command and the interpreter): waited for through a
// process descriptor where the host has them, ended with SIGTERM or SIGKILL, never left unreaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "platform/base/wait.h"

namespace qx::platform {

// A wait status in words: "exit status 3", "ended by signal 9".
std::string waitStatusText(int status);

class Child {
 public:
  // group: the child leads a process group of its own, and ending it ends the whole group.
  Child(pid_t pid, bool group);
  // A child still running goes with SIGKILL, so that no descriptor or zombie outlives its owner.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Readable once it has ended (its process descriptor); -1 where the host has none, which waits by time.
  int descriptor() const { return pidfd_; }
  bool reaped() const { return reaped_; }
  // The wait status once reaped; -1 when it could not be waited for (reaped elsewhere).
  int status() const { return status_; }

  // True once it has ended (and is reaped); never waits.
  bool ended();
  // Waits, in the wait's slices and with its hooks, until it ends (true) or the wait runs out (false).
  // Whatever the hooks throw comes through with the child still running.
  bool await(Wait& wait);
  // Sends the signal to it, and to its group when it leads one.
  void signal(int signal);
  // SIGKILL, then reaped.
  void kill();
  // SIGTERM, and SIGKILL when that did not end it within grace; reaped either way.
  void end(std::chrono::milliseconds grace);

 private:
  pid_t pid_;
  bool group_;
  int pidfd_;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace qx::platform
