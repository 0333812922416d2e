// Booting, driving and halting the box of tests/systemd/box.sh from a test.
#include "support/systemd_box.h"
#include "support/text_helpers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

namespace qx::testing {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each box lives in a temporary folder, and box.sh is called with that folder to boot it, run a
// command in it or halt it. The constructor boots and then asks systemd until it answers; problems
// end up in failure_ instead of an exception, so a test has to look there before using the box.
// Everything done inside goes through run().
const std::string kScript = std::string(QX_SOURCE_DIR) + "/tests/systemd/box.sh";

// The script sees PATH and no other variable of the test's environment.
ProgramRun hostRun(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
  return runProgram(argv, "/", Env{{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}},
                    timeout);
}

}  // namespace

std::optional<std::string> SystemdBox::unavailable() {
  if (::geteuid() != 0) return "a systemd box needs root";
  // (python3, ss and runuser serve the printers and the dropping account inside the box.)
  for (const char* program : {"unshare", "nsenter", "script", "setpriv", "ip", "mount", "python3", "ss", "runuser"})
    if (!haveProgram(program)) return std::string(program) + " is not installed";
  if (!fs::exists("/lib/systemd/systemd")) return "systemd is not installed";
  // The first path is cgroup2 mounted beside the older hierarchies, the second is cgroup2 mounted
  // alone.
  if (!fs::exists("/sys/fs/cgroup/unified/cgroup.procs") && !fs::exists("/sys/fs/cgroup/cgroup.controllers"))
    return "no cgroup2 hierarchy under /sys/fs/cgroup";
  // Being root is not proof enough, as a container may still forbid namespaces, so they are
  // created once around a harmless command.
  ProgramRun probe =
      hostRun({"unshare", "--pid", "--fork", "--mount", "--net", "--uts", "--ipc", "--cgroup", "true"}, 20s);
  if (probe.exitStatus != 0) return "new namespaces are not available here: " + probe.err;
  return std::nullopt;
}

SystemdBox::SystemdBox() : script_(kScript) {
  ProgramRun boot = hostRun({script_, "boot", folder_.path()}, 60s);
  // exitStatus is also -1 when the script could not be started or ran into the 60 seconds, so this
  // covers those cases too.
  if (boot.exitStatus != 0) {
    failure_ = "box.sh boot: " + boot.out + boot.err;
    return;
  }
  // Right after the boot the manager may not listen yet: asked again until it answers (at most a minute).
  ProgramRun up;
  for (int tries = 0; tries < 600; ++tries) {
    up = run({"systemctl", "is-system-running", "--wait"}, 60s);
    if (!contains(up.err, "Failed to connect to bus")) break;
    std::this_thread::sleep_for(100ms);
  }
  // "degraded" is a running system too: a host unit that cannot work in a box does not matter here.
  if (up.out != "running\n" && up.out != "degraded\n")
    failure_ = "the box's system did not come up: " + up.out + up.err + run({"systemctl", "--failed"}).out;
}

// Runs after a failed boot as well. Members are destroyed after this body, so folder_ still exists
// while the script halts the box.
SystemdBox::~SystemdBox() { hostRun({script_, "halt", folder_.path()}, 60s); }

ProgramRun SystemdBox::run(const std::vector<std::string>& argv, std::chrono::seconds timeout,
                           const std::string& input) const {
  std::vector<std::string> full = {script_, "run", folder_.path()};
  full.insert(full.end(), argv.begin(), argv.end());
  return runProgram(full, "/", Env{{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}, timeout, input);
}

bool SystemdBox::waitUntil(const std::string& condition, std::chrono::seconds timeout) const {
  // A timeout of 30 s gives 300 rounds of 0.1 s, plus the time the condition itself takes. The
  // parentheses run it in a subshell, so an exit or cd inside it does not disturb the loop.
  const std::string loop = "i=0; while [ $i -lt " + std::to_string(timeout.count() * 10) + " ]; do (" + condition +
                           ") >/dev/null 2>&1 && exit 0; sleep 0.1; i=$((i + 1)); done; exit 1";
  // The 10 extra seconds let the loop finish with its own exit 1 before runProgram kills it.
  return sh(loop, timeout + 10s).exitStatus == 0;
}

std::string SystemdBox::journal(const std::string& pattern) const {
  return run({"journalctl", "-b", "-o", "cat", "--no-pager", "-u", pattern}).out;
}

bool SystemdBox::running() const {
  const std::optional<std::string> pid = folder_.read("unshare.pid");
  if (!pid || pid->empty()) return false;
  // Signal 0 delivers nothing and only checks that the process exists.
  return ::kill(std::stoi(*pid), 0) == 0;
}

bool SystemdBox::powerOff(std::chrono::seconds timeout) {
  run({"systemctl", "poweroff", "--no-block"}, 20s);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  // Asked once more, so a box that ended right at the deadline counts as off.
  return !running();
}

void SystemdBox::installFromBuild() const {
  ProgramRun install = run({"cmake", "--install", QX_BINARY_DIR, "--prefix", "/usr/local"}, std::chrono::seconds(120));
  ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;
  const std::size_t notDone = install.out.find("Not done by the install");
  ASSERT_NE(notDone, std::string::npos) << install.out;
  std::istringstream steps(install.out.substr(notDone));
  std::string step;
  // Drops the rest of the heading line, so that the loop starts at the first step.
  std::getline(steps, step);
  int ran = 0;
  // Steps are the lines indented by four blanks; the first other line ends the list.
  while (std::getline(steps, step) && step.rfind("    ", 0) == 0) {
    ProgramRun r = sh(step);
    ASSERT_EQ(r.exitStatus, 0) << step << "\n" << r.out << r.err;
    ++ran;
  }
  // Without this count, an install text whose steps are no longer recognised would pass with
  // nothing run.
  EXPECT_EQ(ran, 2) << install.out;
}

}  // namespace qx::testing
