// A child process on a real pseudo-terminal, for tests of the terminal backend: type into it, read what it draws.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/pty_screen.h"

namespace qx::testing {

class PtySession {
 public:
  PtySession(int rows, int columns);
  ~PtySession();  // a child still running is killed
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Runs body in a child whose controlling terminal, standard input, output and error are the
  // pty; its return value is the exit status. report(text) sends text back to the test.
  void start(std::function<int()> body);
  static void report(std::string_view text);

  // Reads output and reports until done() holds; false if it does not within the limit.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool untilReported(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The child's wait status once it has ended, nullopt if it does not within the limit.
  std::optional<int> waitExit(std::chrono::milliseconds limit = std::chrono::seconds(10));

  void type(std::string_view bytes);
  // A new window size: the kernel tells the child with SIGWINCH; the emulator keeps what fits.
  void resize(int rows, int columns);

  std::string stty() const;  // `stty -g` run on the pty
  termios modes() const;
  // Sets the pty's modes from outside, as a shell does while the child is stopped.
  void setModes(const termios& modes);
  pid_t pid() const { return pid_; }

  PtyScreen screen;
  std::string output;    // every byte the child sent to the terminal
  std::string reported;  // everything the child reported

 private:
  bool pump(int timeoutMs);

  int master_ = -1, slave_ = -1;
  int reportRead_ = -1, reportWrite_ = -1;
  std::string slavePath_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace qx::testing
