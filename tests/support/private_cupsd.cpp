// Writes the private server's configuration, runs cupsd in the foreground in a process group of its own, and
// stops it with a bounded wait.
#include "support/private_cupsd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/printer_peers.h"
#include "support/program_run.h"
#include "support/server_process.h"
#include "support/signal_process.h"

namespace qx::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps a whole CUPS server inside one temporary folder: the constructor writes both configuration
// files there and calls start(), which launches cupsd and waits until it answers or fails. pid_ is
// the state the rest depends on: above 0 while a server runs, -1 otherwise, and the methods that
// signal it do nothing without one. The folder and port outlive the process, so restart() finds
// the same queues. Queue and job calls go to that port, through the CUPS command-line tools or
// libcups.
constexpr auto kStartBound = 15s;

// The administration programs live in sbin, which a test's PATH may leave out.
std::string tool(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    std::string path = std::string(folder) + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  // The bare name is left for the caller to resolve; installed() then looks for it in the current
  // folder, so it normally reports false.
  return name;
}

}  // namespace

bool PrivateCupsd::installed() { return ::access(tool("cupsd").c_str(), X_OK) == 0; }

PrivateCupsd::PrivateCupsd() : port_(closedLoopbackPort()) {
  const std::string root = folder_.path();
  // The server runs its device programs as an unprivileged user, who must reach the spool.
  ::chmod(root.c_str(), 0755);
  for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log", "ssl"}) {
    fs::create_directories(root + "/" + sub);
    ::chmod((root + "/" + sub).c_str(), 0755);
  }
  // With no authentication and a policy open to every operation, lpadmin and the other tools work
  // without a password.
  folder_.write("cupsd.conf",
                "LogLevel debug\n"
                "Listen 127.0.0.1:" + std::to_string(port_) + "\n"
                "Listen " + socketPath() + "\n"
                "Browsing No\n"
                "BrowseLocalProtocols none\n"
                "DefaultShared No\n"
                "WebInterface No\n"
                "DefaultAuthType None\n"
                "Printcap " + root + "/printcap\n"
                "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
  // Everything the server writes stays under root, while its filters, backends and data files are
  // those installed on the machine.
  folder_.write("cups-files.conf",
                "ServerRoot " + root + "\n"
                "RequestRoot " + root + "/spool\n"
                "TempDir " + root + "/spool/tmp\n"
                "CacheDir " + root + "/cache\n"
                "StateDir " + root + "/state\n"
                "ServerKeychain " + root + "/ssl\n"
                "CreateSelfSignedCerts yes\n"
                "ErrorLog " + root + "/log/error_log\n"
                "AccessLog " + root + "/log/access_log\n"
                "PageLog " + root + "/log/page_log\n"
                "ServerBin /usr/lib/cups\n"
                "DataDir /usr/share/cups\n"
                "FileDevice No\n"
                "Sandboxing Relaxed\n");
  // closedLoopbackPort() gives 0 on failure; pid_ stays -1, so running() is false.
  if (port_ == 0) {
    failure_ = "no free loopback port";
    return;
  }
  start();
}

PrivateCupsd::~PrivateCupsd() { stop(); }

// On failure pid_ is -1 again and failure_ holds the reason.
bool PrivateCupsd::start() {
  const std::string program = tool("cupsd");
  const std::string conf = folder_.file("cupsd.conf"), files = folder_.file("cups-files.conf");
  const std::string log = folder_.file("log/cupsd.out");
  std::vector<std::string> args = {program, "-f", "-c", conf, "-s", files};
  pid_ = startServer(args, log);
  if (pid_ < 0) {
    failure_ = "cannot start " + program;
    return false;
  }
  switch (awaitServer(pid_, port_, kStartBound)) {
    case ServerStart::Answers:
      return true;
    case ServerStart::Ended:
      // The process is gone already, so its id is dropped without a signal.
      pid_ = -1;
      failure_ = "cupsd ended at start: " + folder_.read("log/cupsd.out").value_or("") +
                 folder_.read("log/error_log").value_or("");
      return false;
    case ServerStart::Silent:
      break;
  }
  // Still running but not answering, so it has to be stopped here.
  failure_ = "cupsd does not answer on " + server();
  stop();
  return false;
}

// Freezes only cupsd itself, not the rest of its process group.
void PrivateCupsd::pause() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGSTOP);
  paused_ = true;
}

void PrivateCupsd::resume() {
  if (pid_ <= 0 || !paused_) return;
  ::kill(pid_, SIGCONT);
  paused_ = false;
}

void PrivateCupsd::stop() {
  if (pid_ <= 0) return;
  // A frozen process acts on no signal but SIGKILL until it is continued, so an orderly end needs
  // this first.
  resume();
  endServer(pid_, 10s);
  pid_ = -1;
}

// SIGKILL also ends a frozen server, so no resume is needed; the flag is cleared for the next
// process. waitpid reaps the child, and restart() can follow, as the configuration is still on
// disk.
void PrivateCupsd::kill() {
  if (pid_ <= 0) return;
  paused_ = false;
  signalGroup(pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool PrivateCupsd::restart(bool newCertificate) {
  stop();
  if (newCertificate) {
    std::error_code ec;
    // Emptied only while the server is down; CreateSelfSignedCerts lets it make a new certificate.
    // The error code turns a missing folder into an empty loop instead of an exception.
    for (const auto& entry : fs::directory_iterator(folder_.file("ssl"), ec)) fs::remove(entry.path(), ec);
  }
  return start();
}

bool PrivateCupsd::addQueue(const std::string& name, int devicePort, const std::string& errorPolicy) {
  const std::string device = "socket://127.0.0.1:" + std::to_string(devicePort);
  // The place of -E matters: after -p it enables the queue and accepts jobs, before it lpadmin
  // would take it as a demand for encryption. No driver is given, which makes the queue raw.
  ProgramRun r = runProgram({tool("lpadmin"), "-h", server(), "-p", name, "-v", device, "-E", "-o",
                             "printer-error-policy=" + errorPolicy},
                            folder_.path());
  if (r.exitStatus != 0) failure_ = "lpadmin: " + r.out + r.err;
  return r.exitStatus == 0;
}

// Sets no error policy, so the server's default applies.
bool PrivateCupsd::addDriverQueue(const std::string& name, int devicePort, const std::string& ppd) {
  const std::string device = "socket://127.0.0.1:" + std::to_string(devicePort);
  ProgramRun r = runProgram({tool("lpadmin"), "-h", server(), "-p", name, "-v", device, "-P", ppd, "-E"}, folder_.path());
  if (r.exitStatus != 0) failure_ = "lpadmin: " + r.out + r.err;
  return r.exitStatus == 0;
}

// The exit status is not passed on, so callers must judge by the text, errors included.
std::string PrivateCupsd::admin(const std::string& program, std::vector<std::string> args) const {
  std::vector<std::string> argv = {tool(program), "-h", server()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramRun r = runProgram(argv, folder_.path());
  return r.out + r.err;
}

std::vector<std::string> PrivateCupsd::jobNames(const std::string& queue) const {
  std::vector<std::string> names;
  http_t* http = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 10'000, nullptr);
  // A server that cannot be reached gives the same empty list as a queue without jobs.
  if (http == nullptr) return names;
  cups_job_t* jobs = nullptr;
  // The 0 asks for the jobs of all users, not just the caller's. A failed call returns -1, and the
  // loop adds nothing.
  const int count = cupsGetJobs2(http, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
  for (int i = 0; i < count; ++i) names.emplace_back(jobs[i].title != nullptr ? jobs[i].title : "");
  cupsFreeJobs(count, jobs);
  httpClose(http);
  return names;
}

// The largest single file, not a sum: files of 300 and 50000 bytes give 50000.
long long PrivateCupsd::spooledBytes() const {
  long long largest = 0;
  std::error_code ec;
  for (const char* sub : {"spool", "spool/tmp"}) {
    for (const auto& entry : fs::directory_iterator(folder_.file(sub), ec)) {
      if (!entry.is_regular_file(ec)) continue;
      const auto size = static_cast<long long>(entry.file_size(ec));
      // A file can vanish between listing and measuring; the error code skips it.
      if (!ec && size > largest) largest = size;
    }
  }
  return largest;
}

}  // namespace qx::testing
