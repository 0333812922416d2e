// Starting a real interpreter: what it receives, how start failures come back, and the terminal around it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process/posix_processes.h"
#include "support/fakes.h"

namespace qx::platform {
namespace {

namespace fs = std::filesystem;

class ProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qxprocXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string script(const std::string& name, const std::string& body, fs::perms perms = fs::perms::owner_all) {
    std::string file = path(name);
    std::ofstream(file) << "#!/bin/sh\n" << body;
    fs::permissions(file, perms);
    return file;
  }

  static std::string slurp(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
  testing::FakeTerminal terminal_;
  PosixProcesses processes_{terminal_};
};

TEST_F(ProcessesTest, InterpreterGetsOneArgumentTheEnvironmentAndIsWaitedFor) {
  // The sleep makes a missing wait show: the record would not be complete yet when run() returns.
  std::string record = path("record.txt");
  std::string comspec = script("comspec.sh",
                               "sleep 0.3\n"
                               "{ echo \"argc=$#\"; echo \"arg1=$1\"; echo \"mark=$QX_PROCESS_MARK\"; echo end; } >'" +
                                   record + "'\nexit 3\n");
  ASSERT_EQ(setenv("QX_PROCESS_MARK", "blau 42", 1), 0);

  const RunOutcome result = processes_.run(comspec, "/C dir *.prn >qx.dat");
  unsetenv("QX_PROCESS_MARK");

  EXPECT_EQ(result.failure, StartFailure::None);  // exit status 3 is no failure
  EXPECT_EQ(result.words, "");
  EXPECT_EQ(slurp(record), "argc=1\narg1=/C dir *.prn >qx.dat\nmark=blau 42\nend\n");
  EXPECT_EQ(terminal_.suspends, 1);
  EXPECT_EQ(terminal_.resumes, 1);
}

TEST_F(ProcessesTest, EmptyCommandLineIsStillOneArgument) {
  std::string record = path("record.txt");
  std::string comspec = script("comspec.sh", "echo \"argc=$# [$1]\" >'" + record + "'\n");
  EXPECT_EQ(processes_.run(comspec, "").failure, StartFailure::None);
  EXPECT_EQ(slurp(record), "argc=1 []\n");
}

TEST_F(ProcessesTest, ProgramsThatCannotStartAreNotStartableAndTheTerminalComesBack) {
  std::string notExecutable = script("plain.sh", "exit 0\n", fs::perms::owner_read | fs::perms::owner_write);
  std::string noFormat = path("garbage");
  std::ofstream(noFormat) << "\x01\x02 not a program\n";
  fs::permissions(noFormat, fs::perms::owner_all);

  for (const std::string& program : {path("missing"), notExecutable, noFormat, dir_}) {
    SCOPED_TRACE(program);
    int before = terminal_.resumes;
    const RunOutcome outcome = processes_.run(program, "/C dir");
    EXPECT_EQ(outcome.failure, StartFailure::NotStartable);
    // The line names the interpreter and the host's reason.
    EXPECT_EQ(outcome.words.rfind("command interpreter " + program + ": ", 0), 0u) << outcome.words;
    EXPECT_GT(outcome.words.size(), ("command interpreter " + program + ": ").size()) << outcome.words;
    EXPECT_EQ(terminal_.resumes, before + 1);
    EXPECT_EQ(terminal_.suspends, terminal_.resumes);
  }
}

// Bits of the SigIgn mask in /proc/PID/status: signal n is bit n-1.
bool ignores(const std::string& sigIgnHex, int signal) {
  unsigned long long mask = std::stoull(sigIgnHex, nullptr, 16);
  return (mask >> (signal - 1)) & 1ULL;
}

TEST_F(ProcessesTest, ChildStartsWithDefaultSignalsAndOursComeBack) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldPipe {};
  sigaction(SIGPIPE, &ignore, &oldPipe);
  struct sigaction marker {};
  marker.sa_handler = [](int) {};
  struct sigaction oldInt {};
  sigaction(SIGINT, &marker, &oldInt);

  std::string record = path("sigign.txt");
  std::string comspec = script("comspec.sh", "grep SigIgn /proc/$$/status | cut -f2 >'" + record + "'\n");
  EXPECT_EQ(processes_.run(comspec, "/C").failure, StartFailure::None);

  struct sigaction afterInt {};
  sigaction(SIGINT, nullptr, &afterInt);
  struct sigaction afterPipe {};
  sigaction(SIGPIPE, &oldPipe, &afterPipe);
  sigaction(SIGINT, &oldInt, nullptr);

  std::string sigIgn = slurp(record);
  ASSERT_FALSE(sigIgn.empty());
  EXPECT_FALSE(ignores(sigIgn, SIGINT)) << sigIgn;
  EXPECT_FALSE(ignores(sigIgn, SIGQUIT)) << sigIgn;
  EXPECT_FALSE(ignores(sigIgn, SIGPIPE)) << sigIgn;
  EXPECT_EQ(afterInt.sa_handler, marker.sa_handler);  // ignored only for the time the child ran
  EXPECT_EQ(afterPipe.sa_handler, SIG_IGN);
}

TEST_F(ProcessesTest, EnvironmentAndDefaultInterpreter) {
  ASSERT_EQ(setenv("QX_PROCESS_MARK", "x=1", 1), 0);
  EXPECT_EQ(processes_.environment("QX_PROCESS_MARK"), "x=1");
  unsetenv("QX_PROCESS_MARK");
  EXPECT_EQ(processes_.environment("QX_PROCESS_MARK"), std::nullopt);

  // This test program lies in the build folder, beside the built qxcmd.
  fs::path expected = fs::canonical(QX_BINARY_DIR) / "qxcmd";
  EXPECT_EQ(processes_.defaultInterpreter(), expected.string());
}

}  // namespace
}  // namespace qx::platform
