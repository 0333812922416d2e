// What every child we start gets from posix_spawn: a fresh shell's signal state, its standard streams, its group.
#pragma once

#include <spawn.h>

namespace qx::platform {

// The child starts with the signal dispositions and mask a program expects from a fresh shell, whatever we
// ignore or block ourselves (SIGPIPE for a network printer, SIGXFSZ, the keyboard signals while the interpreter
// runs): ignored signals survive exec, and a pipeline needs SIGPIPE back.
class ChildAttributes {
 public:
  enum class Group { Ours, Own };  // Own: a process group of its own, so it can be ended with all it started

  explicit ChildAttributes(Group group = Group::Ours);
  ~ChildAttributes();
  ChildAttributes(const ChildAttributes&) = delete;
  ChildAttributes& operator=(const ChildAttributes&) = delete;

  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

// The child's descriptors, set up between fork and exec.
class ChildFiles {
 public:
  ChildFiles();
  ~ChildFiles();
  ChildFiles(const ChildFiles&) = delete;
  ChildFiles& operator=(const ChildFiles&) = delete;

  void duplicate(int from, int to);
  void open(int fd, const char* path, int flags);
  // The terminal on fd gets the child's process group as its foreground group, before the child runs.
  void takeTerminal(int fd);

  bool ok() const { return ok_; }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

}  // namespace qx::platform
