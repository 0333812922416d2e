// The print run over the in-memory files and the fake printer: blocks, copies, the page test, Escape, and failures.
#include "printing/print_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/base/interrupted.h"
#include "support/program_rig.h"
#include "support/raised.h"
#include "support/screen_text.h"

namespace qx::printing {
namespace {

using platform::DeviceCondition;
using platform::Key;

// Where "doc.prn", the default name in Rig::print, is expected to be found: the job carries a bare
// lower-case name, and the run has to resolve it to this full path.
constexpr const char* kPath = "C:\\WORK\\DOC.PRN";

// How a run ended: exitStatus is set when printRun returned, error when it raised, so a set error
// means that no status came back.
struct Outcome {
  std::optional<int> exitStatus;
  std::optional<io::ErrorNumber> error;
};

// A fresh program whose keyboard presses Escape when a run goes on too long.
struct Rig : testing::ProgramRig {
  // Called at every key poll; past pollLimit polls Escape is pressed, so that a run that never ends fails instead.
  std::function<void(int poll)> onPoll;
  // A copy costs one poll per block and one more at its end, so a test with a very large file must
  // raise this limit before printing.
  int pollLimit = 20000;

  Rig() {
    // The test's own hook goes first, so keys it presses at a poll are queued ahead of the Escape
    // from the limit. The lambda holds this, so a rig has to stay where it was built.
    terminal.onPoll = [this](int poll) {
      if (onPoll) onPoll(poll);
      if (poll > pollLimit) terminal.press(Key::character(platform::ascii::Escape));
    };
  }

  // Replaces the whole print job. A test that changes single fields of the job beforehand has to
  // call printRun itself, or its changes are lost here.
  Outcome print(float total, float pages, std::string name = "doc.prn") {
    program.printJob = PrintJob{std::move(name), total, pages};
    Outcome outcome;
    outcome.error = testing::raisedBy([&] { outcome.exitStatus = printRun(program); });
    return outcome;
  }

  // The state after an orderly end, completed or cancelled: the text alone on a cleared screen in
  // 7 on 0, the cursor below it, and files 1 and 2 closed. The text may have 80 characters at
  // most, since the padding is an unsigned subtraction.
  void expectClosingLine(const std::string& text) {
    EXPECT_EQ(testing::rowText(program.screen, 1), text + std::string(80 - text.size(), ' '));
    for (int r = 2; r <= 25; ++r) EXPECT_EQ(testing::rowText(program.screen, r), std::string(80, ' ')) << r;
    EXPECT_EQ(program.screen.image().at(1, 1).attr, 0x07);
    EXPECT_EQ(program.screen.row(), 2);
    EXPECT_EQ(program.screen.column(), 1);
    EXPECT_FALSE(program.files.isOpen(1));
    EXPECT_FALSE(program.files.isOpen(2));
    EXPECT_EQ(host.openHandles(), 0);
  }
};

std::string pattern(std::size_t n) {
  std::string bytes;
  // The run of 251 values does not line up with blocks of 200, and each run is mixed with its own
  // number: byte 0 is 0, byte 251 is 0 ^ 1 = 1. Swapped, repeated or dropped blocks therefore show
  // up in a comparison. The whole pattern repeats only after 251 * 256 = 64256 bytes.
  for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>((i % 251) ^ (i / 251 % 256)));
  return bytes;
}

// What one copy of a file sends: its bytes, then zeros to the end of the block after the last full one.
std::string copyOf(const std::string& bytes) {
  // A length that is a multiple of 200 still gets a whole block of zeros: 1000 bytes become 1200,
  // 0 become 200, while 401 become 600.
  return bytes + std::string(200 - bytes.size() % 200, '\0');
}

// The literal is split because c is a hex digit and would otherwise be read as part of the escape.
// 0x84 is the a umlaut in code page 437.
const std::string kFarewell = "Bis zum n\x84" "chsten Mal ...";

TEST(PrintRun, CopiesAreWholeFilesInBlocksOfTwoHundred) {
  struct Case {
    // The page count is cut towards zero to give the copies: 2.999 prints two, while 0.5 and -1
    // print none and still end normally.
    std::size_t length;
    float pages;
    int copies;
    std::size_t blocksPerCopy;
  } cases[] = {
      {1000, 1, 1, 6}, {1100, 1, 1, 6}, {0, 1, 1, 1},    {1000, 2, 2, 6},   {199, 3, 3, 1},
      {1000, 0, 0, 6}, {1000, 1.5f, 1, 6}, {1000, -1, 0, 6}, {1000, 0.5f, 0, 6}, {401, 2.999f, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes, " + std::to_string(c.pages) + " pages");
    Rig t;
    t.host.put(kPath, pattern(c.length));
    const Outcome outcome = t.print(static_cast<float>(c.length), c.pages);
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.exitStatus, 0);
    std::string expected;
    for (int i = 0; i < c.copies; ++i) expected += copyOf(pattern(c.length));
    EXPECT_EQ(t.printer.received.size(), c.copies * c.blocksPerCopy * 200);
    EXPECT_EQ(t.printer.received, expected);
    for (std::size_t size : t.printer.writeSizes) EXPECT_EQ(size, 200u);  // one write per block
    // One poll comes before each block and one more where the end of the file is found: 1000 bytes
    // take 6 blocks and 7 polls, two copies of them 14.
    EXPECT_EQ(t.terminal.polls, c.copies * static_cast<int>(c.blocksPerCopy + 1));
    // The printer stays open across the copies, and a run without copies never opens it.
    EXPECT_EQ(t.printer.opens, c.copies > 0 ? 1 : 0);
    t.expectClosingLine(kFarewell);
    EXPECT_EQ(t.host.bytes(kPath), pattern(c.length));
  }
}

TEST(PrintRun, EveryByteValueGoesOutUnchanged) {
  Rig t;
  // The explicit lengths keep the zero bytes, at which a plain literal would end. Zeros, line ends
  // and 0x1a are the bytes that text-mode reading or writing would alter or stop at.
  std::string bytes = std::string("\0\n\r\x1a\r\n\x1a\0", 8);
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  bytes += std::string("\x1a\x1a\r\r\n\n\0\0", 8);
  t.host.put(kPath, bytes);
  const Outcome outcome = t.print(static_cast<float>(bytes.size()), 1);
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(t.printer.received, copyOf(bytes));
}

TEST(PrintRun, MissingFileRaisesFileNotFoundAndCreatesNothing) {
  Rig t;
  const Outcome outcome = t.print(1000, 2, "gone.prn");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error, io::ErrorNumber::FileNotFound);
  EXPECT_EQ(t.program.section, section::Copy);
  EXPECT_EQ(t.program.screen.attribute(), 0x17);  // the error screen comes up in 7 on 1
  EXPECT_FALSE(t.host.exists("C:\\WORK\\GONE.PRN"));
  EXPECT_EQ(t.host.creates, 0);
  EXPECT_TRUE(t.printer.received.empty());
  // The file is opened ahead of the printer, so a missing file leaves the printer untouched.
  EXPECT_EQ(t.printer.opens, 0);
}

TEST(PrintRun, EscapeEndsTheRunWithThePagesDone) {
  struct Case {
    const char* what;
    std::size_t length;
    int escapeAtPoll;  // polls are counted over the whole run
    std::string typedAhead;
    std::size_t blocksSent;
    const char* pagesDone;
  } cases[] = {
      {"first copy", 1000, 3, "", 2, " 0 "},
      {"before the first block", 1000, 1, "", 0, " 0 "},
      {"behind two other keys", 1000, 1, "ab", 2, " 0 "},
      {"after the last block with file bytes, before the end is seen", 100, 2, "", 1, " 0 "},
      {"second copy", 1000, 9, "", 7, " 1 "},
  };
  // With 1000 bytes a copy uses 7 polls. Poll 8 precedes the first block of the second copy and
  // poll 9 its second, so Escape at poll 9 leaves 6 + 1 = 7 blocks sent and one page done. A page
  // counts only once its end has been seen, hence 0 for the 100-byte file whose single block went
  // out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig t;
    t.host.put(kPath, pattern(c.length));
    t.terminal.type(c.typedAhead);
    // The hook runs before the poll takes its key, so Escape at poll 1 stops the run with nothing
    // sent. Each poll takes one key: behind "ab" the Escape is met at poll 3, after two blocks.
    t.onPoll = [&](int poll) {
      if (poll == c.escapeAtPoll) t.terminal.press(Key::character(platform::ascii::Escape));
    };
    const Outcome outcome = t.print(static_cast<float>(c.length), 3);
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(t.printer.received.size(), c.blocksSent * 200);
    t.expectClosingLine(std::string("Abgebrochen ! ") + c.pagesDone + " Seite(n) gedruckt !");
  }
}

TEST(PrintRun, FaultsRaiseTheirNumberInTheirSection) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> arrange;
    io::ErrorNumber number;
    int section;
    std::size_t bytesSent;
  } cases[] = {
      {"write fault in the second block",
       [](Rig& t) { t.printer.faultAtWrite[2] = {DeviceCondition::WriteFault, true}; },
       io::ErrorNumber::DeviceFault, section::BlockTransfer, 200},
      {"out of paper in the first block",
       [](Rig& t) { t.printer.faultAtWrite[1] = {DeviceCondition::OutOfPaper, true}; },
       io::ErrorNumber::OutOfPaper, section::BlockTransfer, 0},
      {"not ready in the third block",
       [](Rig& t) { t.printer.faultAtWrite[3] = {DeviceCondition::NotReady, true}; },
       io::ErrorNumber::DeviceTimeout, section::BlockTransfer, 400},
      {"no printer at the open",
       [](Rig& t) { t.printer.openResult = platform::PortOpen::NoDevice; },
       io::ErrorNumber::PathFileAccessError, section::Copy, 0},
  };
  // Writes are counted from 1 and a failing block delivers nothing here, so a fault at write n
  // leaves (n - 1) * 200 bytes received.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig t;
    t.host.put(kPath, pattern(1000));
    c.arrange(t);
    const Outcome outcome = t.print(1000, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error, c.number);
    EXPECT_EQ(t.program.section, c.section);
    EXPECT_EQ(t.program.screen.attribute(), 0x17);
    EXPECT_EQ(t.printer.received.size(), c.bytesSent);
    EXPECT_EQ(t.printer.received, pattern(1000).substr(0, c.bytesSent));
  }
}

TEST(PrintRun, EscapeNextWhileThePrinterHoldsABlockGivesTheBlockUp) {
  struct Case {
    const char* what;
    std::string typedAtTheStall;
    std::size_t bytesSent;
  } cases[] = {
      {"Escape next", "\x1b", 2 * 200 + 50},  // the third block is cut short where the printer stopped
      {"another key before it", "x\x1b", 4 * 200},  // used up at the next block: the Escape is met one later
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig t;
    t.host.put(kPath, pattern(1000));
    // The third write takes 50 bytes and then stalls, which gives 2 * 200 + 50 = 450 bytes if the
    // block is given up.
    t.printer.stallAtWrite[3] = 50;
    t.printer.setIdle([&] {
      // Keys arrive only during the third write, so they cannot be met at an earlier poll.
      if (t.printer.writeSizes.size() == 3) t.terminal.type(c.typedAtTheStall);
    });
    // The wait is given up only when Escape is the next key. With "x" in front the third block
    // completes, the poll before the fourth takes the "x", and the one before the fifth takes the
    // Escape: 800 bytes.
    t.printer.setGiveUp([&] { return t.terminal.escapeWaiting(); });
    const Outcome outcome = t.print(1000, 2);
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(t.printer.received, pattern(1000).substr(0, c.bytesSent));
    EXPECT_TRUE(t.terminal.keys.empty()) << "the Escape is used up";
    EXPECT_TRUE(t.program.printJob.settled);
    t.expectClosingLine("Abgebrochen !  0  Seite(n) gedruckt !");
  }
}

// Settled: nothing is left to do for the job, and its job file goes. Only a job that completed or was cancelled is;
// a file that fails, before any of the job went out or part way, keeps it for a later run.
TEST(PrintRun, TheJobIsSettledOnlyWhenItCompletedOrWasCancelled) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> arrange;
    bool settled;
  } cases[] = {
      {"completed", [](Rig&) {}, true},
      {"cancelled", [](Rig& t) { t.onPoll = [&t](int poll) { if (poll == 3) t.terminal.press(Key::character(27)); }; },
       true},
      {"the file cannot be read part way", [](Rig& t) {
         t.host.failReads(kPath, {DeviceCondition::UnknownMedia, false}, 2);
       }, false},
      {"the file cannot be read at all", [](Rig& t) {
         t.host.failReads(kPath, {DeviceCondition::UnknownMedia, false}, 1);
       }, false},
      {"the file is gone", [](Rig& t) { t.program.printJob.fileName = "gone.prn"; }, false},
      {"the file is locked by its writer", [](Rig& t) { t.host.setLocked(kPath); }, false},
      {"the file is gone before the second copy",
       [](Rig& t) {
         t.program.printJob.pages = 2;
         t.printer.setIdle([&t] {
           if (t.printer.received.size() == 1000) t.host.remove(kPath);
         });
       },
       false},
      {"the printer fails", [](Rig& t) { t.printer.faultAtWrite[2] = {DeviceCondition::WriteFault, true}; }, false},
      {"there is no printer", [](Rig& t) { t.printer.openResult = platform::PortOpen::NoDevice; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig t;
    t.host.put(kPath, pattern(1000));
    t.program.printJob = PrintJob{"doc.prn", 1000, 1};
    c.arrange(t);
    try {
      printRun(t.program);
    } catch (const RaisedError&) {
    }
    EXPECT_EQ(t.program.printJob.settled, c.settled);
  }
}

// The held job file goes the moment the port says delivery is settled, before the port waits for the printer's
// close: whatever ends the run after that (a signal, SIGKILL) finds nothing to send again.
TEST(PrintRun, TheHeldJobFileGoesTheMomentDeliveryIsSettled) {
  const std::string held = "C:\\WORK\\.QX-HELD.DAT";
  struct Case {
    const char* what;
    std::function<void(Rig&)> arrange;
    bool settles;
    bool goneWhileClosing;  // the held file is gone by the time the port waits for the close
    bool interrupted;
  } cases[] = {
      {"settled, then the close", [](Rig&) {}, true, true, false},
      {"settled, then a signal while the printer closes",
       [](Rig& t) { t.printer.whileClosing = [] { throw platform::Interrupted{SIGTERM}; }; }, true, true, true},
      {"the close fails", [](Rig& t) { t.printer.closeFault = {DeviceCondition::WriteFault, true}; }, false, false,
       false},
      {"settled, the folder refuses the removal", [](Rig& t) { t.host.refuseMoves = true; }, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig t;
    t.host.put(kPath, pattern(300));
    t.host.put("C:\\WORK\\qx.dat", "doc.prn,300,2");
    t.program.heldJobFile = t.program.files.holdAside("QX.DAT", ".qx-held.dat");
    ASSERT_TRUE(t.host.exists(held));
    c.arrange(t);
    std::optional<bool> heldWhileClosing;
    std::optional<int> closesWhileClosing;
    auto closing = t.printer.whileClosing;
    t.printer.whileClosing = [&] {
      heldWhileClosing = t.host.exists(held);
      closesWhileClosing = t.printer.closes;
      if (closing) closing();
    };
    bool interrupted = false;
    try {
      t.print(300, 2);
    } catch (const platform::Interrupted&) {
      interrupted = true;
    }
    EXPECT_EQ(interrupted, c.interrupted);
    ASSERT_TRUE(heldWhileClosing);
    EXPECT_EQ(*heldWhileClosing, !c.goneWhileClosing);
    EXPECT_EQ(closesWhileClosing, 0) << "the printer's close comes after";
    EXPECT_EQ(t.program.printJob.settled, c.settles);
    EXPECT_EQ(t.host.exists(held), !c.goneWhileClosing) << "a held file not removed stays held";
    EXPECT_EQ(t.program.heldJobFile.has_value(), !c.goneWhileClosing) << "for the program end to keep or remove";
  }
}

TEST(PrintRun, ShowsThePrintScreenOfTheCopyUnderWay) {
  Rig t;
  t.host.put(kPath, pattern(1000));
  std::string pageLine, byteLine;
  t.onPoll = [&](int poll) {
    // Polls 1 to 7 belong to the first copy and 8 to 10 to the first three blocks of the second.
    // The screen is read inside the poll because the closing line clears it.
    if (poll == 11) {  // the fourth block of the second copy is next
      pageLine = testing::textAt(t.program.screen, 9, 31, 18);
      byteLine = testing::textAt(t.program.screen, 11, 12, 33);
      t.terminal.press(Key::character(platform::ascii::Escape));
    }
  };
  ASSERT_FALSE(t.print(1000, 2).error);
  EXPECT_EQ(pageLine, " Seite  2  von  2 ");
  EXPECT_EQ(byteLine, "            Drucke Byte  401  von");  // the third block's line
}

// A run that ends by a failure or a signal leaves the print screen with the line of the block under way, for the
// screen that is kept.
TEST(PrintRun, ARunCutShortLeavesTheLineOfTheBlockUnderWay) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> arrange;
    const char* line;
  } cases[] = {
      {"the printer fails in the third block",
       [](Rig& t) { t.printer.faultAtWrite[3] = {DeviceCondition::WriteFault, true}; }, "401"},
      {"the file fails at the second read",
       [](Rig& t) { t.host.failReads(kPath, {DeviceCondition::UnknownMedia, false}, 2); }, "201"},
      {"a signal at the poll before the fifth block",
       [](Rig& t) { t.onPoll = [](int poll) { if (poll == 5) throw platform::Interrupted{15}; }; }, "601"},
  };
  // The line is drawn before its block is read and sent, so a failure at block n shows (n - 1) *
  // 200 + 1. The signal comes at the poll before the fifth block, while the line of the fourth,
  // 601, still stands.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig t;
    t.host.put(kPath, pattern(1000));
    c.arrange(t);
    // Interrupted passes through Rig::print, which returns only raised errors as an outcome.
    try {
      t.print(1000, 1);
    } catch (const platform::Interrupted&) {
    }
    EXPECT_EQ(testing::textAt(t.program.screen, 11, 12, 40), std::string("            Drucke Byte  ") + c.line + "  von  1000 ");
  }
}

// Past 16,777,216 bytes a float no longer holds every block position; the blocks still follow the file.
TEST(PrintRun, BlocksStayExactInLargeFiles) {
  Rig t;
  // The size is 16781217. Floats are 2 apart in this range, so the total handed to the job becomes
  // 16781216, one byte short; the end of a copy has to come from the file and not from that total.
  const std::string bytes = pattern(16777216 + 4001);
  t.host.put(kPath, bytes);
  t.pollLimit = 200000;
  const Outcome outcome = t.print(static_cast<float>(bytes.size()), 1);
  ASSERT_FALSE(outcome.error);
  ASSERT_EQ(t.printer.received.size(), (bytes.size() / 200 + 1) * 200);
  // Compared as a bool, so that a mismatch does not print two strings of 16 MB.
  EXPECT_TRUE(t.printer.received == copyOf(bytes));
}

}  // namespace
}  // namespace qx::printing
