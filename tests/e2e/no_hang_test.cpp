// Nothing hangs and nothing is left behind: files that never end, signals during every wait, closed or broken
// standard streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/folder_snapshot.h"
#include "support/silent_resolver.h"
#include "support/signal_process.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kFarewell = "Bis zum n\xc3\xa4" "chsten Mal ...";
const std::string kSelectionScreen = "Abbrechen mit E";

std::string job(const std::string& name) { return name + "\r\n5\r\n1\r\n"; }
std::string unknownError(const std::string& numbers) { return " Unbekannter Fehler Nr.  " + numbers; }

// Far more bytes than any run reads before the test ends it, and nothing on the disk: a hole.
constexpr off_t kEndless = off_t{64} << 30;

void makeEndless(const std::string& path) {
  std::ofstream(path).close();
  ASSERT_EQ(::truncate(path.c_str(), kEndless), 0) << path;
}

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

pid_t pidIn(const TempDir& dir, const std::string& name) {
  const auto text = dir.read(name);
  return text && !text->empty() ? static_cast<pid_t>(std::stol(*text)) : 0;
}

TEST(NoHang, WhatIsNoRegularFileIsRefusedOnEveryRoute) {
  struct Entry {
    std::string label;
    void (*make)(const std::string& path);
  };
  const Entry entries[] = {
      {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }},
  };
  for (const Entry& e : entries) {
    // The file to print, from a job file and typed at the questions.
    for (bool typed : {false, true}) {
      const std::string label = e.label + (typed ? ", typed" : ", in a job file");
      TempDir folder, out;
      e.make(folder.file("ODD.PRN"));
      if (!typed) folder.write("qx.dat", job("ODD.PRN"));
      const FolderSnapshot before = snapshotOf(folder.path());
      RunResult r = runQx(folder.path(), {{"QX_LPT1", "file:" + out.file("out.bin")}}, typed ? "odd.prn\r1\r" : "");
      EXPECT_FALSE(r.timedOut) << label;
      ASSERT_TRUE(r.screen.ok) << label;
      EXPECT_EQ(out.read("out.bin"), "\r\n") << label << ": only the printer test";
      if (typed) {
        EXPECT_EQ(r.exitStatus, 0) << label;
        EXPECT_NE(joined(r.screen.rows).find(kSelectionScreen), std::string::npos) << label << ": a fresh listing";
        EXPECT_EQ(snapshotOf(folder.path()), before) << label;
      } else {
        EXPECT_EQ(r.exitStatus, 1) << label;
        EXPECT_EQ(r.screen.trimmedRow(1), unknownError("75 / 50")) << label;
        EXPECT_EQ(snapshotOf(folder.path()), before) << label << ": nothing of the job went, it is kept";
      }
    }
    // qx.dat itself: no job file, and the listing pass stops before the interpreter, leaving it alone.
    TempDir folder, out, side;
    e.make(folder.file("qx.dat"));
    const FolderSnapshot before = snapshotOf(folder.path());
    RunResult r = runQx(folder.path(), {{"QX_LPT1", "file:" + out.file("out.bin")},
                                        {"COMSPEC", "/bin/sh"},
                                        {"QX_DEBUG_LOG", side.file("debug.log")}});
    EXPECT_FALSE(r.timedOut) << e.label;
    EXPECT_EQ(r.exitStatus, 1) << e.label;
    EXPECT_EQ(r.screen.trimmedRow(1), unknownError("75 / 6")) << e.label;
    EXPECT_EQ(snapshotOf(folder.path()), before) << e.label;
    EXPECT_EQ(side.read("debug.log").value_or("").find("started /bin/sh"), std::string::npos)
        << e.label << ": the interpreter never ran";
  }
}

// A file with no end in sight: the reading loops end with the signal, by the program's own way out.
TEST(NoHang, TerminatingSignalsEndTheLoopsOverFiles) {
  struct Loop {
    std::string label, endless, keys;
  };
  const Loop loops[] = {
      {"reading the job file's first item", "qx.dat", ""},
      {"measuring the file typed", "BIG.PRN", "big.prn\r1\r"},
  };
  for (const Loop& loop : loops) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
      const std::string label = loop.label + ", signal " + std::to_string(signal);
      TempDir folder, side;
      makeEndless(folder.file(loop.endless));
      side.write("keys", loop.keys);
      // The keys come through descriptor 3: an asynchronous command's own standard input is /dev/null.
      const std::string command = "exec 3<" + quoted(side.file("keys")) + "; " + quoted(qxBinary()) +
                                  " <&3 3<&- & p=$!; sleep 1; kill -" + std::to_string(signal) + " $p; wait $p";
      ProgramRun r = runProgram({"/bin/sh", "-c", command}, folder.path(),
                                cleanEnvironment({{"QX_LPT1", "file:" + side.file("out.bin")},
                                                  {"QX_SCREEN_DUMP", side.file("screen.txt")}}),
                                30s);
      EXPECT_FALSE(r.timedOut) << label;
      EXPECT_EQ(r.exitStatus, 128 + signal) << label;
      EXPECT_TRUE(ScreenDump::load(side.file("screen.txt")).ok) << label << ": ended through the program's end";
    }
  }
}

TEST(NoHang, TheTerminalComesBackAfterASignalInTheMeasuringLoop) {
  TempDir folder, side;
  makeEndless(folder.file("BIG.PRN"));
  Tmux t(folder.path(), {{"QX_LPT1", "file:" + side.file("out.bin")}}, quoted(qxBinary()));
  ASSERT_TRUE(t.waitFor("Abbrechen mit E", 10s)) << joined(t.screen());
  t.type("big.prn");
  t.keys({"Enter"});
  t.type("1");
  t.keys({"Enter"});
  ASSERT_GT(t.pid(), 0);
  std::this_thread::sleep_for(1s);  // inside the loop by now; a signal any earlier must end the run the same way
  signalProcess(t.pid(), SIGTERM);
  EXPECT_EQ(t.waitExit(10s), 128 + SIGTERM);
  EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
}

// An interpreter that never ends is given up at the wait limit, or ended by a terminating signal that reaches us.
TEST(NoHang, AnInterpreterThatNeverEnds) {
  struct Case {
    std::string label, body;
  };
  const Case cases[] = {
      {"ends at SIGTERM", "echo $$ > \"$SIDE/pid\"; echo partial > qx.dat; exec sleep 1000"},
      {"ignores SIGTERM", "trap '' TERM; echo $$ > \"$SIDE/pid\"; echo partial > qx.dat; while :; do sleep 1; done"},
      // Its child writes the listing once the interpreter has been given up: it must go with it.
      {"leaves a child that writes later",
       "(sleep 1.5; echo late > qx.dat) & echo $! > \"$SIDE/child\"; echo $$ > \"$SIDE/pid\"; exec sleep 1000"},
  };
  for (const Case& c : cases) {
    for (int signal : {0, SIGTERM, SIGHUP}) {
      const std::string label = c.label + (signal ? ", signal " + std::to_string(signal) : ", wait limit");
      TempDir folder, side;
      folder.write("DOC.PRN", "hello");
      side.write("never.sh", "#!/bin/sh\n" + c.body + "\n");
      ::chmod(side.file("never.sh").c_str(), 0755);
      const FolderSnapshot before = snapshotOf(folder.path());
      Env env = {{"QX_LPT1", "file:" + side.file("out.bin")}, {"QX_SCREEN_DUMP", side.file("screen.txt")},
                 {"COMSPEC", side.file("never.sh")}, {"SIDE", side.path()}};
      std::string command = quoted(qxBinary()) + " </dev/null";
      if (signal == 0) {
        env["QX_COMMAND_TIMEOUT"] = "1";
      } else {
        // The signal goes once the interpreter is known to run.
        command += " & p=$!; while [ ! -s " + quoted(side.file("pid")) + " ]; do sleep 0.05; done; kill -" +
                   std::to_string(signal) + " $p; wait $p";
      }
      ProgramRun r = runProgram({"/bin/sh", "-c", command}, folder.path(), cleanEnvironment(env), 30s);
      EXPECT_FALSE(r.timedOut) << label;
      const ScreenDump screen = ScreenDump::load(side.file("screen.txt"));
      ASSERT_TRUE(screen.ok) << label;
      if (signal == 0) {
        EXPECT_EQ(r.exitStatus, 1) << label;
        EXPECT_EQ(screen.trimmedRow(1), unknownError("53 / 6")) << label;
      } else {
        EXPECT_EQ(r.exitStatus, 128 + signal) << label;
      }
      const pid_t interpreter = pidIn(side, "pid");
      ASSERT_GT(interpreter, 0) << label;
      EXPECT_TRUE(processGone(interpreter)) << label << ": the interpreter was ended";
      if (const pid_t child = pidIn(side, "child"); child > 0) {
        // Reaped by whoever inherited it, which may take a moment; then past the time it would have written.
        for (int i = 0; i < 100 && !processGone(child); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(processGone(child)) << label << ": the interpreter's child was ended with it";
        std::this_thread::sleep_for(1500ms);
      }
      EXPECT_EQ(snapshotOf(folder.path()), before) << label << ": its part of a listing is gone";
    }
  }
}

TEST(NoHang, AtTheTerminalCtrlCEndsTheInterpreterAloneForItHasTheForeground) {
  TempDir folder, side;
  side.write("never.sh", "#!/bin/sh\nps -o pgid= -o tpgid= -p $$ > \"$SIDE/groups\"; echo $$ > \"$SIDE/pid\"\n"
                         "exec sleep 1000\n");
  ::chmod(side.file("never.sh").c_str(), 0755);
  Tmux t(folder.path(),
         {{"QX_LPT1", "file:" + side.file("out.bin")}, {"COMSPEC", side.file("never.sh")}, {"SIDE", side.path()}},
         quoted(qxBinary()));
  pid_t interpreter = 0;
  for (int i = 0; i < 400 && (interpreter = pidIn(side, "pid")) == 0; ++i) std::this_thread::sleep_for(25ms);
  ASSERT_GT(interpreter, 0);
  std::istringstream groups(side.read("groups").value_or(""));
  long group = 0, foreground = -1;
  groups >> group >> foreground;
  EXPECT_EQ(group, foreground) << "the interpreter's group has the terminal";
  EXPECT_NE(group, ::getpgid(t.pid())) << "a group of its own";
  t.keys({"C-c"});
  for (int i = 0; i < 200 && !processGone(interpreter); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_TRUE(processGone(interpreter)) << "Ctrl+C reached the interpreter";
  EXPECT_FALSE(processGone(t.pid())) << "and not qx, which goes on";
}

// Runs qx with standard output a pipe whose reader is gone before it starts; its exit status, -1 when it had to be
// killed after 30 seconds.
int exitWithBrokenPipe(const std::string& folder, const Env& env) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return -1;
  ::close(pipeEnds[0]);
  std::vector<std::string> variables;
  for (const auto& [name, value] : cleanEnvironment(env)) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string program = qxBinary();
  char* argv[] = {program.data(), nullptr};
  const pid_t child = ::fork();
  if (child == 0) {
    const int none = ::open("/dev/null", O_RDONLY);
    if (none < 0 || ::dup2(none, 0) < 0 || ::dup2(pipeEnds[1], 1) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  if (child < 0) return -1;
  int status = 0;
  for (int i = 0; i < 3000; ++i) {
    if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(10ms);
  }
  signalProcess(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return -1;
}

TEST(NoHang, ClosedOrBrokenStandardStreams) {
  struct Case {
    std::string label, jobFile, redirection;  // redirection empty: a pipe without a reader
    int exitStatus;
    std::string row1;
  };
  const Case cases[] = {
      // The first question reads the end of the input instead of the program's own descriptors.
      {"input closed", "", "<&-", 0, ""},
      {"input closed, job file", job("DOC.PRN"), "<&-", 0, kFarewell},
      {"output closed", job("DOC.PRN"), "</dev/null >&-", 74, kFarewell},
      {"output and error closed", job("DOC.PRN"), "</dev/null >&- 2>&-", 74, kFarewell},
      {"output full", job("DOC.PRN"), "</dev/null >/dev/full", 74, kFarewell},
      {"output without a reader", job("DOC.PRN"), "", 74, kFarewell},
      {"error closed", job("DOC.PRN"), "</dev/null 2>&-", 0, kFarewell},
      // A failure says more than the lost screen.
      {"output full after an error", job("NONE.PRN"), "</dev/null >/dev/full", 1, unknownError("53 / 50")},
  };
  for (const Case& c : cases) {
    TempDir folder, side;
    folder.write("DOC.PRN", "hello");
    if (!c.jobFile.empty()) folder.write("qx.dat", c.jobFile);
    const Env env = {{"QX_LPT1", "file:" + side.file("out.bin")}, {"QX_SCREEN_DUMP", side.file("screen.txt")}};
    int exitStatus = -1;
    if (c.redirection.empty()) {
      exitStatus = exitWithBrokenPipe(folder.path(), env);
    } else {
      ProgramRun r = runProgram({"/bin/sh", "-c", quoted(qxBinary()) + " " + c.redirection}, folder.path(),
                                cleanEnvironment(env), 30s);
      EXPECT_FALSE(r.timedOut) << c.label;
      exitStatus = r.exitStatus;
    }
    EXPECT_EQ(exitStatus, c.exitStatus) << c.label;
    const ScreenDump screen = ScreenDump::load(side.file("screen.txt"));
    ASSERT_TRUE(screen.ok) << c.label;
    if (c.row1.empty()) {
      EXPECT_NE(joined(screen.rows).find(kSelectionScreen), std::string::npos) << c.label;
    } else {
      EXPECT_EQ(screen.trimmedRow(1), c.row1) << c.label;
    }
  }
}

// qx in the silent resolver's mount namespace, without a terminal; gives its process id (the shell and unshare
// before it exec it); its standard error goes to errPath, the final screen to /dev/null.
pid_t startWithResolver(const SilentResolver& resolver, const std::string& folder, const Env& env,
                        const std::string& errPath) {
  // exec all the way down, so that the process signalled is qx itself.
  const std::string command = "exec " + resolver.wrap(quoted(qxBinary()) + " 2>" + quoted(errPath));
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  char shell[] = "/bin/sh", option[] = "-c";
  char* argv[] = {shell, option, const_cast<char*>(command.c_str()), nullptr};
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Only async-signal-safe calls from here on.
  const int none = ::open("/dev/null", O_RDWR);
  if (none < 0 || ::dup2(none, 0) < 0 || ::dup2(none, 1) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(120);
  ::execve(argv[0], argv, envp.data());
  ::_exit(121);
}

// The exit status once the child ends within the bound; -1 when it did not (it is killed then), and below -1 when
// a signal killed it instead of the program ending on its own.
int exitWithin(pid_t pid, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1 - WTERMSIG(status);
    std::this_thread::sleep_for(10ms);
  }
  signalProcess(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// A network printer whose name the resolver never answers for: the look-up is a wait like any other, ended by
// the no-progress timeout (the printer message) or at once by a terminating signal (128 + N), not after the
// resolver's own timeouts.
TEST(NoHang, ASilentNameServerEndsAtTheTimeoutOrAtASignal) {
  if (const std::string missing = SilentResolver::missing(); !missing.empty()) GTEST_SKIP() << missing;
  SilentResolver resolver;
  ASSERT_TRUE(resolver.ready()) << "no loopback address for the silent name server";
  struct Case {
    std::string label;
    int signal;  // 0: none, the timeout ends the run
  };
  const Case cases[] = {{"the timeout", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir folder, side;
    folder.write("DOC.PRN", "abc");
    folder.write("qx.dat", job("DOC.PRN"));
    const std::string target = "socket://" + kUnansweredHost + ":9100";
    const pid_t pid = startWithResolver(resolver, folder.path(),
                                        {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                                         {"QX_LPT1", target},
                                         {"QX_LPT1_TIMEOUT", c.signal == 0 ? "1" : "60"},
                                         {"QX_SCREEN_DUMP", side.file("screen")},
                                         {"QX_DEBUG_LOG", side.file("log")}},
                                        side.file("err"));
    ASSERT_GT(pid, 0);
    if (c.signal != 0) {
      // The look-up has begun: the program waits for the name.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (side.read("log").value_or("").find("opening socket") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
      }
      signalProcess(pid, c.signal);
    }
    // The resolver alone would wait its 10 s a try, three tries a question.
    const int status = exitWithin(pid, 15s);
    const std::string err = side.read("err").value_or("");
    if (c.signal == 0) {
      EXPECT_EQ(status, 2) << err;
      EXPECT_EQ(err, "qx: printer " + target + ": no answer for the name " + kUnansweredHost + " within 1 s\n");
      EXPECT_EQ(ScreenDump::load(side.file("screen")).trimmedRow(1),
                "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob");
    } else {
      EXPECT_EQ(status, 128 + c.signal) << err;
      EXPECT_EQ(err.find("Druckerfehler"), std::string::npos) << err;
    }
    EXPECT_EQ(folder.read("qx.dat"), job("DOC.PRN")) << "the job stays";
  }
}

}  // namespace
}  // namespace qx::testing
