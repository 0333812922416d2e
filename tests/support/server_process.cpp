// posix_spawn with the descriptors and the process group the tests' servers need, and their bounded end.
#include "support/server_process.h"
#include "support/signal_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

// Starts a server as the leader of its own process group, polls until its port accepts or the
// process ends, and later stops the whole group. The pid ties the steps together: it is also the
// group id, and whichever function sees the end through waitpid has reaped the child.
extern char** environ;

namespace qx::testing {

int startServer(std::vector<std::string> args, const std::string& logPath, std::vector<std::string> environment) {
  std::vector<char*> argv;
  // args is this function's own copy, so the pointers stay valid until the spawn has returned.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& v : environment) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Must follow the open of descriptor 1, since it copies what 1 is at that moment; both streams
  // then share one log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int started = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(),
                                    environment.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns an error number rather than setting errno, so anything but 0 means no
  // child.
  return started == 0 ? pid : -1;
}

// A finished connect is enough: the kernel completes it for a listening socket even before the
// server calls accept.
bool loopbackAnswers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

ServerStart awaitServer(int pid, int port, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (loopbackAnswers(port)) return ServerStart::Answers;
    int status = 0;
    // Ended means the child is already reaped here, so its pid no longer belongs to the test.
    if (::waitpid(pid, &status, WNOHANG) == pid) return ServerStart::Ended;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ServerStart::Silent;
}

void endServer(int pid, std::chrono::milliseconds bound) {
  // Lets the -1 of a failed startServer through without signalling anything.
  if (pid <= 0) return;
  signalGroup(pid, SIGTERM);
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // SIGKILL cannot be caught or ignored, so the blocking wait that follows is not held up by a
      // server that ignored SIGTERM.
      signalGroup(pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace qx::testing
