// What a signal handler needs to give the terminal back: the modes to set and the bytes to write.
#pragma once

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace qx::platform {

// Filled in by the program and published through `armed` once complete, so that a handler never sees half of
// it; the handler itself uses only async-signal-safe calls (tcsetattr, write).
struct SignalHandBack {
  volatile sig_atomic_t armed = 0;
  int fd = -1;
  termios modes{};
  char bytes[96] = {};
  std::size_t length = 0;

  // The text is copied, cut to the buffer.
  void arm(int terminal, const termios& original, const char* text) {
    armed = 0;
    fd = terminal;
    modes = original;
    length = std::min(std::strlen(text), sizeof bytes - 1);
    std::memcpy(bytes, text, length);
    armed = 1;
  }
  void disarm() { armed = 0; }

  // In a handler: the modes back, then the bytes.
  void handBack() const {
    ::tcsetattr(fd, TCSANOW, &modes);
    [[maybe_unused]] ssize_t n = ::write(fd, bytes, length);
  }
};

}  // namespace qx::platform
