// Bounded stand-ins for the printer at the far end of a FIFO or a loopback TCP connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <thread>

namespace qx::testing {

enum class PeerBehaviour {
  ReadAll,        // reads until the writer closes
  ReadThenClose,  // reads `limit` bytes, then closes its end
  ReadThenReset,  // TCP only: reads `limit` bytes, then aborts the connection (SO_LINGER 0)
  Stall,          // takes the connection but reads nothing until it is dropped
  // TCP only, printers that talk back and read everything until the writer shuts its side:
  TalkAtConnect,    // sends a status line as the connection opens, then reads slowly
  TalkMidway,       // sends status lines after `limit` bytes, then reads slowly
  TalkAllAlong,     // sends a status line after every read, and reads slowly
  CloseAfterPause,  // closes only a while after the writer shut its side
  NeverClose,       // keeps the connection open after the writer shut its side, until the peer goes
  // TCP only, printers of fixed pace (give them a small receive buffer, so that the pace shows to the writer):
  ReadSlowly,      // reads `limit` bytes a second until the writer shuts its side, then closes
  ResetAtEnd,      // reads until the writer shuts its side, then aborts the connection (SO_LINGER 0)
  ReadThenStall,   // reads `limit` bytes, then reads nothing more until it is dropped
  LateReadThenReset,  // reads nothing for a moment (the writer fills the buffers), then as ReadThenReset
  // TCP only, printers that pause until the test resumes them (bounded):
  PauseThenReadOn,  // reads `limit` bytes, then nothing until resumed; then reads on until the stream ends
  PauseThenReset,   // reads `limit` bytes, then nothing until resumed; then aborts the connection (SO_LINGER 0)
  // TCP only: busy with another computer, it takes no connection until resumed (its kernel takes them meanwhile);
  // then it reads every connection that waits, in turn, until each ends.
  BusyUntilResumed,
};

// How the stream a peer read ended.
enum class PeerEnd {
  None,   // it did not end while the peer read: the peer stopped, or ran out of time
  Clean,  // an end of stream: the writer closed its side
  Reset,  // the writer reset the connection
};
inline std::ostream& operator<<(std::ostream& out, PeerEnd end) {
  return out << (end == PeerEnd::None ? "no end" : end == PeerEnd::Clean ? "a clean end" : "a reset");
}

// What a printer that talks back sends.
inline constexpr const char* kPrinterStatusLine = "@PJL USTATUS DEVICE\r\nCODE=10001\r\nONLINE=TRUE\r\n";

// Every wait of a peer ends after this long, so a broken test fails instead of hanging.
inline constexpr std::chrono::seconds kPeerBound{10};

class PrinterPeer {
 public:
  virtual ~PrinterPeer();
  // Waits (bounded) for the peer to finish and returns every byte it read.
  std::string received();
  // The connections that carried bytes, and those that ended without one (a printer test).
  int connections() const { return connections_.load(); }
  int probes() const { return probes_.load(); }
  // What it has read so far, while it still reads.
  std::size_t receivedSoFar() const { return receivedSoFar_.load(); }
  // Ends a peer that still waits (for a connection, for bytes), at once.
  void stop();
  // A pausing peer goes on (read on, or reset); the others ignore it.
  void resume();
  // How the stream ended; known once received() returned.
  PeerEnd end() const { return end_; }

 protected:
  PrinterPeer();
  void start(PeerBehaviour behaviour, std::size_t limit);
  // Reads from fd as the behaviour says; returns when done, dropped or out of time.
  void serve(int fd, PeerBehaviour behaviour, std::size_t limit);
  bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline);
  virtual void run(PeerBehaviour behaviour, std::size_t limit) = 0;

  std::atomic<int> connections_{0};
  std::atomic<int> probes_{0};
  std::atomic<std::size_t> receivedSoFar_{0};
  int kept_ = -1;  // NeverClose: the connection, closed only when the peer goes
  int stop_[2] = {-1, -1};  // written to by the destructor to end a stalled peer at once
  int resume_[2] = {-1, -1};  // written to by resume()
  PeerEnd end_ = PeerEnd::None;
  std::string received_;
  std::thread thread_;
};

// A FIFO in `path` (created here) with a reader thread; the reader opens it after `delay`.
class FifoPrinter : public PrinterPeer {
 public:
  FifoPrinter(std::string path, PeerBehaviour behaviour, std::size_t limit = 0,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  ~FifoPrinter() override;

 private:
  void run(PeerBehaviour behaviour, std::size_t limit) override;
  std::string path_;
  std::chrono::milliseconds delay_;
};

// A raw TCP printer listening on an ephemeral port of `address` (127.0.0.1 or ::1); one job at a time.
class LoopbackPrinter : public PrinterPeer {
 public:
  // receiveBuffer: SO_RCVBUF of the connection (0: the host's default), what its kernel acknowledges unread.
  explicit LoopbackPrinter(PeerBehaviour behaviour, std::size_t limit = 0, const char* address = "127.0.0.1",
                           int receiveBuffer = 0);
  ~LoopbackPrinter() override;
  bool listening() const { return listen_ >= 0; }
  int port() const { return port_; }
  // The bytes its kernel has received on the connection (and so acknowledged, or about to), read or not; after
  // the connection is gone, the count at its end.
  long long kernelReceived() const;

 private:
  void run(PeerBehaviour behaviour, std::size_t limit) override;
  void serveWhenResumed();
  // Whether the connection ends without a byte (looked at without reading it).
  bool endsEmpty(int fd, std::chrono::steady_clock::time_point deadline);
  int listen_ = -1;
  int port_ = 0;
  std::atomic<int> connection_{-1};
  std::atomic<long long> receivedAtEnd_{0};
};

// A TCP port on 127.0.0.1 that nobody listens on (bound once, then released).
int closedLoopbackPort();

}  // namespace qx::testing
