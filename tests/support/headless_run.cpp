// A run of qx whose keys come from a FIFO the test holds open, so that its input never ends meanwhile.
#include "support/headless_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

namespace qx::testing {

HeadlessRun::HeadlessRun(const std::string& folder, const Env& env) : keys_(side_.file("keys.fifo")) {
  if (::mkfifo(keys_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  // Read and write: the open does not wait for the program, and the input never ends while the test holds it.
  writer_ = ::open(keys_.c_str(), O_RDWR | O_CLOEXEC);
  Env full = env;
  full["QX_SCREEN_DUMP"] = side_.file("screen.txt");
  thread_ = std::thread([this, folder, full] {
    result_ = runProgram({"/bin/sh", "-c", "echo $$ > '" + side_.file("pid") + "'; exec '" + qxBinary() + "' < '" + keys_ + "'"}, folder,
                         cleanEnvironment(full), std::chrono::seconds(30));
  });
}

HeadlessRun::~HeadlessRun() {
  if (thread_.joinable()) thread_.join();
  ::close(writer_);
}

void HeadlessRun::type(const std::string& bytes) {
  [[maybe_unused]] auto n = ::write(writer_, bytes.data(), bytes.size());
}

int HeadlessRun::pid() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(side_.file("pid"));
    int id = 0;
    if (in >> id && id > 0) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

RunResult HeadlessRun::finish() {
  thread_.join();
  RunResult r;
  static_cast<ProgramRun&>(r) = result_;
  r.screen = ScreenDump::load(side_.file("screen.txt"));
  return r;
}

}  // namespace qx::testing
