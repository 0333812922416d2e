// A private print server for the tests: cupsd on a loopback port with a configuration folder of its own,
// no browsing, no sharing, no DNS-SD; started by the test and stopped with it.
#pragma once

#include <string>
#include <vector>

#include "support/e2e.h"

namespace qx::testing {

class PrivateCupsd {
 public:
  // Starts the server; running() tells whether it answers, failure() why not.
  PrivateCupsd();
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  // Whether the print server can run on this machine at all (its program is installed).
  static bool installed();

  bool running() const { return pid_ > 0; }
  const std::string& failure() const { return failure_; }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }  // for CUPS_SERVER and -h
  std::string socketPath() const { return folder_.file("cupsd.sock"); }         // the local socket it also takes
  std::string uri(const std::string& queue, const std::string& scheme = "ipp") const {
    return scheme + "://" + server() + "/printers/" + queue;
  }

  // A raw queue, enabled and accepting, whose device is a raw TCP printer on a loopback port.
  // errorPolicy: what the server does when the device fails ("stop-printer", "abort-job", ...).
  bool addQueue(const std::string& name, int devicePort, const std::string& errorPolicy = "stop-printer");
  // A queue with a printer driver (the PPD file given, such as the print system's PCL XL driver), enabled and
  // accepting, whose device is a raw TCP printer on a loopback port: a document it takes in a format it knows is
  // filtered into the driver's language; application/vnd.cups-raw passes untouched.
  bool addDriverQueue(const std::string& name, int devicePort, const std::string& ppd);
  // An administration command (cupsdisable, cupsreject, lpstat ...) aimed at this server; its output.
  std::string admin(const std::string& program, std::vector<std::string> args) const;
  // The jobs the server knows of, finished or not, as `lpstat -W all -o` lists them.
  std::string jobs() const { return admin("lpstat", {"-W", "all", "-o"}); }
  std::string unfinishedJobs() const { return admin("lpstat", {"-W", "not-completed", "-o"}); }
  // The names of the queue's jobs, finished or not, as the server reports them.
  std::vector<std::string> jobNames(const std::string& queue) const;
  // The size of the largest document the server is receiving or holds in its spool.
  long long spooledBytes() const;

  // Ends the server at once (SIGKILL), as a crash or a power cut would.
  void kill();
  // Freezes the server (SIGSTOP): its connections stay open and take nothing more. resume() lets it go on.
  void pause();
  void resume();
  // Stops and starts it again on the same port and queues; newCertificate: with a new self-signed certificate.
  bool restart(bool newCertificate);

 private:
  bool start();
  void stop();

  TempDir folder_;
  int port_ = 0;
  int pid_ = -1;
  bool paused_ = false;
  std::string failure_;
};

}  // namespace qx::testing
