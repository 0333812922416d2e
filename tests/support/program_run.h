// Running any program with arguments for a test: output captured, a bounded wait, its whole process group killed.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qx::testing {

using Env = std::map<std::string, std::string>;

struct ProgramRun {
  bool started = false;
  int exitStatus = -1;  // -1: ended by a signal or killed at the deadline
  int signal = 0;       // the signal that ended it, if one did
  bool timedOut = false;
  std::string out, err;
};

// Runs argv (argv[0] a path, or a name found in PATH) in folder, stdin from stdinBytes (closed after). env:
// exactly these variables, or the test's own environment when nullopt.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& folder,
                      const std::optional<Env>& env = std::nullopt,
                      std::chrono::seconds timeout = std::chrono::seconds(60), const std::string& stdinBytes = "");

// A clean environment for the built programs (PATH, HOME, LANG, TZ) with extra on top.
Env cleanEnvironment(const Env& extra);

// Whether a program of that name is found in PATH.
bool haveProgram(const std::string& name);

}  // namespace qx::testing
