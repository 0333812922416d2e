// The drop-folder units as installed: systemd's own check of them, and the service's steps run as the unit runs them
// (its working folder, its environment files, no terminal, the ending handed to the after-run step).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ctime>
#include <memory>
#include <sstream>

#include "support/e2e.h"
#include "support/lock_holder.h"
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
  ProgramRun start;  // the start step
  ProgramRun qx;     // run when the start step let it and no ending is given
  ProgramRun end;    // the after-run step
};

// A whole number of seconds noted in the runtime folder as the time of the next try, if there is one.
std::optional<long> pauseNoted(const TempDir& runtime) {
  const std::optional<std::string> due = runtime.read("retry-at");
  if (!due) return std::nullopt;
  return std::stol(*due) - static_cast<long>(std::time(nullptr));
}

class ServiceRunTest : public DropFolder {
 protected:
  static std::string helper() { return prefix_->file("libexec/qx/qx-watch-job"); }

  // The environment systemd gives the service's steps for folder: Environment= and the environment files (whose
  // /etc/qx/ is etc here), the runtime folder.
  Env serviceEnvironment(const TempDir& folder, const TempDir& etc, const TempDir& runtime) {
    Env env = {{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}, {"LANG", "C.UTF-8"},
               {"RUNTIME_DIRECTORY", runtime.path()}};
    for (const auto& [key, value] : serviceSettings(folder.path())) {
      if (key == "Environment")
        for (const std::string& assignment : words(value))
          env[assignment.substr(0, assignment.find('='))] = assignment.substr(assignment.find('=') + 1);
      if (key == "EnvironmentFile") {
        const std::string file = value.substr(value[0] == '-' ? 1 : 0);
        EXPECT_EQ(file.rfind("/etc/qx/", 0), 0u) << file;
        addEnvironmentFile(etc.file(file.substr(std::string("/etc/qx/").size())), env);
      }
    }
    return env;
  }

  // One start of the service for folder, as systemd makes it: stdin empty and no terminal, qx run only when the
  // start step (ExecCondition=) says so, the after-run step told how qx ended (or how `ending` says it ended).
  ServiceRun runService(const TempDir& folder, const TempDir& etc, const TempDir& runtime,
                        std::optional<std::pair<std::string, std::string>> ending = std::nullopt) {
    Env env = serviceEnvironment(folder, etc, runtime);
    std::string workingFolder = "/";
    std::vector<std::string> condition, start, stopPost;
    for (const auto& [key, value] : serviceSettings(folder.path())) {
      if (key == "WorkingDirectory") workingFolder = value;
      if (key == "ExecCondition") condition = words(value);
      if (key == "ExecStart") start = words(value);
      if (key == "ExecStopPost") stopPost = words(value);
    }
    EXPECT_FALSE(condition.empty() || start.empty() || stopPost.empty());
    ServiceRun run;
    run.start = runProgram(condition, workingFolder, env, 30s);
    if (ending) {
      env["EXIT_CODE"] = ending->first;
      env["EXIT_STATUS"] = ending->second;
    } else if (run.start.exitStatus == 0) {
      run.qx = runProgram(start, workingFolder, env, 60s);
      env["EXIT_CODE"] = "exited";
      env["EXIT_STATUS"] = std::to_string(run.qx.exitStatus);
    } else {
      return run;  // systemd skips or fails the start: qx and the after-run step do not run
    }
    run.end = runProgram(stopPost, workingFolder, env, 10s);
    return run;
  }
};

enum class Printer { File, Refused, Down };

struct JobCase {
  const char* name;
  std::string job;
  Printer printer;
  int exitStatus;       // qx's, or the start step's when it refused the start
  bool kept;            // the job stays, and the next try waits for the pause
  bool jobInPlace;      // qx.dat is still there for the path unit's next look
  const char* lying = "qx.dat";  // where the job lies at the start: dropped, or held by a run that was killed
};

TEST_F(ServiceRunTest, EachEndingLeavesTheFolderAsThePathUnitShouldFindIt) {
  const JobCase cases[] = {
      {"prints", "REPORT.PRN\r\n6\r\n2\r\n", Printer::File, 0, false, false},
      {"printer down", "REPORT.PRN\r\n6\r\n2\r\n", Printer::Down, 2, true, true},
      {"file printer that cannot be created", "REPORT.PRN\r\n6\r\n2\r\n", Printer::Refused, 255, true, true},
      // A fault of the job waits for the next try: the writer may not be done yet, or may drop the file to print
      // after its job file.
      {"missing file", "NOSUCH.PRN\r\n6\r\n1\r\n", Printer::File, 1, true, true},
      {"short job file", "REPORT.PRN\r\n", Printer::File, 1, true, true},
      {"held by a killed run, prints", "REPORT.PRN\r\n6\r\n2\r\n", Printer::File, 0, false, false, ".qx-held.dat"},
      {"held by a killed run, printer down", "REPORT.PRN\r\n6\r\n2\r\n", Printer::Down, 2, true, true,
       ".qx-held.dat"},
      {"held by a killed run, short", "REPORT.PRN\r\n", Printer::File, 1, true, true, ".qx-held.dat"},
  };
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder, etc, runtime, side;
    folder.write("REPORT.PRN", "report");
    folder.write(c.lying, c.job);
    folder.write("qx-failed-1.dat", "an earlier bad job");
    folder.write("qx-unprinted-1.dat", "a job kept aside by qx");
    // Every folder's printer, and this folder's own settings on top.
    etc.write("watch.env", "QX_LPT1=file:" + side.file("printer.bin") + "\nQX_RETRY_PAUSE=5\nQX_SETTLE_TIME=0\n");
    std::string own = "QX_RETRY_PAUSE=3600\n";
    // Nothing listens on the loopback port 1.
    if (c.printer == Printer::Down) own += "QX_LPT1=socket://127.0.0.1:1\n";
    if (c.printer == Printer::Refused) own += "QX_LPT1=file:" + side.file("missing/printer.bin") + "\n";
    etc.write("watch-" + instanceOf(folder.path()) + ".env", own);

    ServiceRun run = runService(folder, etc, runtime);
    const bool refused = c.printer == Printer::Refused;
    EXPECT_EQ(run.start.exitStatus, refused ? c.exitStatus : 0) << run.start.out << run.start.err;
    const std::string said = run.start.out + run.end.out;
    if (!refused) {
      EXPECT_EQ(run.qx.exitStatus, c.exitStatus) << run.qx.out << run.qx.err;
      EXPECT_EQ(run.end.exitStatus, 0) << "the after-run step never waits: " << run.end.out << run.end.err;
      EXPECT_TRUE(contains(run.end.out, folder.file("qx-unprinted-1.dat") +
                                            " is a job kept beside a newer one; a later run prints it"))
          << run.end.out;
    } else {
      EXPECT_FALSE(run.qx.started) << "nothing is sent after a refused start";
      EXPECT_TRUE(contains(run.start.out, "cannot be created by the service")) << run.start.out;
    }
    EXPECT_EQ(contains(said, "tried again in 3600 s"), c.kept) << said;
    const std::optional<long> pause = pauseNoted(runtime);
    EXPECT_EQ(pause.has_value(), c.kept);
    if (pause) {
      EXPECT_GE(*pause, 3595);
      EXPECT_LE(*pause, 3600);
    }
    EXPECT_EQ(folder.read("qx.dat"), c.jobInPlace ? std::optional<std::string>(c.job) : std::nullopt);
    EXPECT_FALSE(folder.exists(".qx-held.dat"));
    EXPECT_EQ(folder.read("qx-failed-1.dat"), "an earlier bad job");
    EXPECT_EQ(folder.read("qx-unprinted-1.dat"), "a job kept aside by qx");
    if (c.exitStatus == 0) {
      EXPECT_EQ(side.read("printer.bin"), "\r\n" + ("report" + std::string(194, '\0')) + ("report" +
                                                                                          std::string(194, '\0')));
    }
    if (c.kept) {
      // The next start (the path unit's, as the job is still there) waits out the pause before it looks at the job.
      ProgramRun next = runProgram({helper(), "start", folder.path()}, folder.path(),
                                   serviceEnvironment(folder, etc, runtime), 3s);
      EXPECT_TRUE(next.timedOut) << next.out << next.err;
    }
  }
}

struct EndingCase {
  const char* name;
  const char* code;
  const char* status;
  const char* serviceResult;
  const char* says;  // the after-run step's line
  bool paused;       // a pause before the next try is noted
};

// Endings that a run of qx cannot be made to give here. None moves the job aside: only a fault of the job does.
TEST_F(ServiceRunTest, EndingsOtherThanAFaultOfTheJobKeepIt) {
  const EndingCase cases[] = {
      {"ended by SIGKILL", "killed", "KILL", "signal", "ended by a signal (killed KILL)", true},
      {"a stop that ran out of time", "killed", "KILL", "timeout", "ended by a signal (killed KILL)", true},
      {"qx ended by SIGHUP", "exited", "129", "exit-code", "qx was ended by signal 1", true},
      {"stopped", "exited", "143", "success", "the run was stopped", false},
      {"a bad setting", "exited", "64", "exit-code", "qx ended with exit status 64", true},
      {"the account is missing", "exited", "217", "exit-code", "systemd could not start the run (exit status 217",
       true},
      {"a status that is no number", "exited", "1x", "exit-code", "ended by a signal (exited 1x)", true},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder, etc, runtime;
    folder.write("qx.dat", "REPORT.PRN\r\n");  // short: moved aside if it had made qx fail
    etc.write("watch.env", "QX_RETRY_PAUSE=3600\nQX_SETTLE_TIME=0\n");
    Env env = serviceEnvironment(folder, etc, runtime);
    ASSERT_EQ(runProgram({helper(), "start", folder.path()}, folder.path(), env, 30s).exitStatus, 0);
    env["EXIT_CODE"] = c.code;
    env["EXIT_STATUS"] = c.status;
    env["SERVICE_RESULT"] = c.serviceResult;
    ProgramRun end = runProgram({helper(), "end", folder.path()}, folder.path(), env, 10s);
    EXPECT_EQ(end.exitStatus, 0) << end.err;
    EXPECT_TRUE(contains(end.out, c.says)) << end.out;
    EXPECT_EQ(pauseNoted(runtime).has_value(), c.paused);
    EXPECT_EQ(folder.read("qx.dat"), "REPORT.PRN\r\n");
    EXPECT_FALSE(folder.exists("qx-failed-1.dat"));
  }
}

// A new job dropped while a bad one ran is not the job qx read, and stays.
TEST_F(ServiceRunTest, AJobDroppedDuringTheRunIsNotMovedAside) {
  TempDir folder, etc, runtime;
  folder.write("qx.dat", "OLD.PRN\r\n");
  etc.write("watch.env", "QX_RETRY_PAUSE=3600\nQX_SETTLE_TIME=0\n");
  Env env = serviceEnvironment(folder, etc, runtime);
  ASSERT_EQ(runProgram({helper(), "start", folder.path()}, folder.path(), env, 30s).exitStatus, 0);
  fs::remove(folder.file("qx.dat"));
  folder.write("qx.dat", "NEW.PRN\r\n6\r\n1\r\n");
  env["EXIT_CODE"] = "exited";
  env["EXIT_STATUS"] = "1";
  ProgramRun end = runProgram({helper(), "end", folder.path()}, folder.path(), env, 10s);
  EXPECT_EQ(end.exitStatus, 0) << end.out;
  EXPECT_EQ(folder.read("qx.dat"), "NEW.PRN\r\n6\r\n1\r\n");
  EXPECT_FALSE(folder.exists("qx-failed-1.dat"));
}

// A job at fault is tried again after the pause, and moved aside only when it is still as it was then: a writer
// that pauses between the items of its job file is printed once the job is whole.
TEST_F(ServiceRunTest, AJobAtFaultIsMovedAsideOnlyWhenUnchangedAfterThePause) {
  TempDir folder, etc, runtime, side;
  folder.write("REPORT.PRN", "report");
  folder.write("qx-failed-1.dat", "an earlier bad job");
  etc.write("watch.env", "QX_LPT1=file:" + side.file("printer.bin") + "\nQX_RETRY_PAUSE=5\nQX_SETTLE_TIME=0\n");
  struct Try {
    const char* written;  // the job file before the try; nullptr: left as it is
    int qx;               // qx's exit status
    const char* says;     // the after-run step's line
  };
  const Try slowWriter[] = {
      {"REPORT.PRN\r\n", 1, "moved aside if it is still unchanged then"},
      {"REPORT.PRN\r\n6\r\n", 1, "moved aside if it is still unchanged then"},
      {"REPORT.PRN\r\n6\r\n1\r\n", 0, ""},
      {"REPORT.PRN\r\n", 1, "moved aside if it is still unchanged then"},
      {nullptr, 1, "the job is moved aside as "},
  };
  int n = 0;
  for (const Try& t : slowWriter) {
    SCOPED_TRACE("try " + std::to_string(++n));
    // Rewritten in place, as a writer appends its next item: a new time, the same file.
    if (t.written != nullptr) std::ofstream(folder.file("qx.dat"), std::ios::binary | std::ios::trunc) << t.written;
    const auto begun = std::chrono::steady_clock::now();
    ServiceRun run = runService(folder, etc, runtime);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_EQ(run.start.exitStatus, 0) << run.start.out;
    EXPECT_EQ(run.qx.exitStatus, t.qx) << run.qx.out << run.qx.err;
    EXPECT_TRUE(contains(run.end.out, t.says)) << run.end.out;
    // Every try after one that kept the job waited out the pause first.
    if (n > 1 && slowWriter[n - 2].qx != 0) {
      EXPECT_GE(waited, 4.0);
    }
  }
  EXPECT_EQ(side.read("printer.bin"), "\r\nreport" + std::string(194, '\0')) << "printed once, once whole";
  EXPECT_FALSE(folder.exists("qx.dat"));
  EXPECT_EQ(folder.read("qx-failed-2.dat"), "REPORT.PRN\r\n");
  EXPECT_EQ(folder.read("qx-failed-1.dat"), "an earlier bad job");
  EXPECT_FALSE(pauseNoted(runtime).has_value());
  // Nothing is left to start the service again.
  EXPECT_EQ(runService(folder, etc, runtime).start.exitStatus, 1);
}

// Jobs qx kept beside a newer one are printed by later runs once the newer one is done, the oldest first; what
// else lies under the names the path unit watches for them goes aside once the jobs are done, and nothing is left
// to start the service again.
TEST_F(ServiceRunTest, JobsKeptBesideANewerOneArePrintedByLaterRunsOldestFirst) {
  TempDir folder, etc, runtime, side;
  for (const char* name : {"A", "B", "C"}) folder.write(std::string(name) + ".PRN", std::string("job ") + name + " ");
  folder.write("qx.dat", "A.PRN\r\n6\r\n1\r\n");
  folder.write("qx-unprinted-1.dat", "C.PRN\r\n6\r\n1\r\n");
  folder.write("qx-unprinted-2.dat", "B.PRN\r\n6\r\n1\r\n");
  fs::last_write_time(folder.file("qx-unprinted-2.dat"), fs::file_time_type::clock::now() - 1h);
  folder.write("qx-unprinted-9x.dat", "B.PRN\r\n6\r\n1\r\n");
  fs::create_symlink("qx-unprinted-1.dat", folder.file("qx-unprinted-7.dat"));
  etc.write("watch.env", "QX_LPT1=file:" + side.file("printer.bin") + "\nQX_RETRY_PAUSE=3600\nQX_SETTLE_TIME=0\n");
  for (int n = 0; n < 3; ++n) {
    ServiceRun run = runService(folder, etc, runtime);
    EXPECT_EQ(run.qx.exitStatus, 0) << run.qx.out << run.qx.err << run.end.out;
  }
  const std::string block = std::string(194, '\0');
  EXPECT_EQ(side.read("printer.bin"), "\r\njob A " + block + "\r\njob B " + block + "\r\njob C " + block);
  ServiceRun strays = runService(folder, etc, runtime);
  EXPECT_EQ(strays.start.exitStatus, 255);
  EXPECT_TRUE(contains(strays.start.out, folder.file("qx-unprinted-7.dat") + " is a symbolic link, not a job file"))
      << strays.start.out;
  EXPECT_TRUE(contains(strays.start.out, folder.file("qx-unprinted-9x.dat") + " is no job qx kept"))
      << strays.start.out;
  EXPECT_EQ(runService(folder, etc, runtime).start.exitStatus, 1) << "nothing is left to start the service";
  EXPECT_FALSE(pauseNoted(runtime).has_value());
}

struct NotAFileCase {
  const char* name;
  const char* lying;  // the name that is not a regular file
  const char* kind;   // what the line calls it
  bool jobBeside;     // a real job file lies in the folder too, and is printed
};

// A job file or a held file that is no regular file is never read: it goes aside at once with one line, and
// nothing starts the service again for it.
TEST_F(ServiceRunTest, AJobFileThatIsNoRegularFileGoesAsideOnce) {
  const NotAFileCase cases[] = {
      {"job file a link to a job", "qx.dat", "a symbolic link", false},
      {"job file a FIFO", "qx.dat", "a FIFO", false},
      {"job file a folder", "qx.dat", "a folder", false},
      {"held file a link to a job", ".qx-held.dat", "a symbolic link", false},
      {"held file a FIFO beside a job", ".qx-held.dat", "a FIFO", true},
  };
  for (const NotAFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder, etc, runtime, side;
    folder.write("REPORT.PRN", "report");
    folder.write("elsewhere.dat", "REPORT.PRN\r\n6\r\n1\r\n");
    if (c.jobBeside) folder.write("qx.dat", "REPORT.PRN\r\n6\r\n1\r\n");
    const std::string lying = folder.file(c.lying);
    if (std::string(c.kind) == "a symbolic link") fs::create_symlink("elsewhere.dat", lying);
    if (std::string(c.kind) == "a FIFO") {
      ASSERT_EQ(::mkfifo(lying.c_str(), 0660), 0);
    }
    if (std::string(c.kind) == "a folder") fs::create_directory(lying);
    etc.write("watch.env", "QX_LPT1=file:" + side.file("printer.bin") + "\nQX_RETRY_PAUSE=3600\nQX_SETTLE_TIME=0\n");
    const fs::file_type type = fs::symlink_status(lying).type();

    ServiceRun run = runService(folder, etc, runtime);
    EXPECT_EQ(run.start.exitStatus, c.jobBeside ? 0 : 255) << run.start.out << run.start.err;
    EXPECT_EQ(run.start.out, "qx-watch: " + lying + " is " + c.kind + ", not a job file: it is not read, and is " +
                                 "moved aside as " + folder.file("qx-failed-1.dat") + "\n");
    EXPECT_EQ(fs::symlink_status(folder.file("qx-failed-1.dat")).type(), type) << "moved, not followed";
    EXPECT_FALSE(fs::exists(fs::symlink_status(lying)));
    EXPECT_EQ(folder.read("elsewhere.dat"), "REPORT.PRN\r\n6\r\n1\r\n") << "what a link named is untouched";
    EXPECT_EQ(side.read("printer.bin"), c.jobBeside ? std::optional<std::string>("\r\nreport" + std::string(194, '\0'))
                                                    : std::nullopt);
    EXPECT_FALSE(pauseNoted(runtime).has_value()) << "nothing is left to try again";
    ServiceRun again = runService(folder, etc, runtime);
    EXPECT_EQ(again.start.exitStatus, 1) << again.start.out;
    EXPECT_EQ(again.start.out, "");
  }
}

struct LockCase {
  LockKind kind;
  LockMode mode;
  bool waits;  // the start step waits until the lock is gone
};

// The start step meets the writer's lock as qx's own open of its job does (an open to take it): a writer's flock or
// POSIX record lock, and any flock, holds the job back without a failure; a reader's record lock does not. The job
// is taken the moment the lock is gone.
TEST_F(ServiceRunTest, AJobFileLockedByItsWriterWaitsForTheLockOfEitherKind) {
  const LockCase cases[] = {
      {LockKind::Flock, LockMode::Exclusive, true},
      {LockKind::Record, LockMode::Exclusive, true},
      {LockKind::Flock, LockMode::Shared, true},
      {LockKind::Record, LockMode::Shared, false},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(lockName(c.kind, c.mode));
    TempDir folder, etc, runtime;
    folder.write("qx.dat", "REPORT.PRN\r\n6\r\n1\r\n");
    etc.write("watch.env", "QX_RETRY_PAUSE=3600\nQX_SETTLE_TIME=0\n");
    const Env env = serviceEnvironment(folder, etc, runtime);
    {
      LockHolder writer(folder.file("qx.dat"), c.kind, c.mode);
      ASSERT_TRUE(writer.holding());
      ProgramRun held = runProgram({helper(), "start", folder.path()}, folder.path(), env, 3s);
      EXPECT_EQ(held.timedOut, c.waits) << held.out << held.err;
      EXPECT_EQ(contains(held.out, folder.file("qx.dat") + " is locked by another program; it is taken once it is "
                                                           "free"),
                c.waits)
          << held.out;
      EXPECT_EQ(held.exitStatus, c.waits ? -1 : 0);
    }
    ProgramRun freed = runProgram({helper(), "start", folder.path()}, folder.path(), env, 10s);
    EXPECT_EQ(freed.exitStatus, 0) << freed.out << freed.err;
    EXPECT_FALSE(pauseNoted(runtime).has_value()) << "a lock is no failure: no pause";
    EXPECT_EQ(folder.read("qx.dat"), "REPORT.PRN\r\n6\r\n1\r\n");
  }
}

struct SecondsCase {
  const char* pause;    // QX_RETRY_PAUSE
  long noted;           // the pause noted after a failed run, in seconds
  const char* problem;  // the start step's line about it, if any
};

// QX_RETRY_PAUSE and QX_SETTLE_TIME are read by the seconds rule of every time setting: fractions, the floor of
// the pause, a value of 20 digits as about 30 years, and a line for one that is no number.
TEST_F(ServiceRunTest, ThePauseAndTheSettleTimeAreSecondsAsEveryTimeSetting) {
  const SecondsCase cases[] = {
      {"0", 5, nullptr},
      {"7.5", 8, nullptr},
      {"99999999999999999999", 1'000'000'000, nullptr},
      {"soon", 60, "QX_RETRY_PAUSE=soon is not a number of seconds; 60 s is used"},
      {"\x1b]2;title\x07", 60, "QX_RETRY_PAUSE=?]2;title? is not a number of seconds; 60 s is used"},
  };
  for (const SecondsCase& c : cases) {
    SCOPED_TRACE(c.pause);
    TempDir folder, etc, runtime;
    folder.write("qx.dat", "REPORT.PRN\r\n6\r\n1\r\n");
    etc.write("watch.env", std::string("QX_SETTLE_TIME=0\nQX_RETRY_PAUSE=") + c.pause + "\n");
    Env env = serviceEnvironment(folder, etc, runtime);
    ProgramRun start = runProgram({helper(), "start", folder.path()}, folder.path(), env, 10s);
    EXPECT_EQ(start.exitStatus, 0);
    EXPECT_EQ(start.out, c.problem ? "qx-watch: " + std::string(c.problem) + "\n" : "");
    env["EXIT_CODE"] = "exited";
    env["EXIT_STATUS"] = "2";
    ProgramRun end = runProgram({helper(), "end", folder.path()}, folder.path(), env, 10s);
    EXPECT_TRUE(contains(end.out, "tried again in " + std::to_string(c.noted) + " s")) << end.out;
    const std::optional<long> pause = pauseNoted(runtime);
    ASSERT_TRUE(pause.has_value());
    EXPECT_GE(*pause, c.noted - 1);
    EXPECT_LE(*pause, c.noted);
  }
  // A settle time of 20 digits waits for ever, and one that is no number is the default with a line.
  TempDir folder, etc, runtime;
  folder.write("qx.dat", "REPORT.PRN\r\n6\r\n1\r\n");
  etc.write("watch.env", "QX_SETTLE_TIME=99999999999999999999\n");
  ProgramRun forEver = runProgram({helper(), "start", folder.path()}, folder.path(),
                                  serviceEnvironment(folder, etc, runtime), 3s);
  EXPECT_TRUE(forEver.timedOut) << forEver.out << forEver.err;
  EXPECT_EQ(forEver.err, "");
  etc.write("watch.env", "QX_SETTLE_TIME=2,5\n");
  ProgramRun fallback = runProgram({helper(), "start", folder.path()}, folder.path(),
                                   serviceEnvironment(folder, etc, runtime), 10s);
  EXPECT_EQ(fallback.exitStatus, 0);
  EXPECT_EQ(fallback.out, "qx-watch: QX_SETTLE_TIME=2,5 is not a number of seconds; 2 s is used\n");
}

// Run by hand, the helper keeps its notes in the service's runtime folder or nowhere, and takes any folder name.
TEST_F(ServiceRunTest, TheHelperRunByHandIsSafe) {
  TempDir parent, runtime, decoy;
  {
    SCOPED_TRACE("no runtime folder");
    parent.write("qx.dat", "REPORT.PRN\r\n");
    for (const char* runtimeFolder : {"", "relative", "/nonexistent/qx"}) {
      Env env = {{"PATH", "/usr/bin:/bin"}, {"TMPDIR", decoy.path()}, {"QX_SETTLE_TIME", "0"}};
      if (*runtimeFolder != '\0') env["RUNTIME_DIRECTORY"] = runtimeFolder;
      for (const char* step : {"start", "end"}) {
        ProgramRun r = runProgram({helper(), step, parent.path()}, parent.path(), env, 10s);
        EXPECT_EQ(r.exitStatus, 255) << step << " " << runtimeFolder;
        EXPECT_TRUE(contains(r.err, "RUNTIME_DIRECTORY")) << r.err;
      }
    }
    EXPECT_TRUE(fs::is_empty(decoy.path()));
  }
  {
    SCOPED_TRACE("a folder named like an option");
    fs::create_directory(parent.file("-L"));
    const std::string job = "REPORT.PRN\r\n";
    parent.write("-L/qx.dat", job);
    Env env = {{"PATH", "/usr/bin:/bin"}, {"RUNTIME_DIRECTORY", runtime.path()}, {"QX_SETTLE_TIME", "0"},
               {"HOME", decoy.path()}};
    ASSERT_EQ(runProgram({helper(), "start", "-L"}, parent.path(), env, 30s).exitStatus, 0);
    env["EXIT_CODE"] = "exited";
    env["EXIT_STATUS"] = "1";
    ProgramRun end = runProgram({helper(), "end", "-L"}, parent.path(), env, 10s);
    EXPECT_EQ(end.exitStatus, 0) << end.err;
    EXPECT_TRUE(contains(end.out, "the job in -L stays and is tried again")) << end.out;
    EXPECT_EQ(parent.read("-L/qx.dat"), job);
    EXPECT_TRUE(pauseNoted(runtime).has_value());
    EXPECT_TRUE(fs::is_empty(decoy.path()));
  }
}

}  // namespace
}  // namespace qx::testing
