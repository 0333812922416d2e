// The drop-folder units as installed: systemd's own check of them, and the service's steps run as the unit runs them
// (its working folder, its environment files, no terminal, the ending handed to the after-run step).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "support/e2e.h"
#include "support/program_run.h"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string textOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What systemd-escape --path gives for a folder /tmp/qxtXXXXXX (letters and digits only): "tmp-qxtXXXXXX".
std::string instanceOf(const std::string& folder) {
  std::string instance = folder.substr(1);
  for (char& c : instance)
    if (c == '/') c = '-';
  return instance;
}

// A staging install of this build, whose units name the qx and the helper installed beside them.
class DropFolder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = std::make_unique<TempDir>();
    ProgramRun install = runProgram({"cmake", "--install", QX_BINARY_DIR, "--prefix", prefix_->path()}, "/",
                                    std::nullopt, 120s);
    ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;
  }
  static void TearDownTestSuite() { prefix_.reset(); }

  static std::string unitFile(const std::string& name) { return prefix_->file("lib/systemd/system/" + name); }

  // The [Service] settings of the installed service, in order, with %f and %i filled in for folder.
  static std::vector<std::pair<std::string, std::string>> serviceSettings(const std::string& folder) {
    const std::string instance = instanceOf(folder);
    std::vector<std::pair<std::string, std::string>> settings;
    std::istringstream in(textOf(unitFile("qx-watch@.service")));
    bool inService = false;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      if (line[0] == '[') {
        inService = line == "[Service]";
        continue;
      }
      const std::size_t equals = line.find('=');
      if (!inService || equals == std::string::npos) continue;
      std::string value = line.substr(equals + 1);
      for (const auto& [code, text] : {std::pair<std::string, std::string>{"%f", folder}, {"%i", instance}})
        for (std::size_t at; (at = value.find(code)) != std::string::npos;) value.replace(at, code.size(), text);
      settings.emplace_back(line.substr(0, equals), value);
    }
    return settings;
  }

  static std::unique_ptr<TempDir> prefix_;
};

std::unique_ptr<TempDir> DropFolder::prefix_;

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> argv;
  std::istringstream in(line);
  for (std::string word; in >> word;) argv.push_back(word);
  return argv;
}

void addEnvironmentFile(const std::string& path, Env& env) {
  std::istringstream in(textOf(path));
  for (std::string line; std::getline(in, line);) {
    const std::size_t equals = line.find('=');
    if (!line.empty() && line[0] != '#' && equals != std::string::npos)
      env[line.substr(0, equals)] = line.substr(equals + 1);
  }
}

TEST_F(DropFolder, SystemdAnalyzeVerifiesTheInstalledUnits) {
  if (!haveProgram("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  // Templates are checked through an instance; the page named in Documentation= is looked up in the staging tree.
  TempDir units;
  for (const char* type : {"service", "path"}) {
    fs::create_symlink(unitFile(std::string("qx-watch@.") + type), units.file(std::string("qx-watch@.") + type));
    fs::create_symlink(std::string("qx-watch@.") + type, units.file(std::string("qx-watch@srv-kasse.") + type));
  }
  Env env = cleanEnvironment({{"MANPATH", prefix_->file("share/man")}});
  std::vector<std::string> verify = {"systemd-analyze", "verify", units.file("qx-watch@srv-kasse.path"),
                                     units.file("qx-watch@srv-kasse.service")};
  if (!haveProgram("man")) verify.insert(verify.begin() + 2, "--man=no");
  ProgramRun verified = runProgram(verify, "/", env, 60s);
  EXPECT_EQ(verified.exitStatus, 0) << verified.out << verified.err;
  EXPECT_EQ(verified.err, "");
}

TEST_F(DropFolder, TheServiceIsSandboxedAndReadsTheEnvironmentFilesOfAllFoldersAndOfItsOwn) {
  TempDir folder;
  std::map<std::string, std::vector<std::string>> settings;
  for (const auto& [key, value] : serviceSettings(folder.path())) settings[key].push_back(value);
  const std::string instance = instanceOf(folder.path());
  EXPECT_EQ(settings["EnvironmentFile"],
            (std::vector<std::string>{"-/etc/qx/watch.env", "-/etc/qx/watch-" + instance + ".env"}));
  EXPECT_EQ(settings["WorkingDirectory"], std::vector<std::string>{folder.path()});
  EXPECT_EQ(settings["ReadWritePaths"], std::vector<std::string>{folder.path()});
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"ProtectSystem", "strict"},
                                   {"PrivateTmp", "yes"}, {"NoNewPrivileges", "yes"}, {"SupplementaryGroups", "lp"},
                                   {"StandardInput", "null"}, {"ExecStart", prefix_->file("bin/qx")}})
    EXPECT_EQ(settings[key], std::vector<std::string>{value}) << key;
  ASSERT_EQ(settings["User"].size(), 1u);
  EXPECT_NE(settings["User"][0], "root");
  const std::string path = textOf(unitFile("qx-watch@.path"));
  EXPECT_TRUE(contains(path, "\nPathExists=%f/qx.dat\n")) << path;
}

struct ServiceRun {
  ProgramRun qx;   // not run when the ending is given
  ProgramRun end;  // the after-run step
};

class ServiceRunTest : public DropFolder {
 protected:
  // One start of the service for folder, as systemd makes it: the environment from Environment= and the environment
  // files (whose /etc/qx/ is etc here), stdin empty and no terminal, the after-run step told how qx ended (or how
  // `ending` says it ended).
  ServiceRun runService(const TempDir& folder, const TempDir& etc, const TempDir& runtime,
                        std::optional<std::pair<std::string, std::string>> ending = std::nullopt) {
    Env env = {{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}, {"LANG", "C.UTF-8"},
               {"RUNTIME_DIRECTORY", runtime.path()}};
    std::string workingFolder = "/";
    std::vector<std::string> startPre, start, stopPost;
    for (const auto& [key, value] : serviceSettings(folder.path())) {
      if (key == "Environment") env[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
      if (key == "EnvironmentFile") {
        const std::string file = value.substr(value[0] == '-' ? 1 : 0);
        EXPECT_EQ(file.rfind("/etc/qx/", 0), 0u) << file;
        addEnvironmentFile(etc.file(file.substr(std::string("/etc/qx/").size())), env);
      }
      if (key == "WorkingDirectory") workingFolder = value;
      if (key == "ExecStartPre") startPre = words(value);
      if (key == "ExecStart") start = words(value);
      if (key == "ExecStopPost") stopPost = words(value);
    }
    EXPECT_FALSE(startPre.empty() || start.empty() || stopPost.empty());
    ServiceRun run;
    runProgram(startPre, workingFolder, env, 30s);
    if (ending) {
      env["EXIT_CODE"] = ending->first;
      env["EXIT_STATUS"] = ending->second;
    } else {
      run.qx = runProgram(start, workingFolder, env, 60s);
      env["EXIT_CODE"] = "exited";
      env["EXIT_STATUS"] = std::to_string(run.qx.exitStatus);
    }
    // A pause before a retry is an hour in these tests: an after-run step still running after a few seconds is in
    // its pause, one that has ended took none.
    run.end = runProgram(stopPost, workingFolder, env, 4s);
    return run;
  }
};

struct JobCase {
  const char* name;
  std::string job;
  bool printerDown;
  int exitStatus;
  bool paused;         // the after-run step waits before the path unit may look again
  bool jobInPlace;     // qx.dat is still there for that look
  const char* movedAs;  // the job's new name, when it was moved aside
};

TEST_F(ServiceRunTest, EachEndingLeavesTheFolderAsThePathUnitShouldFindIt) {
  const JobCase cases[] = {
      {"prints", "REPORT.PRN\r\n6\r\n2\r\n", false, 0, false, false, nullptr},
      {"printer down", "REPORT.PRN\r\n6\r\n2\r\n", true, 2, true, true, nullptr},
      {"missing file", "NOSUCH.PRN\r\n6\r\n1\r\n", false, 1, false, false, nullptr},
      {"short job file", "REPORT.PRN\r\n", false, 1, false, false, "qx-failed-2.dat"},
  };
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder, etc, runtime, side;
    folder.write("REPORT.PRN", "report");
    folder.write("qx.dat", c.job);
    folder.write("qx-failed-1.dat", "an earlier bad job");
    folder.write("qx-unprinted-1.dat", "a job kept aside by qx");
    // Every folder's printer, and this folder's own settings on top.
    etc.write("watch.env", "QX_LPT1=file:" + side.file("printer.bin") + "\nQX_RETRY_PAUSE=5\n");
    std::string own = "QX_RETRY_PAUSE=3600\n";
    if (c.printerDown) own += "QX_LPT1=file:" + side.file("missing/printer.bin") + "\n";
    etc.write("watch-" + instanceOf(folder.path()) + ".env", own);

    ServiceRun run = runService(folder, etc, runtime);
    EXPECT_EQ(run.qx.exitStatus, c.exitStatus) << run.qx.out << run.qx.err;
    EXPECT_EQ(run.end.timedOut, c.paused) << run.end.out << run.end.err;
    EXPECT_EQ(contains(run.end.out, "tried again in 3600 s"), c.paused) << run.end.out;
    EXPECT_EQ(folder.read("qx.dat"), c.jobInPlace ? std::optional<std::string>(c.job) : std::nullopt);
    if (c.movedAs != nullptr) {
      EXPECT_EQ(folder.read(c.movedAs), c.job);
      EXPECT_TRUE(contains(run.end.out, "moved aside as " + folder.file(c.movedAs))) << run.end.out;
    }
    EXPECT_EQ(folder.read("qx-failed-1.dat"), "an earlier bad job");
    EXPECT_EQ(folder.read("qx-unprinted-1.dat"), "a job kept aside by qx");
    EXPECT_TRUE(contains(run.end.out, folder.file("qx-unprinted-1.dat") + " is a job that was not printed"))
        << run.end.out;
    if (c.exitStatus == 0) {
      EXPECT_EQ(side.read("printer.bin"), "\r\n" + ("report" + std::string(194, '\0')) + ("report" +
                                                                                          std::string(194, '\0')));
    }
  }
}

// Endings that a run of qx cannot be made to give here: a signal, and a new job dropped while a bad one ran.
TEST_F(ServiceRunTest, ASignalPausesAndAJobDroppedDuringTheRunIsNotMovedAside) {
  {
    SCOPED_TRACE("ended by SIGTERM");
    TempDir folder, etc, runtime;
    folder.write("qx.dat", "REPORT.PRN\r\n6\r\n1\r\n");
    etc.write("watch.env", "QX_RETRY_PAUSE=3600\n");
    ServiceRun run = runService(folder, etc, runtime, std::pair<std::string, std::string>{"killed", "TERM"});
    EXPECT_TRUE(run.end.timedOut) << run.end.out;
    EXPECT_TRUE(contains(run.end.out, "ended by a signal")) << run.end.out;
    EXPECT_TRUE(folder.exists("qx.dat"));
  }
  {
    SCOPED_TRACE("a new job dropped during a failed run");
    TempDir folder, etc, runtime;
    folder.write("qx.dat", "OLD.PRN\r\n");
    etc.write("watch.env", "QX_RETRY_PAUSE=3600\n");
    // The start step notes the job; another program replaces it before the run ends badly.
    Env env = {{"PATH", "/usr/bin:/bin"}, {"RUNTIME_DIRECTORY", runtime.path()}};
    ASSERT_EQ(runProgram({prefix_->file("lib/qx/qx-watch-job"), "start", folder.path()}, folder.path(), env, 30s)
                  .exitStatus,
              0);
    fs::remove(folder.file("qx.dat"));
    folder.write("qx.dat", "NEW.PRN\r\n6\r\n1\r\n");
    env["EXIT_CODE"] = "exited";
    env["EXIT_STATUS"] = "1";
    ProgramRun end = runProgram({prefix_->file("lib/qx/qx-watch-job"), "end", folder.path()}, folder.path(), env, 4s);
    EXPECT_FALSE(end.timedOut) << end.out;
    EXPECT_EQ(folder.read("qx.dat"), "NEW.PRN\r\n6\r\n1\r\n");
    EXPECT_FALSE(folder.exists("qx-failed-1.dat"));
  }
}

}  // namespace
}  // namespace qx::testing
