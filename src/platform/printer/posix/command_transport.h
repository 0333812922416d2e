// A print command as the printer ("|lp -d queue"): /bin/sh -c with the bytes on its standard input.
#pragma once

#include <memory>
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
  Fault release(Wait& wait, bool cancelled) override;
  void abandon() override;
  PrinterCheck check(std::chrono::milliseconds timeout) override;

 private:
  // A pipe for the child, each end kept off the standard descriptors; ours (one of the two) does not block.
  bool openPipe(const char* purpose, FdGuard& readEnd, FdGuard& writeEnd, FdGuard& ours);
  void readErrors();
  void closeErrors();
  Fault reap(Wait& wait, Fault notRead, bool cancelled);

  std::unique_ptr<Child> child_;
  int errorsFd_ = -1;       // the read end of the command's standard error
  std::string errorsText_;  // the last of what it wrote there, bounded
};

}  // namespace qx::platform
