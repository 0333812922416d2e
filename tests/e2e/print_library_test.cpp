// The print system's library is loaded by the runs and checks that print over IPP only, and one that cannot be
// loaded makes the IPP printer a printer that is not there, with the loader's reason on the line after the screen.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/printer_peers.h"
#include "support/route_checks.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

const std::string kPrinterMessage1 = "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob";
const std::string kDocument = "\x1B@printed as it is\r\n\f";

bool haveDevices() { return ::access("/dev/usb/lp0", F_OK) == 0 || ::access("/dev/lp0", F_OK) == 0; }

std::string ippNobodyServes() { return "ipp://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/printers/Q"; }

// A folder with DOC.PRN and the job file that prints it once.
struct JobFolder {
  TempDir folder, side;
  JobFolder() {
    folder.write("DOC.PRN", kDocument);
    folder.write("qx.dat", "DOC.PRN\r\n" + std::to_string(kDocument.size()) + "\r\n1\r\n");
  }
};

// What the dynamic loader wrote of every file it mapped (LD_DEBUG=files), all processes of the run together.
std::string loaderLog(const TempDir& side) {
  std::string log;
  if (DIR* dir = ::opendir(side.path().c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind("loader.", 0) == 0) log += side.read(name).value_or("");
    }
    ::closedir(dir);
  }
  return log;
}

TEST(PrintLibrary, OnlyARunOrCheckThatPrintsOverIppMapsIt) {
  struct Case {
    std::string what;
    std::vector<std::string> arguments;  // after qx; none: a run of the job file
    Env env;
    int exitStatus;
    bool mapsLibcups;
  };
  TempDir sink;
  LoopbackPrinter network(PeerBehaviour::ReadAll);
  const std::string socketTarget = "socket://127.0.0.1:" + std::to_string(network.port());
  std::vector<Case> cases = {
      {"the version", {"--version"}, {}, 0, false},
      {"a run to a file", {}, {{"QX_LPT1", "file:" + sink.file("out.prn")}}, 0, false},
      {"a run to a network printer", {}, {{"QX_LPT1", socketTarget}}, 0, false},
      {"the check of a file", {"--check"}, {{"QX_LPT1", "file:" + sink.file("checked.prn")}}, 0, false},
      {"the check of an IPP printer", {"--check"}, {{"QX_LPT1", ippNobodyServes()}}, 2, true},
      {"a run to an IPP printer", {}, {{"QX_LPT1", ippNobodyServes()}}, 2, true},
  };
  if (!haveDevices()) {
    cases.push_back({"a run without QX_LPT1 nor a device: the default queue", {},
                     {{"CUPS_SERVER", "127.0.0.1:" + std::to_string(closedLoopbackPort())}}, 2, true});
  }
  for (const Case& c : cases) {
    JobFolder run;
    Env env = c.env;
    env["LD_DEBUG"] = "files";
    env["LD_DEBUG_OUTPUT"] = run.side.file("loader");
    std::vector<std::string> argv = {qxBinary()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const ProgramRun r = runProgram(argv, run.folder.path(), cleanEnvironment(env), 30s);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.what << ": " << r.err;
    const std::string log = loaderLog(run.side);
    ASSERT_TRUE(contains(log, "file=libc.so.6")) << c.what << ": the loader wrote no log\n" << log;
    EXPECT_EQ(contains(log, "libcups.so.2"), c.mapsLibcups) << c.what << "\n" << log;
  }
  const std::string printed = "\r\n" + printedCopies(kDocument, 1);
  EXPECT_EQ(sink.read("out.prn"), printed) << "the run to a file printed";
  EXPECT_EQ(network.received(), printed) << "the run to a network printer printed";
}

// A libcups.so.2 first in the loader's search path that is no library: loading it fails as a missing one does.
TEST(PrintLibrary, OneThatCannotBeLoadedIsAPrinterThatIsNotThere) {
  TempDir broken;
  broken.write("libcups.so.2", "no library\n");
  const std::string reason = "libcups.so.2 cannot be loaded: " + broken.file("libcups.so.2") + ": ";
  const std::string ipp = ippNobodyServes();
  const std::string serverAtNoPort = "127.0.0.1:" + std::to_string(closedLoopbackPort());
  struct Case {
    std::string what;
    Env env;
    std::string label;  // what the printer's lines name
  };
  std::vector<Case> cases = {
      {"an ipp:// printer", {{"QX_LPT1", ipp}}, ipp},
      {"a queue of the print server", {{"QX_LPT1", "cups:Q"}, {"CUPS_SERVER", serverAtNoPort}}, "cups:Q"},
  };
  if (!haveDevices()) {
    cases.push_back({"without QX_LPT1 nor a device: no default queue", {{"CUPS_SERVER", serverAtNoPort}},
                     "the print server's default queue"});
  }
  for (Case& c : cases) {
    c.env["LD_LIBRARY_PATH"] = broken.path();
    JobFolder check;
    const ProgramRun checked = runProgram({qxBinary(), "--check"}, check.folder.path(), cleanEnvironment(c.env), 30s);
    EXPECT_EQ(checked.exitStatus, 2) << c.what;
    const std::size_t at = checked.out.find(c.label + ": " + reason);
    ASSERT_NE(at, std::string::npos) << c.what << ": " << checked.out;
    EXPECT_TRUE(checked.out.ends_with("; nothing sent\n")) << c.what << ": " << checked.out;

    JobFolder run;
    const RunResult r = runQx(run.folder.path(), c.env);
    EXPECT_FALSE(r.timedOut) << c.what;
    EXPECT_EQ(r.exitStatus, 2) << c.what;
    EXPECT_EQ(r.screen.trimmedRow(1), kPrinterMessage1) << c.what;
    EXPECT_EQ(r.err.rfind("qx: printer " + c.label + ": " + reason, 0), 0u) << c.what << ": " << r.err;
  }
}

}  // namespace
}  // namespace qx::testing
