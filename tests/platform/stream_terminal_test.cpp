// The terminal without a display: keys from a pipe, end of input, signals, the closing text and the screen dump.
#include "platform/terminal/stream_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/cp437.h"
#include "platform/base/interrupted.h"
#include "platform/terminal/screen_dump.h"
#include "platform/base/signals.h"

namespace qx::platform {
namespace {

using namespace std::chrono_literals;

// Acts as the terminal's keyboard. Each test declares it before the terminal, so the descriptors
// stay open until the terminal has been destroyed.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeWrite();
    if (read >= 0) ::close(read);
  }
  // Nothing may be reading yet, so the bytes must fit in the pipe's buffer or the write blocks.
  void send(std::string_view bytes) { ASSERT_EQ(::write(write, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // The reader sees end of input only once the write end is closed. The -1 keeps the destructor
  // from closing the same number again.
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

struct TempFile {
  std::string path;
  int fd = -1;
  TempFile() {
    char name[] = "/tmp/qx-stream-XXXXXX";
    // mkstemp fills in the X's in place, so the path can be copied only after the call.
    fd = ::mkstemp(name);
    path = name;
  }
  ~TempFile() {
    ::close(fd);
    ::unlink(path.c_str());
  }
  // Reads through a stream of its own, so the write position of fd does not matter.
  std::string text() const {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// Bytes go in as code page 437 characters. Rows and columns count from 1 and nothing wraps, so the
// text must end by column 80.
void put(ScreenImage& image, int row, int column, std::string_view text, std::uint8_t attr = 0x07) {
  for (char c : text) image.at(row, column++) = Cell{static_cast<std::uint8_t>(c), attr};
}

// Gives up after five seconds and returns the keys it has, so a missing key fails the comparison
// instead of hanging the test.
std::vector<Key> pollKeys(StreamTerminal& terminal, std::size_t count) {
  std::vector<Key> keys;
  for (auto end = std::chrono::steady_clock::now() + 5s; keys.size() < count && std::chrono::steady_clock::now() < end;) {
    if (auto k = terminal.pollKey()) keys.push_back(*k);
  }
  return keys;
}

TEST(StreamTerminal, KeysComeFromTheInputAndItsEndAnswersQuestionsWithBreak) {
  Pipe in;
  TempFile out;
  // ESC [ A is the Up key; C3 BC is a UTF-8 u umlaut, which is 0x81 in code page 437.
  in.send("ab\r\n\n\x1b[A\xc3\xbc\x1b");
  in.closeWrite();
  StreamTerminal terminal(in.read, out.fd);
  // Lines of a script end in LF or CR LF; each is one Enter. An Escape at the very end is not held back.
  const std::vector<Key> expected = {Key::character('a'),          Key::character('b'),
                                     Key::character(ascii::Enter), Key::character(ascii::Enter),
                                     Key::extended(scan::Up),      Key::character(0x81),
                                     Key::character(ascii::Escape)};
  EXPECT_EQ(pollKeys(terminal, expected.size()), expected);
  EXPECT_FALSE(terminal.pollKey().has_value());
  // Asked twice because the end of input must go on answering, not just once.
  EXPECT_TRUE(terminal.waitKey().isBreak());
  EXPECT_TRUE(terminal.waitKey().isBreak());
}

TEST(StreamTerminal, WaitKeyWaitsForInputThatIsStillComing) {
  Pipe in;
  TempFile out;
  StreamTerminal terminal(in.read, out.fd);
  std::thread writer([&] {
    // The pauses let each waitKey start before its byte or the end of input arrives.
    std::this_thread::sleep_for(20ms);
    in.send("x");
    std::this_thread::sleep_for(20ms);
    in.closeWrite();
  });
  EXPECT_EQ(terminal.waitKey(), Key::character('x'));
  EXPECT_TRUE(terminal.waitKey().isBreak());
  writer.join();
}

TEST(StreamTerminal, ATerminatingSignalInterruptsEveryCallAndAWait) {
  Pipe in;
  TempFile out;
  StreamTerminal terminal(in.read, out.fd);  // installs the handlers: the signal is only noted
  clearPendingSignals();
  ASSERT_EQ(::raise(SIGTERM), 0);
  // The unary plus turns each lambda into a plain function pointer, giving the list a single
  // element type. The signal is raised once, yet all four calls must throw: it stays pending until
  // cleared.
  for (auto call : {+[](Terminal& t) { t.refresh(); }, +[](Terminal& t) { t.pollKey(); },
                    +[](Terminal& t) { t.waitKey(); }, +[](Terminal& t) { t.flush(); }}) {
    try {
      call(terminal);
      ADD_FAILURE() << "not interrupted";
    } catch (const Interrupted& e) {
      EXPECT_EQ(e.signal, SIGTERM);
    }
  }
  clearPendingSignals();
  EXPECT_NO_THROW(terminal.refresh());

  // A signal that comes while a key is awaited ends the wait (the writer stays open all along).
  std::thread sender([] {
    std::this_thread::sleep_for(50ms);
    ::kill(::getpid(), SIGHUP);
  });
  // Stays 0 if waitKey returns without throwing, which the comparison with SIGHUP then catches.
  int signal = 0;
  try {
    terminal.waitKey();
  } catch (const Interrupted& e) {
    signal = e.signal;
  }
  sender.join();
  EXPECT_EQ(signal, SIGHUP);
  // Pending signals are shared by the whole process; one left here would interrupt the next test's
  // terminal.
  clearPendingSignals();
}

TEST(StreamTerminal, FinishWritesTheScreenTextAndTheDump) {
  Pipe in;
  TempFile out, dump;
  ScreenImage image;
  // The literal is split because "\xe1e" would be read as one hex escape.
  put(image, 1, 1, "Gr\x81\xe1" "e");
  // The trailing blanks must be missing from the closing text but present in the dump.
  put(image, 3, 3, "x   ");
  image.at(3, 10) = Cell{0, 0x70};  // NUL counts as a blank
  // Fills columns 79 and 80, the last two of the row.
  put(image, 2, 79, "\xdb\xdb", 0x1e);
  image.at(2, 1) = Cell{' ', 0x4f};
  image.cursorRow = 4;
  // One past the last column; the dump must report it unchanged.
  image.cursorColumn = 81;
  ::setenv("QX_SCREEN_DUMP", dump.path.c_str(), 1);
  {
    StreamTerminal terminal(in.read, out.fd);
    terminal.attach(image);
    terminal.finish();
    terminal.finish();  // once only
  }
  ::unsetenv("QX_SCREEN_DUMP");

  // Rows 4 to 25 hold no text and add no lines. A second copy would show that finish() had written
  // twice.
  EXPECT_EQ(out.text(), "Gr\u00fc\u00dfe\n" + std::string(78, ' ') + "\u2588\u2588\n  x\n");

  const std::string text = dump.text();
  std::vector<std::string> lines;
  std::istringstream split(text);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  // 25 rows of text, 25 rows of attributes and the cursor line.
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(text.back(), '\n');
  for (int r = 0; r < kRows; ++r) {
    bool ok = false;
    // Converted back to count characters, not bytes: row 1 is 82 bytes in UTF-8, because two of
    // its letters take two each.
    EXPECT_EQ(cp437::fromUtf8(lines[r], std::nullopt, &ok).size(), 80u) << r;
    EXPECT_TRUE(ok);
    EXPECT_EQ(lines[kRows + r].size(), 160u) << r;
    EXPECT_EQ(lines[kRows + r].find_first_not_of("0123456789abcdef"), std::string::npos) << r;
  }
  EXPECT_EQ(lines[0], "Gr\u00fc\u00dfe" + std::string(75, ' '));
  EXPECT_EQ(lines[2], "  x" + std::string(77, ' '));  // the NUL in column 10 shows as a blank
  EXPECT_EQ(lines[kRows + 1].substr(0, 2), "4f");
  // Two hex digits per cell: column 79 starts at (79 - 1) * 2 = 156.
  EXPECT_EQ(lines[kRows + 1].substr(156), "1e1e");
  EXPECT_EQ(lines[kRows + 2].substr(18, 2), "70");
  std::string untouched;
  for (int c = 0; c < kColumns; ++c) untouched += "07";
  EXPECT_EQ(lines[kRows + 24], untouched);
  EXPECT_EQ(lines[50], "cursor 4 81");
}

// Not even a line feed is produced when all rows are blank.
TEST(ScreenText, AnEmptyScreenIsNoText) { EXPECT_EQ(screenText(ScreenImage{}), ""); }

}  // namespace
}  // namespace qx::platform
