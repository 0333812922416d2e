// Reading key bytes from a terminal, pipe or file, and waiting for them with poll(2).
#include "platform/terminal/key_input.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/base/debug_log.h"
#include "platform/base/signals.h"

namespace qx::platform {

KeyInput::KeyInput(int fd) : KeyInput(fd, ::isatty(fd) == 1) {}

KeyInput::KeyInput(int fd, bool rawTerminal) : fd_(fd), terminal_(rawTerminal) {}

void KeyInput::take(std::vector<Key> keys) {
  for (const Key& k : keys) {
    if (debugLogOn()) debugLog("keys", "key " + std::to_string(k.code) + " scan " + std::to_string(k.scan));
    keys_.push_back(k);
  }
}

void KeyInput::accept(std::string_view bytes, TimePoint now) {
  if (terminal_ && glyphs_ != nullptr && !glyphs_->utf8()) {
    std::string utf8;
    for (char c : bytes) {
      const auto b = static_cast<std::uint8_t>(c);
      if (b < 0x80) {
        utf8 += c;
      } else {
        utf8 += glyphs_->typed(b);
      }
    }
    return take(decoder_.feed(utf8, now));
  }
  if (terminal_) return take(decoder_.feed(bytes, now));
  // Lines from a script end in LF (or CR LF); a keyboard's Enter is CR.
  std::string lines;
  lines.reserve(bytes.size());
  for (char c : bytes) {
    if (c == '\n') {
      if (!afterCr_) lines += '\r';
    } else {
      lines += c;
    }
    afterCr_ = c == '\r';
  }
  take(decoder_.feed(lines, now));
}

void KeyInput::end() {
  ended_ = true;
  take(decoder_.finish());
}

void KeyInput::readThrottled(TimePoint now) {
  if (now - lastRead_ >= kReadInterval) readAvailable(now);
}

std::optional<Key> KeyInput::poll(TimePoint now) {
  if (!hasKey()) readThrottled(now);
  return next(now);
}

void KeyInput::readAvailable(TimePoint now) {
  lastRead_ = now;
  if (ended_) return;
  char buffer[4096];
  for (;;) {
    if (!terminal_) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (p.revents & POLLNVAL)) return end();
      if (ready == 0) return;
    }
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      if (debugLogOn()) debugLog("keys", "read " + hexBytes(std::string_view(buffer, static_cast<std::size_t>(n))));
      accept(std::string_view(buffer, static_cast<std::size_t>(n)), now);
      if (static_cast<std::size_t>(n) < sizeof buffer) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // A terminal in raw mode answers 0 for "nothing yet"; anything else has reached its end.
    if (n == 0 && terminal_) return;
    return end();
  }
}

void KeyInput::wait(std::chrono::milliseconds limit) {
  if (ended_) return;
  auto now = Clock::now();
  if (auto deadline = decoder_.deadline()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
    limit = std::clamp(left, std::chrono::milliseconds(0), limit);
  }
  pollfd fds[2] = {{fd_, POLLIN, 0}, {signalWakeDescriptor(), POLLIN, 0}};
  const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
  // A resize held back elsewhere comes in during the wait, so that it ends the wait at once.
  sigset_t during;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &during);
  sigdelset(&during, SIGWINCH);
  const timespec timeout{static_cast<time_t>(limit.count() / 1000), static_cast<long>(limit.count() % 1000) * 1000000L};
  const int ready = ::ppoll(fds, count, &timeout, &during);
  if (count == 2 && (fds[1].revents & POLLIN)) drainSignalWake();
  now = Clock::now();
  if (ready <= 0) return;
  if (fds[0].revents & (POLLIN | POLLHUP)) readAvailable(now);
  // The terminal hung up, or the writer of the pipe is gone: what it sent has been read.
  if (!ended_ && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) end();
}

bool KeyInput::escapeNext(TimePoint now) {
  if (keys_.empty() && decoder_.holding()) take(decoder_.expire(now));
  return !keys_.empty() && keys_.front().isEscape();
}

std::optional<Key> KeyInput::next(TimePoint now) {
  if (keys_.empty() && decoder_.holding()) take(decoder_.expire(now));
  if (keys_.empty()) return std::nullopt;
  const Key k = keys_.front();
  keys_.pop_front();
  return k;
}

}  // namespace qx::platform
