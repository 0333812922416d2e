// Spawn attributes and descriptor actions shared by the interpreter and the print command.
#include "platform/process/child_spawn.h"

#include <signal.h>

#include <initializer_list>

namespace qx::platform {

// Prepares the signal state, process group and descriptor actions that a caller hands to
// posix_spawn. ChildAttributes settles everything in its constructor, while ChildFiles collects
// actions that the child performs in the order they were added. After a failed addition ok_ stays
// false and later ones are skipped, so one check of ok() before the spawn covers them all.
ChildAttributes::ChildAttributes(Group group) {
  if (::posix_spawnattr_init(&attributes_) != 0) return;
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGALRM,
                     SIGWINCH, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, signal);
  }
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
  ::posix_spawnattr_setsigmask(&attributes_, &noneBlocked);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // Group 0 makes the child's process id its group number, so kill(-pid) reaches the whole group.
  if (group == Group::Own) {
    ::posix_spawnattr_setpgroup(&attributes_, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  ::posix_spawnattr_setflags(&attributes_, flags);
  ok_ = true;
}

ChildAttributes::~ChildAttributes() {
  if (ok_) ::posix_spawnattr_destroy(&attributes_);
}

ChildFiles::ChildFiles() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }

ChildFiles::~ChildFiles() {
  if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
}

void ChildFiles::duplicate(int from, int to) {
  if (ok_) ok_ = ::posix_spawn_file_actions_adddup2(&actions_, from, to) == 0;
}

// The mode is 0, so a file created through O_CREAT would have no permission bits.
void ChildFiles::open(int fd, const char* path, int flags) {
  if (ok_) ok_ = ::posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0) == 0;
}

void ChildFiles::takeTerminal(int fd) {
  if (ok_) ok_ = ::posix_spawn_file_actions_addtcsetpgrp_np(&actions_, fd) == 0;
}

}  // namespace qx::platform
