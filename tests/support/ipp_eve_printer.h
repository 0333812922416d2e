// The stock IPP Everywhere printer of the print system's developer tools as a peer of the tests: on a loopback
// port, with a private D-Bus system bus of its own and no DNS-SD registration, stopped with the test.
#pragma once

#include <string>
#include <vector>

#include "support/e2e.h"

namespace qx::testing {

class IppEvePrinter {
 public:
  // Starts the bus and the printer; running() tells whether the printer answers, failure() why not. formats: the
  // document formats it lists (its -f, "type/subtype,..."), and then it keeps the documents of its jobs.
  explicit IppEvePrinter(const std::string& name = "qxeve", const std::string& formats = "");
  ~IppEvePrinter();
  IppEvePrinter(const IppEvePrinter&) = delete;
  IppEvePrinter& operator=(const IppEvePrinter&) = delete;

  // Whether it can run here (the printer and dbus-daemon are installed); when not, why, for the skip.
  static std::string missing();

  bool running() const { return pid_ > 0; }
  const std::string& failure() const { return failure_; }
  int port() const { return port_; }
  std::string uri() const { return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print"; }
  std::string log() const { return folder_.read("printer.log").value_or(""); }
  // With formats given: the documents of its jobs, as it kept them.
  std::vector<std::string> keptDocuments() const;

 private:
  void stop();

  TempDir folder_;
  int busPid_ = -1;
  int pid_ = -1;
  int port_ = 0;
  std::string failure_;
};

}  // namespace qx::testing
