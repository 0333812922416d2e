// A print command as the printer ("|lp -d queue"): /bin/sh -c with the bytes on its standard input.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/fd_guard.h"
#include "platform/process/child_reaper.h"
#include "platform/printer/posix/transport.h"

namespace qx::platform {

class CommandTransport final : public Transport {
 public:
  using Transport::Transport;
  ~CommandTransport() override;

  PortOpen open(Wait& wait) override;
  Fault hear(short revents) override;
  Fault release(Wait& wait, const Settled& settled) override;
  void drop() override;
  PrinterCheck check(std::chrono::milliseconds timeout) override;

 private:
  Fault writeFault(int error) override;
  // A pipe for the child, each end kept off the standard descriptors; ours (one of the two) does not block.
  bool openPipe(const char* purpose, FdGuard& readEnd, FdGuard& writeEnd, FdGuard& ours);
  void readErrors();
  void closeErrors();
  // What the command said on its standard error, on one line; empty when nothing.
  std::string said();
  // Waits for the command's end (bounded by the wait); its wait status, or nothing when it did not end.
  std::optional<int> reap(Wait& wait);
  // The command ended with status: settled when it read everything and exited 0, else the fault in its words.
  Fault judgeEnd(int status, bool readEverything, const Settled& settled);
  // What the command left running in its group gets a moment to finish, then goes.
  void endGroup(pid_t group);

  std::unique_ptr<Child> child_;
  int errorsFd_ = -1;       // the read end of the command's standard error
  std::string errorsText_;  // the last of what it wrote there, bounded
};

}  // namespace qx::platform
