// The host printer connection against real files, FIFOs, loopback TCP printers, commands and devices.
#include "platform/printer/posix/posix_printer_port.h"
#include "platform/printer/make_printer_port.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/diagnosis.h"
#include "support/printer_peers.h"

namespace qx::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::FifoPrinter;
using testing::LoopbackPrinter;
using testing::PeerBehaviour;

// Long enough never to fire in a healthy run, short enough that a broken one ends.
constexpr milliseconds kGenerous{5'000};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every byte value, so that nothing on the way may translate or drop one.
std::string pattern(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return bytes;
}

PosixPrinterPort portFor(const std::string& setting, milliseconds timeout = kGenerous) {
  return PosixPrinterPort(parsePrinterTarget(setting), timeout);
}

// Writes blocks until one fails or `total` bytes went out; returns the failing write's result.
Transfer writeUntilFault(PrinterPort& port, std::size_t block, std::size_t total) {
  std::string bytes = pattern(block);
  for (std::size_t sent = 0; sent < total; sent += block) {
    Transfer t = port.write(bytes.data(), bytes.size());
    if (t.fault) return t;
    EXPECT_EQ(t.count, static_cast<long long>(block));
  }
  return {};
}

class PrinterPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    char name[] = "/tmp/qx-printer-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string at(const char* name) const { return (dir / name).string(); }

  fs::path dir;
};

TEST_F(PrinterPortTest, FileTargetIsCreatedWithTheUsualModeAndGetsTheBytesUnchanged) {
  std::string path = at("out.prn");
  auto port = portFor("file:" + path);
  EXPECT_FALSE(port.isOpen());
  ASSERT_EQ(port.open(), PortOpen::Ok);
  EXPECT_TRUE(port.isOpen());
  const std::string first("\r", 1), second("\n\0\x1a\xff", 4);
  EXPECT_EQ(port.write(first.data(), first.size()).count, 1);
  EXPECT_EQ(port.write(second.data(), second.size()).count, 4);
  EXPECT_FALSE(port.close());
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(readFile(path), first + second);

  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(PrinterPortTest, FileTargetAppendsToWhatIsThere) {
  std::string path = at("spool");
  std::ofstream(path, std::ios::binary) << "earlier job";
  auto port = portFor("file:" + path);
  ASSERT_EQ(port.open(), PortOpen::Ok);
  EXPECT_EQ(port.write("+next", 5).count, 5);
  EXPECT_FALSE(port.close());
  EXPECT_EQ(readFile(path), "earlier job+next");
}

TEST_F(PrinterPortTest, FileTargetInAMissingDirectoryIsNoDevice) {
  auto port = portFor("file:" + at("missing/out.prn"));
  EXPECT_EQ(port.open(), PortOpen::NoDevice);
  EXPECT_FALSE(port.isOpen());
}

TEST_F(PrinterPortTest, WriteWithoutAnOpenConnectionIsRefused) {
  auto port = portFor("file:" + at("never"));
  Transfer t = port.write("x", 1);
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(t.fault.condition, DeviceCondition::Refused);
  EXPECT_FALSE(fs::exists(at("never")));
}

TEST_F(PrinterPortTest, FifoReaderGetsABlockLargerThanThePipeHolds) {
  std::string path = at("fifo");
  FifoPrinter reader(path, PeerBehaviour::ReadAll);
  auto port = portFor("file:" + path);
  ASSERT_EQ(port.open(), PortOpen::Ok);
  std::string bytes = pattern(300'000);
  Transfer t = port.write(bytes.data(), bytes.size());
  EXPECT_FALSE(t.fault);
  EXPECT_EQ(t.count, static_cast<long long>(bytes.size()));
  EXPECT_FALSE(port.close());
  EXPECT_EQ(reader.received(), bytes);
}

TEST_F(PrinterPortTest, FifoWaitsForAReaderThatComesLate) {
  std::string path = at("fifo");
  FifoPrinter reader(path, PeerBehaviour::ReadAll, 0, milliseconds(200));
  auto port = portFor("file:" + path);
  int idles = 0;
  port.setIdle([&] { ++idles; });
  ASSERT_EQ(port.open(), PortOpen::Ok);
  EXPECT_GE(idles, 1);
  EXPECT_EQ(port.write("late", 4).count, 4);
  EXPECT_FALSE(port.close());
  EXPECT_EQ(reader.received(), "late");
}

TEST_F(PrinterPortTest, FifoWithoutAReaderIsNoDeviceOnceTheTimeoutRunsOut) {
  std::string path = at("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto port = portFor("file:" + path, milliseconds(300));
  int idles = 0;
  port.setIdle([&] { ++idles; });
  EXPECT_EQ(port.open(), PortOpen::NoDevice);
  EXPECT_FALSE(port.isOpen());
  EXPECT_GE(idles, 3);
}

// The printer at the far end of each kind of transport, started for one case and gone with it.
struct PeerCase {
  std::string label;
  // Starts the peer (when the target needs one) and gives the QX_LPT1 setting that reaches it.
  std::function<std::string(const fs::path& folder, std::unique_ptr<testing::PrinterPeer>& peer)> start;
  std::size_t read;  // what the peer reads before it goes away; 0: nothing it read can be looked at
};

// Peers that read 10,000 bytes and then go away: closing, resetting, or ending.
constexpr std::size_t kRead = 10'000;

std::vector<PeerCase> peersThatGoAway() {
  auto loopback = [](PeerBehaviour behaviour) {
    return [behaviour](const fs::path&, std::unique_ptr<testing::PrinterPeer>& peer) {
      auto printer = std::make_unique<LoopbackPrinter>(behaviour, kRead);
      const std::string setting = "socket://127.0.0.1:" + std::to_string(printer->port());
      peer = std::move(printer);
      return setting;
    };
  };
  return {
      {"FIFO reader that closes",
       [](const fs::path& folder, std::unique_ptr<testing::PrinterPeer>& peer) {
         peer = std::make_unique<FifoPrinter>((folder / "fifo").string(), PeerBehaviour::ReadThenClose, kRead);
         return "file:" + (folder / "fifo").string();
       },
       kRead},
      {"network printer that closes", loopback(PeerBehaviour::ReadThenClose), kRead},
      {"network printer that resets", loopback(PeerBehaviour::ReadThenReset), kRead},
      {"command that exits at once", [](const fs::path&, std::unique_ptr<testing::PrinterPeer>&) { return "|exit 3"; }, 0},
      {"command that reads a little and fails",
       [](const fs::path&, std::unique_ptr<testing::PrinterPeer>&) { return "|head -c 10000 >/dev/null; false"; }, 0},
  };
}

// Whatever the transport, a printer that goes away mid-job fails the write, and the close says so too: the
// bytes still on their way when it went never got there. This holds for a FIFO as for a socket: its reader is
// the printer, and what it left in the pipe is as lost as what a network printer did not acknowledge.
TEST_F(PrinterPortTest, APrinterThatGoesAwayMidJobFailsTheWriteAndTheClose) {
  for (const PeerCase& c : peersThatGoAway()) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<testing::PrinterPeer> peer;
    auto port = portFor(c.start(dir, peer));
    ASSERT_EQ(port.open(), PortOpen::Ok);
    Transfer t = writeUntilFault(port, 64 << 10, 256 << 20);
    EXPECT_EQ(t.fault.condition, DeviceCondition::WriteFault);
    EXPECT_TRUE(t.fault.fromDevice);
    EXPECT_TRUE(t.fault.hostErrno == EPIPE || t.fault.hostErrno == ECONNRESET) << t.fault.hostErrno;
    EXPECT_LT(t.count, 64 << 10);
    Fault closed = port.close();
    EXPECT_EQ(closed.condition, DeviceCondition::WriteFault) << "the close must not call the job delivered";
    EXPECT_TRUE(closed.fromDevice);
    EXPECT_FALSE(port.isOpen());
    if (c.read > 0) {
      EXPECT_EQ(peer->received(), pattern(64 << 10).substr(0, c.read));
    }
    std::error_code ignored;
    fs::remove(dir / "fifo", ignored);
  }
}

// A printer that stops taking bytes: the write is not ready once the timeout runs out, with the screen kept
// live meanwhile, and so is the close, for what the host still holds never got there. Set through the
// environment, as a user would, to cover makePrinterPort's reading of both settings.
TEST_F(PrinterPortTest, APrinterThatStallsIsNotReadyAtTheWriteAndAtTheCloseWithTheScreenKeptLive) {
  const PeerCase cases[] = {
      {"FIFO reader",
       [](const fs::path& folder, std::unique_ptr<testing::PrinterPeer>& peer) {
         peer = std::make_unique<FifoPrinter>((folder / "fifo").string(), PeerBehaviour::Stall);
         return "file:" + (folder / "fifo").string();
       },
       0},
      {"network printer",
       [](const fs::path&, std::unique_ptr<testing::PrinterPeer>& peer) {
         auto printer = std::make_unique<LoopbackPrinter>(PeerBehaviour::Stall);
         const std::string setting = "socket://127.0.0.1:" + std::to_string(printer->port());
         peer = std::move(printer);
         return setting;
       },
       0},
      {"command", [](const fs::path&, std::unique_ptr<testing::PrinterPeer>&) { return "|sleep 30"; }, 0},
  };
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<testing::PrinterPeer> peer;
    ::setenv("QX_LPT1", c.start(dir, peer).c_str(), 1);
    ::setenv("QX_LPT1_TIMEOUT", "0.5", 1);
    auto port = makePrinterPort(environmentPrinterSettings());
    ::unsetenv("QX_LPT1");
    ::unsetenv("QX_LPT1_TIMEOUT");
    int idles = 0;
    port->setIdle([&] { ++idles; });
    ASSERT_EQ(port->open(), PortOpen::Ok);
    std::string bytes = pattern(64 << 20);  // more than any pipe or pair of socket buffers holds
    Transfer t = port->write(bytes.data(), bytes.size());
    EXPECT_EQ(t.fault.condition, DeviceCondition::NotReady);
    EXPECT_TRUE(t.fault.fromDevice);
    EXPECT_GT(t.count, 0);  // the pipe or the socket took what it holds before the printer stalled
    EXPECT_LT(t.count, static_cast<long long>(bytes.size()));
    EXPECT_GE(idles, 10);
    idles = 0;
    EXPECT_EQ(port->close().condition, DeviceCondition::NotReady);
    EXPECT_LE(idles, 1) << "the close waited for the printer a second time";
    EXPECT_FALSE(port->isOpen());
    std::error_code ignored;
    fs::remove(dir / "fifo", ignored);
  }
}

// The unacknowledged bytes the host may hold for a network printer, and so how far what the port has taken
// may run ahead of the printer.
constexpr long long kUnacknowledgedBound = 64 << 10;
// A printer's receive buffer small enough that its pace shows to the writer at once (the host doubles it).
constexpr int kSmallReceiveBuffer = 4096;

TEST_F(PrinterPortTest, WhatANetworkPrinterHoldsUnacknowledgedStaysBounded) {
  LoopbackPrinter printer(PeerBehaviour::ReadSlowly, 30'000, "127.0.0.1", kSmallReceiveBuffer);
  auto port = portFor("socket://127.0.0.1:" + std::to_string(printer.port()));
  ASSERT_EQ(port.open(), PortOpen::Ok);
  const std::string block = pattern(200);
  long long taken = 0, furthestAhead = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_FALSE(port.write(block.data(), block.size()).fault);
    taken += static_cast<long long>(block.size());
    const std::optional<long long> acknowledged = port.acknowledged();
    ASSERT_TRUE(acknowledged.has_value());
    furthestAhead = std::max(furthestAhead, taken - *acknowledged);
  }
  EXPECT_LE(furthestAhead, kUnacknowledgedBound);
  EXPECT_GT(furthestAhead, 0) << "the printer was slower than the writer";
  EXPECT_FALSE(port.finish([] {}));
  EXPECT_TRUE(port.delivered());
  EXPECT_EQ(port.acknowledged(), taken);
  EXPECT_EQ(printer.received(), [&] {
    std::string all;
    for (int i = 0; i < 300; ++i) all += block;
    return all;
  }());
}

// What is handed over beyond what a network printer acknowledged follows its pace: about what it acknowledged
// over the last second, at least 4 KiB, so that a slow printer is not sent the whole job at once.
TEST_F(PrinterPortTest, WhatANetworkPrinterIsSentAheadFollowsItsPace) {
  LoopbackPrinter printer(PeerBehaviour::ReadSlowly, 3'000, "127.0.0.1", kSmallReceiveBuffer);
  auto port = portFor("socket://127.0.0.1:" + std::to_string(printer.port()));
  ASSERT_EQ(port.open(), PortOpen::Ok);
  const std::string block = pattern(200);
  const auto start = std::chrono::steady_clock::now();
  long long taken = 0, aheadOnceMeasured = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2'500)) {
    ASSERT_FALSE(port.write(block.data(), block.size()).fault);
    taken += static_cast<long long>(block.size());
    const long long ahead = taken - port.acknowledged().value_or(0);
    EXPECT_LE(ahead, kUnacknowledgedBound);
    // Past the first second the burst into the printer's own buffers is out of the measure.
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1'500)) {
      aheadOnceMeasured = std::max(aheadOnceMeasured, ahead);
    }
  }
  EXPECT_GT(aheadOnceMeasured, 0);
  EXPECT_LE(aheadOnceMeasured, 6 << 10) << "about a second of 3,000 bytes a second, at least 4 KiB";
  port.cancel();
}

// How a network printer ends the job decides the close: the timeout counts from its last acknowledgement, a
// reset after it acknowledged every byte is a job delivered (with a remark), a reset before is the printer's
// failure with the bytes in doubt named.
TEST_F(PrinterPortTest, TheCloseOfANetworkPrinterFollowsWhatItAcknowledged) {
  struct Case {
    std::string label;
    PeerBehaviour behaviour;
    std::size_t limit;
    std::size_t job;
    milliseconds timeout;
    DeviceCondition closed;
    std::string says;  // in the diagnostic line; empty: none
    std::size_t read;  // what the printer reads of the job
  };
  const Case cases[] = {
      {"reads 30,000 bytes a second, the job twice as long as the timeout", PeerBehaviour::ReadSlowly, 30'000,
       60'000, milliseconds(1000), DeviceCondition::None, "", 60'000},
      // What its kernel acknowledged unread is all it has left once the job is through: that it reads on is not
      // seen by the host, so the close is waited for no longer than the timeout.
      {"reads 300 bytes a second, its buffer longer than the timeout", PeerBehaviour::ReadSlowly, 300, 600,
       milliseconds(500), DeviceCondition::None, "took every byte but did not close the connection", 600},
      {"resets as soon as it has read the end", PeerBehaviour::ResetAtEnd, 0, 300'000, kGenerous,
       DeviceCondition::None, "after acknowledging every byte", 300'000},
      // Met by a write, or by the end when the job was all handed over: either way the printer's failure, named.
      {"resets in the middle", PeerBehaviour::LateReadThenReset, 20'000, 40'000, kGenerous, DeviceCondition::WriteFault,
       "connection reset by peer", 20'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    clearDiagnosis();
    LoopbackPrinter printer(c.behaviour, c.limit, "127.0.0.1", kSmallReceiveBuffer);
    auto port = portFor("socket://127.0.0.1:" + std::to_string(printer.port()), c.timeout);
    ASSERT_EQ(port.open(), PortOpen::Ok);
    const std::string bytes = pattern(c.job);
    const auto start = std::chrono::steady_clock::now();
    Fault written;
    for (std::size_t at = 0; at < bytes.size() && !written; at += 200) {
      written = port.write(bytes.data() + at, 200).fault;
      if (c.closed == DeviceCondition::None) {
        ASSERT_FALSE(written) << "at " << at;
      }
    }
    const Fault finished = port.finish([] {});
    EXPECT_EQ(finished.condition, c.closed);
    EXPECT_EQ(port.delivered(), c.closed == DeviceCondition::None);
    if (c.behaviour == PeerBehaviour::ReadSlowly) {
      EXPECT_GT(std::chrono::steady_clock::now() - start, c.timeout) << "the job outlasted the timeout";
    }
    const std::vector<std::string> lines = diagnosisLines(finished.words);
    if (c.says.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    }
    EXPECT_EQ(printer.received(), bytes.substr(0, c.read));
  }
  clearDiagnosis();
}

// A printer that resets while the end waits for bytes it has not acknowledged fails the job, and the words name
// those bytes, which it may have printed.
TEST_F(PrinterPortTest, AResetBeforeEveryByteIsAcknowledgedNamesTheBytesInDoubt) {
  LoopbackPrinter printer(PeerBehaviour::PauseThenReset, 0, "127.0.0.1", kSmallReceiveBuffer);
  auto port = portFor("socket://127.0.0.1:" + std::to_string(printer.port()), kGenerous);
  ASSERT_EQ(port.open(), PortOpen::Ok);
  // Blocks until the paused printer's kernel is full, which the host's accounting puts anywhere between a few
  // and several kilobytes: until a block stays unacknowledged for a while, then one more for good measure.
  const std::string bytes = pattern(64 << 10);
  std::size_t sent = 0;
  const auto stuck = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
      if (port.acknowledged().value_or(0) == static_cast<long long>(sent)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };
  while (!stuck()) {
    ASSERT_LT(sent, bytes.size()) << "the paused printer took everything";
    ASSERT_FALSE(port.write(bytes.data() + sent, 200).fault) << "at " << sent;
    sent += 200;
  }
  ASSERT_FALSE(port.write(bytes.data() + sent, 200).fault) << "at " << sent;
  sent += 200;
  int idles = 0;
  port.setIdle([&] {
    if (++idles == 3) printer.resume();  // the reset, while the end waits
  });
  const Fault finished = port.finish([] {});
  EXPECT_EQ(finished.condition, DeviceCondition::WriteFault);
  EXPECT_FALSE(port.delivered());
  const long long missing = static_cast<long long>(sent) - port.acknowledged().value_or(0);
  EXPECT_GT(missing, 0);
  EXPECT_EQ(finished.words, "printer socket://127.0.0.1:" + std::to_string(printer.port()) +
                                ": connection reset by peer with " + std::to_string(missing) +
                                " bytes not acknowledged; the printer may have printed them");
}

// The cancel resets the connection: a printer that reads on afterwards gets what its own kernel had acknowledged
// at the cancel and then the reset, never the rest of what our kernel held, and never a clean end of stream.
TEST_F(PrinterPortTest, AnEscapeAtTheEndOfTheJobLeavesTheConnectionForTheCancelWhichResetsIt) {
  struct Case {
    std::string label;
    PeerBehaviour behaviour;
  };
  const Case cases[] = {
      {"stops reading for good", PeerBehaviour::ReadThenStall},
      {"reads on after the cancel", PeerBehaviour::PauseThenReadOn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LoopbackPrinter printer(c.behaviour, 10'000, "127.0.0.1", kSmallReceiveBuffer);
    auto port = portFor("socket://127.0.0.1:" + std::to_string(printer.port()), milliseconds(0));
    ASSERT_EQ(port.open(), PortOpen::Ok);
    // More than its kernel takes once it stopped reading, within what may be handed over beyond that.
    const std::string bytes = pattern(20'000);
    for (std::size_t at = 0; at < bytes.size(); at += 200) ASSERT_FALSE(port.write(bytes.data() + at, 200).fault);
    int asked = 0;
    port.setGiveUp([&] { return ++asked == 3; });
    EXPECT_THROW(port.finish([] {}), WriteGivenUp);
    EXPECT_TRUE(port.isOpen());
    EXPECT_FALSE(port.delivered());
    const std::optional<long long> acknowledged = port.acknowledged();
    ASSERT_TRUE(acknowledged.has_value());
    EXPECT_GE(*acknowledged, 10'000);
    EXPECT_LT(*acknowledged, 20'000);
    port.cancel();
    EXPECT_FALSE(port.isOpen());
    printer.resume();
    const std::string got = printer.received();
    if (c.behaviour == PeerBehaviour::ReadThenStall) {
      EXPECT_EQ(got, bytes.substr(0, 10'000)) << "nothing more after the reset";
    } else {
      // What its own kernel held at the reset: what it read, and at most twice its receive buffer.
      EXPECT_LE(got.size(), 10'000u + 2 * kSmallReceiveBuffer) << "nothing beyond what it held at the cancel";
      EXPECT_EQ(got, bytes.substr(0, got.size()));
      EXPECT_EQ(printer.end(), testing::PeerEnd::Reset);
    }
  }
}

TEST_F(PrinterPortTest, AnIdleHookThatThrowsEndsTheWait) {
  std::string path = at("fifo");
  FifoPrinter reader(path, PeerBehaviour::Stall);
  auto port = portFor("file:" + path, milliseconds(0));  // no timeout: only the hook can end it
  int idles = 0;
  port.setIdle([&] {
    if (++idles == 3) throw std::runtime_error("terminal gone");
  });
  ASSERT_EQ(port.open(), PortOpen::Ok);
  std::string bytes = pattern(1 << 20);
  EXPECT_THROW(port.write(bytes.data(), bytes.size()), std::runtime_error);
  EXPECT_EQ(idles, 3);
  EXPECT_TRUE(port.isOpen());
}

TEST_F(PrinterPortTest, TcpPrinterReceivesEveryByteOverOneConnection) {
  LoopbackPrinter printer(PeerBehaviour::ReadAll);
  ASSERT_TRUE(printer.listening());
  auto port = portFor("socket://127.0.0.1:" + std::to_string(printer.port()));
  ASSERT_EQ(port.open(), PortOpen::Ok);
  ASSERT_EQ(port.open(), PortOpen::Ok);  // the printer line and the channel share it
  std::string bytes = pattern(4 << 20);
  EXPECT_EQ(port.write("\r", 1).count, 1);
  EXPECT_EQ(port.write(bytes.data(), bytes.size()).count, static_cast<long long>(bytes.size()));
  EXPECT_FALSE(port.close());
  EXPECT_EQ(printer.received(), "\r" + bytes);
  EXPECT_EQ(printer.connections(), 1) << "the job in one connection";
  EXPECT_EQ(printer.probes(), 1) << "the test at the open is a connect alone";
}

TEST_F(PrinterPortTest, TcpPrinterByNameAndOverIpv6) {
  {
    // localhost may resolve to ::1 first, where nobody listens: the next address must be tried.
    LoopbackPrinter printer(PeerBehaviour::ReadAll);
    ASSERT_TRUE(printer.listening());
    auto port = portFor("socket://localhost:" + std::to_string(printer.port()));
    ASSERT_EQ(port.open(), PortOpen::Ok);
    EXPECT_EQ(port.write("by name", 7).count, 7);
    EXPECT_FALSE(port.close());
    EXPECT_EQ(printer.received(), "by name");
  }
  LoopbackPrinter printer(PeerBehaviour::ReadAll, 0, "::1");
  if (!printer.listening()) GTEST_SKIP() << "no IPv6 loopback here";
  auto port = portFor("socket://[::1]:" + std::to_string(printer.port()));
  ASSERT_EQ(port.open(), PortOpen::Ok);
  EXPECT_EQ(port.write("six", 3).count, 3);
  EXPECT_FALSE(port.close());
  EXPECT_EQ(printer.received(), "six");
}

TEST_F(PrinterPortTest, RefusedOrUnresolvableNetworkPrinterIsNoDevice) {
  int port = testing::closedLoopbackPort();
  ASSERT_NE(port, 0);
  for (std::string setting : {"socket://127.0.0.1:" + std::to_string(port), std::string("socket://no-such-host.invalid"),
                              std::string("socket://")}) {
    SCOPED_TRACE(setting);
    auto printer = portFor(setting);
    EXPECT_EQ(printer.open(), PortOpen::NoDevice);
    EXPECT_FALSE(printer.isOpen());
  }
}

TEST_F(PrinterPortTest, FullDeviceIsOutOfPaperAsDeviceAndAsFile) {
  for (const char* setting : {"/dev/full", "file:/dev/full"}) {
    SCOPED_TRACE(setting);
    auto port = portFor(setting);
    ASSERT_EQ(port.open(), PortOpen::Ok);
    Transfer t = port.write("\r", 1);
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.fault.condition, DeviceCondition::OutOfPaper);
    EXPECT_TRUE(t.fault.fromDevice);
    EXPECT_EQ(t.fault.hostErrno, ENOSPC);
    EXPECT_EQ(port.close().condition, DeviceCondition::OutOfPaper) << "the close says the job did not get through";
    EXPECT_FALSE(port.isOpen());
  }
}

TEST_F(PrinterPortTest, CharacterDeviceTakesTheBlock) {
  auto port = portFor("/dev/null");
  ASSERT_EQ(port.open(), PortOpen::Ok);
  std::string bytes = pattern(200);
  Transfer t = port.write(bytes.data(), bytes.size());
  EXPECT_FALSE(t.fault);
  EXPECT_EQ(t.count, 200);
  EXPECT_FALSE(port.close());
}

TEST_F(PrinterPortTest, DevicePathThatIsNoCharacterDeviceIsNoDevice) {
  std::ofstream(at("plain")) << "x";
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);  // would block an open that did not look first
  for (std::string path : {at("missing"), at("plain"), at("fifo"), dir.string()}) {
    SCOPED_TRACE(path);
    auto port = portFor(path);
    EXPECT_EQ(port.open(), PortOpen::NoDevice);
    EXPECT_FALSE(port.isOpen());
  }
  EXPECT_EQ(readFile(at("plain")), "x");
}

TEST_F(PrinterPortTest, UsualDeviceIsTheFirstThatExists) {
  PrinterTarget target;
  target.kind = TargetKind::Device;
  target.devices = {at("usb/lp0"), "/dev/null"};
  PosixPrinterPort found(target, kGenerous);
  EXPECT_EQ(found.open(), PortOpen::Ok);
  target.devices = {at("usb/lp0"), at("lp0")};
  PosixPrinterPort none(target, kGenerous);
  EXPECT_EQ(none.open(), PortOpen::NoDevice);
}

TEST_F(PrinterPortTest, TerminalDeviceIsSwitchedToRawMode) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::string slave = ::ptsname(master);
  // Held open so the terminal's modes stay for the check after the port has closed it.
  int held = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);

  auto port = portFor(slave);
  ASSERT_EQ(port.open(), PortOpen::Ok);
  EXPECT_EQ(port.write("a\nb", 3).count, 3);
  std::string got;
  char buffer[16];
  for (int tries = 0; tries < 50 && got.size() < 3; ++tries) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "a\nb");  // no carriage return put in before the line feed
  EXPECT_FALSE(port.close());

  termios modes{};
  ASSERT_EQ(::tcgetattr(held, &modes), 0);
  EXPECT_EQ(modes.c_oflag & OPOST, 0u);
  EXPECT_EQ(modes.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(modes.c_iflag & (IXON | ICRNL), 0u);
  ::close(held);
  ::close(master);
}

TEST_F(PrinterPortTest, CommandGetsTheBytesOnItsInputAndNothingOnTheScreen) {
  std::string out = at("queue.prn"), fds = at("fds");
  // Asked in command substitutions, which leave the shell's own descriptors as the port set them.
  auto port = portFor("|a=$(readlink /proc/$$/fd/1); b=$(readlink /proc/$$/fd/2); printf '%s\\n' \"$a\" \"$b\" >'" +
                      fds + "'; cat >'" + out + "'");
  ASSERT_EQ(port.open(), PortOpen::Ok);
  std::string bytes = pattern(200'000);
  EXPECT_EQ(port.write(bytes.data(), bytes.size()).count, static_cast<long long>(bytes.size()));
  EXPECT_FALSE(port.close());  // waits for the command, so its output is complete now
  EXPECT_EQ(readFile(out), bytes);
  // Its standard error is a pipe of ours, read for the diagnostic line.
  EXPECT_EQ(readFile(fds).substr(0, 16), "/dev/null\npipe:[");
}

TEST_F(PrinterPortTest, CommandThatFailsAfterReadingEverythingIsAWriteFaultAtClose) {
  auto port = portFor("|cat >/dev/null; exit 4");
  ASSERT_EQ(port.open(), PortOpen::Ok);
  EXPECT_FALSE(port.write("job", 3).fault);
  Fault ended = port.close();
  EXPECT_EQ(ended.condition, DeviceCondition::WriteFault);
  EXPECT_TRUE(ended.fromDevice);
}

TEST_F(PrinterPortTest, CommandThatOutstaysTheTimeoutIsEndedAsNotReady) {
  std::string mark = at("survived");
  auto port = portFor("|sleep 30; touch '" + mark + "'", milliseconds(300));
  ASSERT_EQ(port.open(), PortOpen::Ok);
  EXPECT_FALSE(port.write("job", 3).fault);
  Fault ended = port.close();
  EXPECT_EQ(ended.condition, DeviceCondition::NotReady);
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(fs::exists(mark));
}

// The diagnostic line holds the host's reason: what the command said, the bytes it left, what the printer did.
TEST_F(PrinterPortTest, TheDiagnosisSaysWhyTheJobDidNotGetThrough) {
  struct Case {
    std::string label, setting;
    DeviceCondition condition;  // of the close
    std::string says;           // in the diagnostic lines
  };
  LoopbackPrinter neverCloses(PeerBehaviour::NeverClose), stalls(PeerBehaviour::Stall);
  const Case cases[] = {
      {"a command that refuses the job", "|cat >/dev/null; echo 'no such queue' >&2; exit 1",
       DeviceCondition::WriteFault, "the command ended with exit status 1: no such queue"},
      {"a command that reads part of the job", "|head -c 1 >/dev/null", DeviceCondition::WriteFault,
       "ended with exit status 0 before reading every byte"},
      {"a command that says a lot", "|cat >/dev/null; head -c 100000 /dev/zero | tr '\\0' x >&2; echo last >&2; exit 1",
       DeviceCondition::WriteFault, "xxxlast"},
      {"a network printer that never closes", "socket://127.0.0.1:" + std::to_string(neverCloses.port()),
       DeviceCondition::None, "took every byte but did not close the connection"},
      {"a network printer that stops reading", "socket://127.0.0.1:" + std::to_string(stalls.port()),
       DeviceCondition::NotReady, "took no bytes for 0.3 s (QX_LPT1_TIMEOUT)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    clearDiagnosis();
    auto port = portFor(c.setting, milliseconds(300));
    ASSERT_EQ(port.open(), PortOpen::Ok);
    const std::string bytes = pattern(c.condition == DeviceCondition::NotReady ? 64 << 20 : 1000);
    const Transfer written = port.write(bytes.data(), bytes.size());
    const Fault closed = port.close();
    EXPECT_EQ(closed.condition, c.condition);
    // The failure line from the fault's words, or the remark of a job that got through.
    const std::vector<std::string> lines = diagnosisLines(closed.words);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    EXPECT_LT(lines[0].size(), 1200u) << "what a command says is kept bounded";
    if (closed) {
      // Found once: the fault carries the line's words, and a write that failed first gave the same ones.
      EXPECT_EQ(closed.words, lines[0]);
      if (written.fault) {
        EXPECT_EQ(written.fault.words, closed.words);
      }
    }
  }
  clearDiagnosis();
}

// A failure's words name what was opened and say why, in the fault or the open that failed: a device target
// whose first node goes away mid-job is named as the node opened, not the one the target would pick now.
TEST_F(PrinterPortTest, TheWordsOfAFailureNameWhatWasOpened) {
  const int refused = testing::closedLoopbackPort();
  ASSERT_EQ(::mkfifo(at("unread.fifo").c_str(), 0600), 0);
  struct Opening {
    std::string setting, words;
  };
  const Opening openings[] = {
      {"socket://127.0.0.1:" + std::to_string(refused),
       "printer socket://127.0.0.1:" + std::to_string(refused) + ": connection refused"},
      {at("missing/lp0"), "printer " + at("missing/lp0") + ": no such file or directory"},
      {"file:" + at("missing/out.prn"), "printer file:" + at("missing/out.prn") + ": no such file or directory"},
      {"file:" + at("unread.fifo"), "printer file:" + at("unread.fifo") + ": nobody reads the FIFO (waited 0.2 s)"},
  };
  for (const Opening& o : openings) {
    SCOPED_TRACE(o.setting);
    auto port = portFor(o.setting, milliseconds(200));
    EXPECT_EQ(port.open(), PortOpen::NoDevice);
    EXPECT_EQ(port.openWords(), o.words);
  }

  // The first node a pseudo-terminal nobody reads, the second one that would do as well.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  fs::create_directory(dir / "usb");
  fs::create_symlink(::ptsname(master), dir / "usb/lp0");
  fs::create_symlink("/dev/null", dir / "lp0");
  PrinterTarget target;
  target.kind = TargetKind::Device;
  target.devices = {at("usb/lp0"), at("lp0")};
  PosixPrinterPort port(target, kGenerous);
  int idles = 0;
  port.setIdle([&] {
    if (++idles != 3) return;
    fs::remove(dir / "usb/lp0");  // unplugged: the node goes, and so does the line
    ::close(master);
  });
  ASSERT_EQ(port.open(), PortOpen::Ok);
  const std::string bytes = pattern(1 << 20);
  const Transfer t = port.write(bytes.data(), bytes.size());
  EXPECT_TRUE(t.fault);
  EXPECT_EQ(t.fault.words, "printer " + at("usb/lp0") + ": input/output error");
  EXPECT_EQ(port.close().words, t.fault.words);
  if (idles < 3) ::close(master);
}

TEST_F(PrinterPortTest, AWriteThePrinterHoldsIsGivenUpWhenAskedAndTheCancelIsNoFailureAtTheClose) {
  for (const char* setting : {"fifo", "|sleep 30"}) {
    SCOPED_TRACE(setting);
    std::unique_ptr<FifoPrinter> fifo;
    std::string target = setting;
    if (target == "fifo") {
      fifo = std::make_unique<FifoPrinter>(at("lp.fifo"), PeerBehaviour::Stall);
      target = "file:" + at("lp.fifo");
    }
    // The timeout bounds the wait for the command after the cancel; the write itself is given up well before.
    auto port = portFor(target, milliseconds(1000));
    ASSERT_EQ(port.open(), PortOpen::Ok);
    int asked = 0;
    port.setGiveUp([&] { return ++asked == 3; });
    EXPECT_FALSE(port.write("ab", 2).fault) << "a write that does not wait asks nothing";
    EXPECT_EQ(asked, 0);
    const std::string bytes = pattern(1 << 20);
    long long taken = -1;
    try {
      port.write(bytes.data(), bytes.size());
    } catch (const WriteGivenUp& given) {
      taken = given.taken;
    }
    EXPECT_EQ(asked, 3) << "given up, not timed out";
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, static_cast<long long>(bytes.size()));
    EXPECT_FALSE(port.close()) << "what was cancelled is no failure";
    EXPECT_FALSE(port.isOpen());
  }
}

// Whether a process of that id is still there and not just waiting to be reaped.
bool running(const std::string& pidText) {
  if (pidText.empty()) return false;
  std::ifstream in("/proc/" + pidText.substr(0, pidText.find('\n')) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The end of the job calls `settled` once, the moment the printer is sure to have every byte, before it waits
// for anything else: a network printer's close, what a print command left running; and never when the printer
// has not got the job.
TEST_F(PrinterPortTest, TheJobIsSettledTheMomentThePrinterHasItBeforeAnythingElseIsWaitedFor) {
  LoopbackPrinter keepsConnection(PeerBehaviour::NeverClose), stalls(PeerBehaviour::Stall);
  const std::string out = at("out.prn"), pid = at("pid");
  struct Case {
    std::string label, setting;
    bool settles;
    // Looked at in the callback: what must still be going on then; empty: nothing.
    std::function<std::string(PosixPrinterPort& port)> stillWaited;
  };
  const Case cases[] = {
      {"a network printer that keeps the connection", "socket://127.0.0.1:" + std::to_string(keepsConnection.port()),
       true, [](PosixPrinterPort& port) { return port.isOpen() ? "" : "the connection was closed first"; }},
      {"a command that leaves a child running", "|cat > '" + out + "'; sleep 30 & echo $! > '" + pid + "'", true,
       [&](PosixPrinterPort&) {
         if (readFile(out) != pattern(100'000)) return std::string("the command had not read everything");
         return running(readFile(pid)) ? std::string() : "what it left running was ended first";
       }},
      {"a file", "file:" + out, true,
       [&](PosixPrinterPort&) { return readFile(out) == pattern(100'000) ? "" : "the file is not complete"; }},
      {"a device", "/dev/null", true, nullptr},
      {"a FIFO its reader empties", "file:" + at("fifo"), true, nullptr},
      {"a network printer that stops reading", "socket://127.0.0.1:" + std::to_string(stalls.port()), false, nullptr},
      {"a command that fails", "|cat > /dev/null; exit 1", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ignored;
    fs::remove(out, ignored);
    std::unique_ptr<FifoPrinter> reader;
    if (c.setting == "file:" + at("fifo")) reader = std::make_unique<FifoPrinter>(at("fifo"), PeerBehaviour::ReadAll);
    auto port = portFor(c.setting, milliseconds(500));
    ASSERT_EQ(port.open(), PortOpen::Ok);
    const std::string bytes = pattern(c.settles ? 100'000 : 64 << 20);
    port.write(bytes.data(), bytes.size());
    int calls = 0;
    std::string notYet;
    const Fault fault = port.finish([&] {
      ++calls;
      EXPECT_TRUE(port.delivered());
      if (c.stillWaited) notYet = c.stillWaited(port);
    });
    EXPECT_EQ(calls, c.settles ? 1 : 0);
    EXPECT_EQ(notYet, "");
    EXPECT_EQ(static_cast<bool>(fault), !c.settles);
    EXPECT_EQ(port.delivered(), c.settles);
    EXPECT_FALSE(port.isOpen());
    if (reader) {
      EXPECT_EQ(reader->received(), bytes);
    }
  }
  EXPECT_FALSE(running(readFile(pid))) << "what the command left running is ended after all";
}

TEST_F(PrinterPortTest, InvalidSettingFindsNoDevice) {
  auto port = portFor("|");
  EXPECT_EQ(port.open(), PortOpen::NoDevice);
}

}  // namespace
}  // namespace qx::platform
