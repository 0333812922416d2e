// Spawns a program in its own process group, with its output going to files, and waits for it with a deadline.
#include "support/program_run.h"

#include "support/e2e.h"
#include "support/signal_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

// Runs a child to its end under a deadline: the input is written to a file in a temporary folder,
// posix_spawnp opens descriptors 0 to 2 on files there, and a polling loop reaps the child. With
// files instead of pipes a child that prints a lot never blocks on a reader, so nothing has to be
// drained while it runs.
extern char** environ;

namespace qx::testing {

namespace {

// The pointers lead into the strings themselves, so the vector must outlive the result and stay
// unchanged meanwhile. The closing null marks the end for exec.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& folder, const std::optional<Env>& env,
                      std::chrono::seconds timeout, const std::string& stdinBytes) {
  ProgramRun run;
  if (argv.empty()) return run;
  TempDir side;
  side.write("stdin", stdinBytes);
  std::vector<std::string> argStrings = argv;
  std::vector<std::string> envStrings;
  if (env) {
    for (const auto& [k, v] : *env) envStrings.push_back(k + "=" + v);
  }
  auto args = pointers(argStrings);
  auto envp = pointers(envStrings);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, side.file("stdin").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, side.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, side.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added, so the folder changes only after the three
  // files are open.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own group, so that a build it starts goes with it at the deadline.
  posix_spawnattr_setpgroup(&attributes, 0);
  // The group set above counts only with this flag. Group 0 makes the child's pid the group id,
  // which signalGroup(pid) below relies on.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  // posix_spawnp searches the test's own PATH, whatever env holds.
  int rc = posix_spawnp(&pid, argStrings[0].c_str(), &actions, &attributes, args.data(),
                        env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return run;
  run.started = true;

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Asked before the clock, so a child that ended during the last sleep still counts as ended
    // and not as timed out.
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      signalGroup(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Exit code 3 gives exitStatus 3 and signal 0; death by SIGKILL from elsewhere gives -1 and 9; a
  // timeout leaves both at their defaults.
  if (!run.timedOut && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (!run.timedOut && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = side.read("stdout").value_or("");
  run.err = side.read("stderr").value_or("");
  return run;
}

Env cleanEnvironment(const Env& extra) {
  Env env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", "/tmp"}, {"LANG", "C.UTF-8"}, {"TZ", "UTC"}};
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

bool haveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace qx::testing
