// What a signal handler needs to give the terminal back: the modes to set and the bytes to write.
#pragma once

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

namespace qx::platform {

// Filled in by the program and published through `armed` once complete, so that a handler never sees half of
// it: the release store that arms it orders every field before it, and the handler's acquire load orders its
// reads after it. The flag is a lock-free atomic, which a handler may use; the handler itself uses only
// async-signal-safe calls (tcsetattr, write).
struct SignalHandBack {
  static_assert(std::atomic<bool>::is_always_lock_free);

  std::atomic<bool> armed{false};
  int fd = -1;
  termios modes{};
  char bytes[96] = {};
  std::size_t length = 0;

  // The text is copied, cut to the buffer. Disarmed first, so that a handler meanwhile sees nothing half made.
  void arm(int terminal, const termios& original, const char* text) {
    armed.store(false, std::memory_order_seq_cst);
    // The fields are written only once the handler can no longer read them.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    fd = terminal;
    modes = original;
    length = std::min(std::strlen(text), sizeof bytes - 1);
    std::memcpy(bytes, text, length);
    armed.store(true, std::memory_order_release);
  }
  void disarm() { armed.store(false, std::memory_order_release); }
  // In a handler: whether the fields may be read.
  bool ready() const { return armed.load(std::memory_order_acquire); }

  // In a handler, after ready(): the modes back, then the bytes.
  void handBack() const {
    ::tcsetattr(fd, TCSANOW, &modes);
    [[maybe_unused]] ssize_t n = ::write(fd, bytes, length);
  }
};

}  // namespace qx::platform
