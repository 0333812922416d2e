// In-memory stand-ins for the terminal, the printer and the interpreter, for unit tests of the program's logic.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/printer/printer_port.h"
#include "platform/process/processes.h"
#include "platform/terminal/terminal.h"

namespace qx::testing {

class FakeTerminal : public platform::Terminal {
 public:
  void attach(const platform::ScreenImage& image) override { image_ = &image; }
  void refresh() override {}
  void flush() override { ++flushes; }
  std::optional<platform::Key> pollKey() override;
  platform::Key waitKey() override;  // throws std::runtime_error when no key is left
  bool escapeWaiting() override { return !keys.empty() && keys.front().isEscape(); }
  void bell() override { ++bells; }
  void suspend() override { ++suspends; }
  void resume() override { ++resumes; }
  void finish() override {
    writeLateText();
    ++finishes;
  }

  void type(std::string_view characters);  // one key per byte
  void press(platform::Key key) { keys.push_back(key); }

  std::deque<platform::Key> keys;
  int bells = 0, flushes = 0, suspends = 0, resumes = 0, finishes = 0;
  // Called at every poll, before the queue is looked at (lets a test press a key at the n-th poll).
  std::function<void(int pollNumber)> onPoll;
  int polls = 0;

 private:
  const platform::ScreenImage* image_ = nullptr;
};

class FakePrinterPort : public platform::PrinterPort {
 public:
  platform::PortOpen open() override;
  std::string openWords() const override { return openResult == platform::PortOpen::Ok ? "" : openFailureWords; }
  bool isOpen() const override { return open_; }
  platform::Transfer write(const char* bytes, std::size_t n) override;
  platform::Fault close() override;
  // The end of the job as a port that knows when delivery is settled: `settled` first (unless the release reports
  // closeFault), then whileClosing (the wait for the printer's close), then the release.
  platform::Fault finish(const std::function<void()>& settled) override;
  void setIdle(std::function<void()> idle) override { idle_ = std::move(idle); }
  void setGiveUp(std::function<bool()> giveUp) override { giveUp_ = std::move(giveUp); }

  std::string received;                   // every byte that reached the printer, in order
  std::vector<std::size_t> writeSizes;    // the size of every write
  int opens = 0;                          // host connections opened
  int closes = 0;
  platform::PortOpen openResult = platform::PortOpen::Ok;
  std::string openFailureWords = "printer fake: not there";  // what openWords() says when openResult fails
  // The fault reported by the n-th write (counted from 1); 0 bytes are taken then.
  std::map<int, platform::Fault> faultAtWrite;
  // Takes only this many bytes of the n-th write (a short write).
  std::map<int, long long> shortAtWrite;
  // The n-th write stalls: after taking this many bytes it asks the give-up hook, and is given up if it says so.
  std::map<int, long long> stallAtWrite;
  // What the release reports (close, and so the end of the job).
  platform::Fault closeFault;
  std::function<void()> whileClosing;

 private:
  bool open_ = false;
  std::function<void()> idle_;
  std::function<bool()> giveUp_;
};

class FakeProcesses : public platform::Processes {
 public:
  std::optional<std::string> environment(const std::string& name) override;
  std::string defaultInterpreter() override { return "/opt/qx/qxcmd"; }
  platform::RunOutcome run(const std::string& program, const std::string& commandLine) override;

  std::map<std::string, std::string> env;
  struct Call {
    std::string program, commandLine;
  };
  std::vector<Call> calls;
  platform::StartFailure failure = platform::StartFailure::None;  // said as "command interpreter PROGRAM: failed"
  std::function<void(const std::string& commandLine)> action;  // what the "interpreter" does
};

}  // namespace qx::testing
