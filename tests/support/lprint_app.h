// The printer application of the label printer package (lprint) as a peer of the tests: its server on a loopback
// port with its state, spool and log in a folder of its own, and one printer whose device is a socket the test
// gives; stopped with the test.
#pragma once

#include <string>

#include "support/e2e.h"

namespace qx::testing {

class LprintApp {
 public:
  // The server, and a printer "qx" that drives a ZPL label printer at socket://127.0.0.1:devicePort.
  explicit LprintApp(int devicePort);
  ~LprintApp();
  LprintApp(const LprintApp&) = delete;
  LprintApp& operator=(const LprintApp&) = delete;

  // Whether it can run here; when not, why, for the skip.
  static std::string missing();

  bool running() const { return pid_ > 0; }
  const std::string& failure() const { return failure_; }
  std::string uri() const { return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/qx"; }
  std::string log() const { return folder_.read("server.log").value_or(""); }

 private:
  TempDir folder_;
  int pid_ = -1;
  int port_ = 0;
  std::string failure_;
};

}  // namespace qx::testing
