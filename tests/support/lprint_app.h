// A printer application as users have it for label printers (LPrint, the Debian package `lprint`) as a peer of the
// tests: its server run unprivileged on a loopback port with its home, spool and log in a folder of the test, and
// one printer added on a raw socket device of the test, which records every connection the application makes.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"

namespace qx::testing {

class LprintApp {
 public:
  // Starts the server and adds the printer `name` with the driver on a device of its own, which answers the
  // ZPL printer's status queries; running() tells whether both worked.
  explicit LprintApp(const std::string& driver = "zpl_2inch-203dpi-dt", const std::string& name = "label");
  // The same with the printer "qx" on a device the test gives (socket://127.0.0.1:devicePort), which answers
  // nothing: the application then waits seconds for its status at the first look at the printer.
  explicit LprintApp(int devicePort);
  ~LprintApp();
  LprintApp(const LprintApp&) = delete;
  LprintApp& operator=(const LprintApp&) = delete;

  // Why it cannot run here (lprint or setpriv is missing), for the skip; empty when it can.
  static std::string missing();

  bool running() const { return pid_ > 0 && added_; }
  const std::string& failure() const { return failure_; }
  std::string uri() const { return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/" + name_; }
  std::string log() const { return folder_.read("home/lprint.log").value_or(""); }
  // With a device of its own: waits (bounded) until one connection to it has carried exactly `bytes`; what each
  // carried.
  bool deviceGot(const std::string& bytes, std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  std::vector<std::string> deviceConnections() const;

 private:
  void start(const std::string& driver, int devicePort);
  void listenForDevice();
  void stop();
  // An lprint command as the server's own user, with its environment.
  std::vector<std::string> asServer(std::vector<std::string> args) const;

  TempDir folder_;
  std::string home_;
  std::string name_;
  int port_ = 0;
  int pid_ = -1;
  bool added_ = false;
  std::string failure_;
  int deviceListen_ = -1;
  int devicePort_ = 0;
  int stop_[2] = {-1, -1};
  mutable std::mutex lock_;
  std::vector<std::string> connections_;  // guarded by lock_
  std::thread device_;
};

}  // namespace qx::testing
