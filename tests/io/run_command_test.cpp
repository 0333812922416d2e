// Running a command through the interpreter: the length limit, the command line and the start failures.
#include "io/run_command.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "io_fixture.h"
#include "platform/process/posix_processes.h"

namespace qx::testing {
namespace {

using io::ErrorNumber;

TEST(RunCommand, CommandLineAndInterpreter) {
  FakeProcesses processes;
  EXPECT_TRUE(io::runCommand("dir *.prn >qx.dat", processes).complete);
  EXPECT_TRUE(io::runCommand("", processes).complete);
  processes.env["COMSPEC"] = "C:\\DOS\\COMMAND.COM";
  EXPECT_TRUE(io::runCommand(std::string(124, 'x'), processes).complete);
  ASSERT_EQ(processes.calls.size(), 3u);
  EXPECT_EQ(processes.calls[0].program, "/opt/qx/qxcmd");
  EXPECT_EQ(processes.calls[0].commandLine, "/C dir *.prn >qx.dat");
  EXPECT_EQ(processes.calls[1].commandLine, "");
  EXPECT_EQ(processes.calls[2].program, "C:\\DOS\\COMMAND.COM");
  EXPECT_EQ(processes.calls[2].commandLine, "/C " + std::string(124, 'x'));
}

TEST(RunCommand, Failures) {
  FakeProcesses processes;
  EXPECT_EQ(raisedBy([&] { (void)io::runCommand(std::string(125, 'x'), processes); }), ErrorNumber::IllegalFunctionCall);
  EXPECT_TRUE(processes.calls.empty());

  processes.env["COMSPEC"] = "/nowhere/command";
  // The interpreter's words go with the number.
  const std::string said = "command interpreter /nowhere/command: failed";
  processes.failure = platform::StartFailure::NotStartable;
  const std::optional<RaisedError> notStarted = raisedErrorBy([&] { (void)io::runCommand("dir", processes); });
  ASSERT_TRUE(notStarted);
  EXPECT_EQ(notStarted->number, ErrorNumber::IllegalFunctionCall);
  EXPECT_EQ(notStarted->words, said);
  processes.failure = platform::StartFailure::NotEnoughMemory;
  const std::optional<RaisedError> noMemory = raisedErrorBy([&] { (void)io::runCommand("dir", processes); });
  ASSERT_TRUE(noMemory);
  EXPECT_EQ(noMemory->number, ErrorNumber::OutOfMemory);
  EXPECT_EQ(noMemory->words, said);
  processes.failure = platform::StartFailure::TimedOut;  // given up at the wait limit: no error of its own
  const io::CommandEnd timedOut = io::runCommand("dir", processes);
  EXPECT_FALSE(timedOut.complete);
  EXPECT_EQ(timedOut.words, said);
  ASSERT_EQ(processes.calls.size(), 3u);
  EXPECT_EQ(processes.calls[0].program, "/nowhere/command");
}

// Sets COMSPEC for the time of a test and puts back what was there.
class Comspec {
 public:
  explicit Comspec(const std::string& value) {
    if (const char* old = std::getenv("COMSPEC")) saved_ = old;
    ::setenv("COMSPEC", value.c_str(), 1);
  }
  ~Comspec() {
    if (saved_)
      ::setenv("COMSPEC", saved_->c_str(), 1);
    else
      ::unsetenv("COMSPEC");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(RunCommand, RealInterpreterThatIsMissingOrFails) {
  FakeTerminal terminal;
  platform::PosixProcesses processes(terminal);
  {
    Comspec missing("/nonexistent/qx-no-such-interpreter");
    EXPECT_EQ(raisedBy([&] { (void)io::runCommand("dir *.prn >qx.dat", processes); }), ErrorNumber::IllegalFunctionCall);
  }
  {
    // The shell cannot run "/C exit 3" as a script and ends with a failing status, which is no error here.
    Comspec failing("/bin/sh");
    EXPECT_EQ(raisedBy([&] { (void)io::runCommand("exit 3", processes); }), none());
  }
}

}  // namespace
}  // namespace qx::testing
