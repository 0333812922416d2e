// The interpreter's command loop: one command line at a time, with its output redirection.
#pragma once

#include <string>
#include <string_view>

#include "platform/files/posix_host_files.h"
#include "qxcmd/output.h"

namespace qx::qxcmd {

class Shell {
 public:
  Shell(platform::PosixHostFiles& host, Output& console, Output& errors)
      : host_(host), console_(console), errors_(errors) {}

  // Runs one command line and returns its exit status.
  int run(std::string_view line);
  // Set by "exit"; the session then ends with exitStatus().
  bool exitRequested() const { return exitRequested_; }
  int exitStatus() const { return exitStatus_; }

  // "C:\DIR>", the current drive and directory.
  std::string prompt();

 private:
  platform::PosixHostFiles& host_;
  Output& console_;
  Output& errors_;
  bool exitRequested_ = false;
  int exitStatus_ = 0;
};

}  // namespace qx::qxcmd
