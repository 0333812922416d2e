// Starts LPrint's server as an unprivileged user in a folder of the test, adds a printer on a socket device of
// the test, and ends it with a bounded wait.
#include "support/lprint_app.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "support/printer_peers.h"
#include "support/program_run.h"
#include "support/server_process.h"

namespace qx::testing {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kLprint = "/usr/bin/lprint";
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kUnprivileged = "nobody";
constexpr auto kStartBound = 15s;
constexpr auto kStopBound = 5s;
// The device takes connections for this long at most, whatever the test does.
constexpr auto kDeviceLifetime = 120s;
// A ZPL printer's answers to the status queries the application sends before it looks at the printer (~HQES,
// then ~HS): no errors, no warnings, paper in, not paused. Unanswered, the application waits seconds for each.
struct StatusAnswer {
  std::string_view query, answer;
};
constexpr StatusAnswer kStatusAnswers[] = {
    {"~HQES\n",
     "\x02\r\n PRINTER STATUS\r\n   ERRORS:         0 00000000 00000000\r\n   WARNINGS:       0 00000000 00000000\r\n"
     "\x03\r\n"},
    {"~HS\n",
     "\x02" "030,0,0,0812,000,0,0,0,000,0,0,0\x03\r\n\x02" "000,0,0,0,0,2,4,0,00000000,1,000\x03\r\n\x02" "0000,0\x03\r\n"},
};

}  // namespace

std::string LprintApp::missing() {
  if (::access(kLprint, X_OK) != 0) return "lprint is not installed (the Debian package lprint, scripts/setup.sh)";
  if (::getuid() == 0 && ::access(kSetpriv, X_OK) != 0) return "setpriv is not installed (util-linux)";
  if (::getuid() == 0 && ::getpwnam(kUnprivileged) == nullptr) return "there is no account 'nobody' to run lprint as";
  return {};
}

std::vector<std::string> LprintApp::asServer(std::vector<std::string> args) const {
  std::vector<std::string> command;
  if (::getuid() == 0) {
    const passwd* user = ::getpwnam(kUnprivileged);
    command = {kSetpriv, "--reuid=" + std::to_string(user->pw_uid), "--regid=" + std::to_string(user->pw_gid),
               "--clear-groups", "--"};
  }
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

LprintApp::LprintApp(int devicePort) : home_(folder_.file("home")), name_("qx"), port_(closedLoopbackPort()) {
  start("zpl_2inch-203dpi-dt", devicePort);
}

LprintApp::LprintApp(const std::string& driver, const std::string& name)
    : home_(folder_.file("home")), name_(name), port_(closedLoopbackPort()) {
  start(driver, 0);
}

void LprintApp::start(const std::string& driver, int devicePort) {
  // The server's own folders, its user's to write: its state file, its socket, its spool and its log.
  ::chmod(folder_.path().c_str(), 0755);
  for (const std::string& path : {home_, home_ + "/tmp", home_ + "/spool"}) {
    ::mkdir(path.c_str(), 0755);
    if (::getuid() == 0) {
      const passwd* user = ::getpwnam(kUnprivileged);
      if (user == nullptr || ::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0) {
        failure_ = "cannot give " + path + " to " + kUnprivileged;
        return;
      }
    }
  }
  if (port_ == 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
    failure_ = "no free loopback port";
    return;
  }
  devicePort_ = devicePort;
  if (devicePort_ == 0) {
    // The device: a raw TCP printer on loopback that keeps what each connection carried.
    deviceListen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(deviceListen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(deviceListen_, 8) != 0 ||
        ::getsockname(deviceListen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      failure_ = "the device cannot listen";
      return;
    }
    devicePort_ = ntohs(address.sin_port);
    device_ = std::thread([this] { listenForDevice(); });
  }

  const std::vector<std::string> environment = {"HOME=" + home_, "TMPDIR=" + home_ + "/tmp", "PATH=/usr/bin:/bin",
                                                "LANG=C"};
  pid_ = startServer(asServer({kLprint, "server", "-o", "server-port=" + std::to_string(port_), "-o",
                               "listen-hostname=127.0.0.1", "-o", "spool-directory=" + home_ + "/spool", "-o",
                               "log-file=" + home_ + "/lprint.log", "-o", "log-level=debug", "-o",
                               "server-options=none"}),
                     folder_.file("server.out"), environment);
  if (pid_ < 0) {
    failure_ = std::string("cannot start ") + kLprint;
    return;
  }
  if (awaitServer(pid_, port_, kStartBound) != ServerStart::Answers) {
    failure_ = "lprint does not answer on port " + std::to_string(port_) + ": " +
               folder_.read("server.out").value_or("") + log();
    stop();
    return;
  }
  Env env;
  for (const std::string& variable : environment) env[variable.substr(0, variable.find('='))] = variable.substr(variable.find('=') + 1);
  const ProgramRun add = runProgram(asServer({kLprint, "add", "-d", name_, "-v",
                                              "socket://127.0.0.1:" + std::to_string(devicePort_), "-m", driver}),
                                    home_, env, 20s);
  added_ = add.exitStatus == 0;
  if (!added_) failure_ = "lprint add: " + add.out + add.err + log();
}

LprintApp::~LprintApp() {
  stop();
  if (stop_[1] >= 0) {
    const char stopNow = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_[1], &stopNow, 1);
  }
  if (device_.joinable()) device_.join();
  for (int fd : {deviceListen_, stop_[0], stop_[1]})
    if (fd >= 0) ::close(fd);
}

void LprintApp::stop() {
  endServer(pid_, kStopBound);
  pid_ = -1;
}

void LprintApp::listenForDevice() {
  const auto end = Clock::now() + kDeviceLifetime;
  std::vector<pollfd> watched = {{stop_[0], POLLIN, 0}, {deviceListen_, POLLIN, 0}};
  std::vector<std::size_t> slot = {0, 0};  // the connection each watched descriptor fills
  while (Clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (::poll(watched.data(), watched.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (watched[0].revents != 0) break;
    if (watched[1].revents & POLLIN) {
      const int fd = ::accept4(deviceListen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard<std::mutex> held(lock_);
        slot.push_back(connections_.size());
        connections_.emplace_back();
        watched.push_back({fd, POLLIN, 0});
      }
    }
    for (std::size_t i = 2; i < watched.size(); ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(watched[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard<std::mutex> held(lock_);
        std::string& carried = connections_[slot[i]];
        carried.append(buffer, static_cast<std::size_t>(n));
        for (const StatusAnswer& status : kStatusAnswers) {
          if (!carried.ends_with(status.query)) continue;
          [[maybe_unused]] const ssize_t answered = ::write(watched[i].fd, status.answer.data(), status.answer.size());
        }
      } else if (n == 0 || errno != EINTR) {
        ::close(watched[i].fd);
        watched[i].fd = -1;  // poll passes over it from now on
      }
    }
  }
  for (std::size_t i = 2; i < watched.size(); ++i)
    if (watched[i].fd >= 0) ::close(watched[i].fd);
}

std::vector<std::string> LprintApp::deviceConnections() const {
  std::lock_guard<std::mutex> held(lock_);
  return connections_;
}

bool LprintApp::deviceGot(const std::string& bytes, std::chrono::milliseconds bound) const {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    for (const std::string& carried : deviceConnections())
      if (carried == bytes) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace qx::testing
