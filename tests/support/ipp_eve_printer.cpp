// Writes the private bus's configuration, starts dbus-daemon on it and the printer in a process group of its
// own, and ends both with bounded waits.
#include "support/ipp_eve_printer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "support/printer_peers.h"
#include "support/program_run.h"

extern char** environ;

namespace qx::testing {

namespace {

using namespace std::chrono_literals;

constexpr const char* kPrinterProgram = "/usr/sbin/ippeveprinter";
constexpr const char* kBusProgram = "/usr/bin/dbus-daemon";
constexpr auto kStartBound = 15s;
constexpr auto kStopBound = 5s;

// Everyone on the machine may use the bus: only this test's printer is on it.
constexpr const char* kBusConfiguration =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>system</type>\n"
    "  <listen>unix:path=@SOCKET@</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow user=\"*\"/>\n"
    "    <allow own=\"*\"/>\n"
    "    <allow send_destination=\"*\"/>\n"
    "    <allow receive_sender=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

bool answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Ends pid (and its group when it leads one): SIGTERM, then SIGKILL once the bound has passed.
void end(int pid, bool group) {
  if (pid <= 0) return;
  if (group) ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopBound;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      if (group) ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

// The bus daemon is not our child once it forked: only a signal ends it, and a bounded look says it went.
void endDaemon(int pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopBound;
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ::kill(pid, SIGKILL);
}

}  // namespace

std::string IppEvePrinter::missing() {
  if (::access(kPrinterProgram, X_OK) != 0) return "ippeveprinter is not installed (cups-ipp-utils, scripts/setup.sh)";
  if (::access(kBusProgram, X_OK) != 0) return "dbus-daemon is not installed (scripts/setup.sh)";
  return {};
}

IppEvePrinter::IppEvePrinter(const std::string& name) : port_(closedLoopbackPort()) {
  if (port_ == 0) {
    failure_ = "no free loopback port";
    return;
  }
  const std::string socket = folder_.file("bus.sock");
  std::string configuration = kBusConfiguration;
  configuration.replace(configuration.find("@SOCKET@"), 8, socket);
  folder_.write("bus.conf", configuration);
  ProgramRun bus = runProgram({kBusProgram, "--config-file=" + folder_.file("bus.conf"), "--fork", "--print-pid"},
                              folder_.path(), std::nullopt, 10s);
  if (bus.exitStatus != 0) {
    failure_ = "dbus-daemon did not start: " + bus.err;
    return;
  }
  busPid_ = std::atoi(bus.out.c_str());

  ::mkdir(folder_.file("spool").c_str(), 0755);
  const std::string program = kPrinterProgram;
  std::vector<std::string> args = {program, "-r", "off", "-p", std::to_string(port_), "-n", "localhost",
                                   "-d", folder_.file("spool"), "-v", name};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + socket};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) != 0) variables.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  const std::string logPath = folder_.file("printer.log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int started = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) {
    failure_ = "cannot start " + program;
    return;
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (answers(port_)) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      failure_ = "ippeveprinter ended at start: " + log();
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  failure_ = "ippeveprinter does not answer on port " + std::to_string(port_) + ": " + log();
  stop();
}

IppEvePrinter::~IppEvePrinter() { stop(); }

void IppEvePrinter::stop() {
  end(pid_, true);
  pid_ = -1;
  endDaemon(busPid_);
  busPid_ = -1;
}

}  // namespace qx::testing
