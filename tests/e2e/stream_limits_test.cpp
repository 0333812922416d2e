// The end of a headless run when its readers take nothing: a full standard output and a FIFO as QX_SCREEN_DUMP
// end the run within the no-progress timeout (74, or the status it had) or at once at SIGTERM (143), never hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/route_checks.h"
#include "support/signal_process.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pipe whose reader never reads, filled up: the next write to it waits.
struct FullPipe {
  int ends[2] = {-1, -1};
  FullPipe() {
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int flags = ::fcntl(ends[1], F_GETFL);
    ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(ends[1], block.data(), block.size()) > 0) {
    }
    ::fcntl(ends[1], F_SETFL, flags);  // qx gets it blocking, as a shell gives it
  }
  ~FullPipe() {
    for (int fd : ends)
      if (fd >= 0) ::close(fd);
  }
};

// A run of the built qx (a job run, or with `arguments`) with standard output on `out`; the exit status once it
// ends, -1 when it had to be killed at the test's own bound.
class BlockedRun {
 public:
  BlockedRun(const std::string& folder, const Env& env, int out, std::vector<std::string> arguments = {}) {
    std::vector<std::string> variables;
    for (const auto& [k, v] : cleanEnvironment(env)) variables.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    arguments.insert(arguments.begin(), qxBinary());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int none = ::open("/dev/null", O_RDWR);
      if (none < 0 || ::dup2(none, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(none, 2) < 0 || ::chdir(folder.c_str()) != 0)
        ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~BlockedRun() {
    if (pid_ > 0 && !ended_) {
      signalProcess(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int pid() const { return pid_; }
  int waitExit(std::chrono::seconds bound = 30s) {
    const auto deadline = Clock::now() + bound;
    int status = 0;
    while (Clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// A printed job, its held file gone: what remains of the run is its end, the final screen and the dump.
struct PrintedJob {
  TempDir folder, side;
  PrintedJob() {
    folder.write("DOC.PRN", "document\r\n");
    folder.write("qx.dat", "DOC.PRN\r\n10\r\n1\r\n");
  }
  Env env(const std::string& timeout, const std::string& dump) const {
    return {{"QX_LPT1", "file:" + side.file("printer.bin")}, {"QX_LPT1_TIMEOUT", timeout}, {"QX_SCREEN_DUMP", dump}};
  }
  bool printed() const {
    return side.read("printer.bin") == "\r\n" + printedCopies("document\r\n", 1) && !folder.exists("qx.dat") &&
           !folder.exists(".qx-held.dat");
  }
  bool waitPrinted() const {
    for (auto deadline = Clock::now() + 20s; Clock::now() < deadline; std::this_thread::sleep_for(10ms))
      if (printed()) return true;
    return false;
  }
};

TEST(StreamLimits, AFullStandardOutputEndsTheRunAtTheTimeoutOrAtSigterm) {
  {
    PrintedJob job;
    FullPipe pipe;
    BlockedRun run(job.folder.path(), job.env("2", job.side.file("screen.txt")), pipe.ends[1]);
    // The screen could not be given to anyone: 74, after the timeout, with the job printed and the dump written.
    EXPECT_EQ(run.waitExit(), 74);
    EXPECT_TRUE(job.printed());
    EXPECT_TRUE(job.side.exists("screen.txt"));
  }
  {
    PrintedJob job;
    FullPipe pipe;
    // No timeout: only the signal ends the wait.
    BlockedRun run(job.folder.path(), job.env("0", job.side.file("screen.txt")), pipe.ends[1]);
    ASSERT_TRUE(job.waitPrinted());
    signalProcess(run.pid(), SIGTERM);
    EXPECT_EQ(run.waitExit(), 143);
  }
}

// The help and the version wait for a reader that takes nothing as long as QX_LPT1_TIMEOUT says, not 45 s.
TEST(StreamLimits, TheHelpAndTheVersionToAFullStandardOutputEndAtTheTimeout) {
  for (const char* argument : {"--help", "--version"}) {
    TempDir folder;
    FullPipe pipe;
    const auto start = Clock::now();
    BlockedRun run(folder.path(), {{"QX_LPT1_TIMEOUT", "1"}}, pipe.ends[1], {argument});
    EXPECT_EQ(run.waitExit(), 74) << argument;
    EXPECT_LT(Clock::now() - start, 20s) << argument;
  }
}

TEST(StreamLimits, AFifoAsTheScreenDumpNeverHoldsTheEnd) {
  // Nobody reads: the dump is not written, the run ends as it would have.
  {
    PrintedJob job;
    const std::string fifo = job.side.file("dump.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string screen = job.side.file("stdout.txt");
    const int out = ::open(screen.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    BlockedRun run(job.folder.path(), job.env("0", fifo), out);
    ::close(out);
    EXPECT_EQ(run.waitExit(), 0);
    EXPECT_NE(job.side.read("stdout.txt").value_or("").find("Bis zum n"), std::string::npos);
  }
  // A reader that opened it and reads nothing, with room for less than the dump: the timeout, else SIGTERM.
  for (const char* timeout : {"2", "0"}) {
    PrintedJob job;
    const std::string fifo = job.side.file("dump.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    BlockedRun run(job.folder.path(), job.env(timeout, fifo), out);
    ::close(out);
    if (std::string(timeout) == "2") {
      EXPECT_EQ(run.waitExit(), 0);  // the screen reached standard output; only the dump is short
    } else {
      ASSERT_TRUE(job.waitPrinted());
      signalProcess(run.pid(), SIGTERM);
      EXPECT_EQ(run.waitExit(), 143);
    }
    ::close(reader);
  }
}

}  // namespace
}  // namespace qx::testing
