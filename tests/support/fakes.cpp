// In-memory stand-ins for the terminal, the printer and the interpreter.
#include "support/fakes.h"

#include <stdexcept>

namespace qx::testing {

// Lets unit tests drive the program's logic without a terminal, a printer or child processes: a
// test fills queues, fault tables and callbacks in public fields, and counters and logs record
// what the code under test did. Hooks run at fixed points: onPoll before the key queue is looked
// at, the idle hook in each printer write ahead of the faults, action only when the start does not
// fail. Printer writes are numbered from 1 across reopenings, since opening does not clear
// writeSizes.
std::optional<platform::Key> FakeTerminal::pollKey() {
  ++polls;
  writeLateText();  // a frame at every poll
  if (onPoll) onPoll(polls);
  if (keys.empty()) return std::nullopt;
  platform::Key k = keys.front();
  keys.pop_front();
  return k;
}

// Waiting counts as a flush. An empty queue throws, because blocking here would hang the test.
platform::Key FakeTerminal::waitKey() {
  ++flushes;
  if (keys.empty()) throw std::runtime_error("FakeTerminal: waited for a key, none left");
  platform::Key k = keys.front();
  keys.pop_front();
  return k;
}

void FakeTerminal::type(std::string_view characters) {
  for (char c : characters) keys.push_back(platform::Key::character(static_cast<std::uint8_t>(c)));
}

platform::PortOpen FakePrinterPort::open() {
  if (open_) return platform::PortOpen::Ok;
  if (openResult != platform::PortOpen::Ok) return openResult;
  open_ = true;
  ++opens;
  return platform::PortOpen::Ok;
}

platform::Transfer FakePrinterPort::write(const char* bytes, std::size_t n) {
  int number = static_cast<int>(writeSizes.size()) + 1;
  writeSizes.push_back(n);
  if (idle_) idle_();
  // The test line goes a byte at a time; the job's document begins with the first block.
  if (namesJob && !jobNamed_ && n > 1 && named_) {
    jobNamed_ = true;
    named_(*namesJob);
  }
  // A fault wins over a short or stalled write with the same number, and nothing is added to
  // received.
  if (auto f = faultAtWrite.find(number); f != faultAtWrite.end()) return {0, f->second};
  long long taken = static_cast<long long>(n);
  if (auto s = shortAtWrite.find(number); s != shortAtWrite.end()) taken = s->second;
  // Only a hook that is set and says yes ends the write here; the bytes taken so far stay in
  // received. Otherwise the write goes on as usual.
  if (auto s = stallAtWrite.find(number); s != stallAtWrite.end() && giveUp_ && giveUp_()) {
    received.append(bytes, static_cast<std::size_t>(s->second));
    throw platform::WriteGivenUp{s->second};
  }
  received.append(bytes, static_cast<std::size_t>(taken));
  return {taken, {}};
}

platform::Fault FakePrinterPort::close() {
  if (open_) ++closes;
  open_ = false;
  return closeFault;
}

platform::Fault FakePrinterPort::finish(const std::function<void()>& settled) {
  if (!closeFault) settled();
  if (whileClosing) whileClosing();
  return close();
}

std::optional<std::string> FakeProcesses::environment(const std::string& name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

platform::RunOutcome FakeProcesses::run(const std::string& program, const std::string& commandLine) {
  calls.push_back({program, commandLine});
  if (failure != platform::StartFailure::None) return {failure, "command interpreter " + program + ": failed"};
  if (action) action(commandLine);
  return {};
}

}  // namespace qx::testing
