// Writes the private bus's configuration, starts dbus-daemon on it and the printer in a process group of its
// own, and ends both with bounded waits.
#include "support/ipp_eve_printer.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "support/printer_peers.h"
#include "support/program_run.h"
#include "support/server_process.h"

// Starts a real IPP printer for a test, together with a D-Bus daemon that it uses as its system
// bus. The constructor picks a port, writes the bus configuration, starts the daemon, and only
// then starts the printer with the bus address in its environment and waits for an answer. A step
// that fails leaves its reason in failure_ and no positive pid_, so running() is false. stop()
// ends the printer before the bus it depends on.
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

// The bus daemon is not our child once it forked: only a signal ends it, and a bounded look says it went.
void endDaemon(int pid) {
  // kill() takes 0 and negative numbers as groups of processes, and -1 as every process it may
  // signal, so the -1 of a bus that never started must not get past here.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Signal 0 only asks whether the process still exists; SIGKILL is for a daemon that outlasts the
  // bound.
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

IppEvePrinter::IppEvePrinter(const std::string& name, const std::string& formats) : port_(closedLoopbackPort()) {
  if (port_ == 0) {
    failure_ = "no free loopback port";
    return;
  }
  const std::string socket = folder_.file("bus.sock");
  std::string configuration = kBusConfiguration;
  // 8 is the length of the placeholder @SOCKET@.
  configuration.replace(configuration.find("@SOCKET@"), 8, socket);
  folder_.write("bus.conf", configuration);
  // With --fork the started process ends once the daemon is in the background, so runProgram
  // returns, and --print-pid leaves the daemon's number in its output.
  ProgramRun bus = runProgram({kBusProgram, "--config-file=" + folder_.file("bus.conf"), "--fork", "--print-pid"},
                              folder_.path(), std::nullopt, 10s);
  if (bus.exitStatus != 0) {
    failure_ = "dbus-daemon did not start: " + bus.err;
    return;
  }
  busPid_ = std::atoi(bus.out.c_str());

  ::mkdir(folder_.file("spool").c_str(), 0755);
  // The inherited bus address is skipped in the copy below, so the variable occurs once and the
  // printer cannot pick up the machine's bus.
  std::vector<std::string> variables = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + socket};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) != 0) variables.emplace_back(*e);
  std::vector<std::string> args = {kPrinterProgram, "-r", "off", "-p", std::to_string(port_), "-n", "localhost", "-d",
                                   folder_.file("spool"), "-v"};
  // -k makes the printer keep its documents in the spool folder, which is what keptDocuments()
  // reads.
  if (!formats.empty()) args.insert(args.end(), {"-f", formats, "-k"});
  args.push_back(name);
  pid_ = startServer(args, folder_.file("printer.log"), variables);
  if (pid_ < 0) {
    failure_ = std::string("cannot start ") + kPrinterProgram;
    return;
  }
  switch (awaitServer(pid_, port_, kStartBound)) {
    case ServerStart::Answers:
      return;
    case ServerStart::Ended:
      // The process is gone, so its number must not be signalled later by stop(). The bus keeps
      // running until the destructor.
      pid_ = -1;
      failure_ = "ippeveprinter ended at start: " + log();
      return;
    case ServerStart::Silent:
      failure_ = "ippeveprinter does not answer on port " + std::to_string(port_) + ": " + log();
      stop();
      return;
  }
}

IppEvePrinter::~IppEvePrinter() { stop(); }

std::vector<std::string> IppEvePrinter::keptDocuments() const {
  std::vector<std::string> documents;
  // A spool folder that cannot be read gives an empty list. Directory order is unspecified, so the
  // documents need not come in the order of their jobs.
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.file("spool"), ec)) {
    if (!entry.is_regular_file(ec)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    documents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return documents;
}

void IppEvePrinter::stop() {
  endServer(pid_, kStopBound);
  pid_ = -1;
  endDaemon(busPid_);
  busPid_ = -1;
}

}  // namespace qx::testing
