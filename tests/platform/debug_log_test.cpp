// The diagnostics log on real files: appending whole lines, keeping errno, and never blocking or failing.
#include "platform/base/debug_log.h"
#include "platform/base/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/signal_process.h"

namespace qx::platform {
namespace {

// Tests the log and the output file opener on real files, links, FIFOs and devices inside a
// temporary folder that is removed when the test ends. Cases that could block, or that close a
// standard stream, run in a forked child, which reports its finding as an exit status and is
// killed after a time limit. What was written is then checked by reading the files back.
struct Folder {
  std::string path;
  Folder() {
    // mkdtemp overwrites the six X in place, so this has to be a writable array.
    char pattern[] = "/tmp/qxlogXXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~Folder() {
    // With an error code remove_all reports a failure instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// Runs body in a child process and gives its exit status, or -1 when it had not ended within a few seconds.
int inChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  // _exit skips the exit handlers and buffered output that the child inherited from the test
  // program.
  if (pid == 0) ::_exit(body());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  // waitpid gives 0 while the child still runs, so this polls every 5 ms for up to 5 seconds.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      // After the kill the child is waited for, so that no zombie remains.
      qx::testing::signalProcess(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child ended by a signal also gives -1, which no case expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DebugLogFile, AppendsOneStampedLinePerCallAndKeepsErrno) {
  Folder f;
  {
    // The temporary stream closes at the end of the statement, so the old line is in the file
    // before the log opens it.
    std::ofstream(f.file("log")) << "from before\n";
  }
  {
    DebugLog log(f.file("log").c_str());
    ASSERT_TRUE(log.on());
    // Ordinary file calls do not set this value, so finding it afterwards shows that errno was put
    // back.
    errno = EL3HLT;
    log.write("printer", "opened file /tmp/x");
    // Both line breaks must become spaces, giving "two lines ", or one call would fill more than
    // one line.
    log.write("keys", "two\nlines\r");
    EXPECT_EQ(errno, EL3HLT);
  }
  std::istringstream in(f.read("log"));
  std::string first, second, third, rest;
  std::getline(in, first);
  std::getline(in, second);
  std::getline(in, third);
  // A fourth line would mean that an entry was split.
  EXPECT_FALSE(std::getline(in, rest)) << rest;
  EXPECT_EQ(first, "from before");
  const std::string pid = std::to_string(::getpid());
  EXPECT_TRUE(std::regex_match(second, std::regex("[0-9]+\\.[0-9]{6} " + pid + " printer: opened file /tmp/x")))
      << second;
  EXPECT_TRUE(std::regex_match(third, std::regex("[0-9]+\\.[0-9]{6} " + pid + " keys: two lines "))) << third;
}

TEST(DebugLogFile, ALogThatCannotBeWrittenIsOffOrSilent) {
  Folder f;
  ASSERT_EQ(::mkfifo(f.file("fifo").c_str(), 0600), 0);
  struct Case {
    std::string what, path;
    bool on;
  };
  // /dev/full can be opened but fails on write, so that log counts as on and the failed write
  // stays silent.
  for (const Case& c : {Case{"unset", "", false}, Case{"a missing folder", f.file("none/log"), false},
                        Case{"a FIFO nobody reads", f.file("fifo"), false}, Case{"a full disk", "/dev/full", true}}) {
    // In a child, so that an open or a write that blocks fails the test instead of hanging it.
    const int result = inChild([&c] {
      // The child's status holds both results: 3 for a changed errno, otherwise 1 for on and 0 for
      // off.
      errno = EL3HLT;
      DebugLog log(c.path.empty() ? nullptr : c.path.c_str());
      log.write("printer", "a line");
      if (errno != EL3HLT) return 3;
      return log.on() ? 1 : 0;
    });
    EXPECT_EQ(result, c.on ? 1 : 0) << c.what;
  }
}

// The log and the screen dump open their file through openOutputFile, in folders others may write too.
TEST(OutputFile, NeverThroughALinkNorIntoAnotherUsersFileAndMadeExclusively) {
  Folder f;
  std::ofstream(f.file("victim")) << "another user's";
  std::ofstream(f.file("mine")) << "old ";
  std::filesystem::create_symlink(f.file("victim"), f.file("link"));
  ASSERT_EQ(::mkfifo(f.file("fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    OutputOpen how;
    int error;  // 0: opened
  };
  // A link is refused in both modes with ELOOP. ENXIO is what a non-blocking open for writing
  // gives on a FIFO without a reader.
  const Case cases[] = {
      {"link", OutputOpen::Replace, ELOOP}, {"link", OutputOpen::Append, ELOOP},
      {"fifo", OutputOpen::Replace, ENXIO},  // nobody reads it: refused at once
      {"new", OutputOpen::Replace, 0},       {"mine", OutputOpen::Append, 0},
  };
  for (const Case& c : cases) {
    const int fd = openOutputFile(f.file(c.name).c_str(), c.how);
    EXPECT_EQ(fd < 0 ? errno : 0, c.error) << c.name;
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, "new", 3), 3);
      ::close(fd);
    }
  }
  EXPECT_EQ(f.read("victim"), "another user's");
  EXPECT_EQ(f.read("mine"), "old new");
  EXPECT_EQ(f.read("new"), "new");
  {
    DebugLog log(f.file("link").c_str());
    EXPECT_FALSE(log.on());
  }
  EXPECT_EQ(f.read("victim"), "another user's");

  // Everything above has been checked by now; only the part that changes the owner is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to be made";
  ASSERT_EQ(::chown(f.file("victim").c_str(), 65534, 65534), 0);
  for (OutputOpen how : {OutputOpen::Replace, OutputOpen::Append}) {
    // Root passes the permission bits, so this refusal rests on who owns the file.
    EXPECT_EQ(openOutputFile(f.file("victim").c_str(), how), -1);
    EXPECT_EQ(errno, EACCES);
  }
  EXPECT_EQ(f.read("victim"), "another user's");
}

TEST(DebugLogFile, NeverTakesTheSlotOfAClosedStandardStream) {
  Folder f;
  const std::string path = f.file("log");
  const int result = inChild([&path] {
    ::close(0);
    // An open takes the lowest free descriptor, which is now 0, so the log has to move away from
    // it.
    DebugLog log(path.c_str());
    log.write("printer", "x");
    // Descriptor 0 must still be free, or whatever reads standard input would read the log.
    if (::fcntl(0, F_GETFD) != -1) return 2;
    return log.on() ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_NE(f.read("log").find(" printer: x\n"), std::string::npos);
}

TEST(DebugLogText, ErrnoAndBytes) {
  // The numbers 2 and 111 are those of Linux.
  EXPECT_EQ(errnoText(ENOENT), "errno 2 ENOENT (No such file or directory)");
  EXPECT_EQ(errnoText(ECONNREFUSED), "errno 111 ECONNREFUSED (Connection refused)");
  // The length is given because the bytes contain a NUL, which must be shown as 00 and not end the
  // text.
  EXPECT_EQ(hexBytes(std::string_view("\x1b[A\x00\xff", 5)), "1b 5b 41 00 ff");
  EXPECT_EQ(hexBytes(""), "");
}

}  // namespace
}  // namespace qx::platform
