// qx without a terminal: standard input a FIFO that the test types into while the program runs.
#pragma once

#include <string>
#include <thread>

#include "support/e2e.h"

namespace qx::testing {

class HeadlessRun {
 public:
  // Starts qx in folder with a clean environment plus env; the screen dump is kept beside the FIFO.
  HeadlessRun(const std::string& folder, const Env& env);
  ~HeadlessRun();
  HeadlessRun(const HeadlessRun&) = delete;
  HeadlessRun& operator=(const HeadlessRun&) = delete;

  void type(const std::string& bytes);
  // The program's process id once it runs (bounded wait), 0 if it does not come.
  int pid() const;
  // Waits for the end (bounded by 30 s, then the program is killed) and reads the screen dump back.
  RunResult finish();

 private:
  TempDir side_;
  std::string keys_;
  int writer_ = -1;
  ProgramRun result_;
  std::thread thread_;
};

}  // namespace qx::testing
