// The printer line and the printer channel over the one printer connection.
#include <gtest/gtest.h>

#include "io_fixture.h"
#include "platform/base/diagnosis.h"

namespace qx::testing {
namespace {

using io::ErrorNumber;
using platform::DeviceCondition;
using platform::Fault;
using platform::PortOpen;

// Drives the file layer against a fake printer and checks which bytes arrive, in how many writes,
// and which error number each failure becomes. The printer is reached in two ways, by the empty
// line and by channels opened on LPT1, and both share one connection that the first user opens and
// that closing a channel leaves open. The fake counts writes from 1 across both ways, so a fault
// planned for a given write depends on everything sent before it. Tests that go through a table
// build a new IoLayer per row for that reason.
struct Printer : IoTest {};

TEST_F(Printer, EmptyLineIsTwoOneByteWritesOverTheConnectionItOpens) {
  files.printEmptyLine();
  EXPECT_EQ(printer.received, "\r\n");
  // Carriage return and line feed go out separately, so a fault can fall between them.
  EXPECT_EQ(printer.writeSizes, (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(printer.opens, 1);
  EXPECT_TRUE(printer.isOpen());

  files.printEmptyLine();
  EXPECT_EQ(printer.received, "\r\n\r\n");
  EXPECT_EQ(printer.opens, 1);
}

TEST_F(Printer, EmptyLineFailures) {
  struct Row {
    const char* what;
    PortOpen open;
    // Keyed by the number of the write: 1 is the carriage return, 2 the line feed.
    std::map<int, Fault> faults;
    ErrorNumber expected;
    std::string received;
  };
  // A fault at write 2 leaves "\r" already received, while one at write 1 leaves nothing. The flag
  // after the condition tells a device from a disk: NotReady gives DeviceTimeout when it is true
  // and DiskNotReady when it is false.
  const std::vector<Row> rows = {
      {"no device", PortOpen::NoDevice, {}, ErrorNumber::DeviceUnavailable, ""},
      {"no port", PortOpen::NoPort, {}, ErrorNumber::DeviceUnavailable, ""},
      {"no raw mode", PortOpen::RawModeFailed, {}, ErrorNumber::DeviceUnavailable, ""},
      {"refused", PortOpen::Ok, {{1, {DeviceCondition::Refused, true, 0}}}, ErrorNumber::DeviceUnavailable, ""},
      {"refused line feed", PortOpen::Ok, {{2, {DeviceCondition::Refused, true, 0}}}, ErrorNumber::DeviceUnavailable,
       "\r"},
      {"not ready", PortOpen::Ok, {{1, {DeviceCondition::NotReady, true, 0}}}, ErrorNumber::DeviceTimeout, ""},
      {"out of paper", PortOpen::Ok, {{2, {DeviceCondition::OutOfPaper, true, 0}}}, ErrorNumber::OutOfPaper, "\r"},
      {"write fault", PortOpen::Ok, {{1, {DeviceCondition::WriteFault, true, 0}}}, ErrorNumber::DeviceFault, ""},
      {"other", PortOpen::Ok, {{1, {DeviceCondition::Other, true, 0}}}, ErrorNumber::DeviceIoError, ""},
      {"busy", PortOpen::Ok, {{1, {DeviceCondition::SharingViolation, true, 0}}}, ErrorNumber::PermissionDenied, ""},
      {"gone", PortOpen::Ok, {{1, {DeviceCondition::UnknownUnit, true, 0}}}, ErrorNumber::DeviceUnavailable, ""},
      {"disk-style not ready", PortOpen::Ok, {{1, {DeviceCondition::NotReady, false, 0}}}, ErrorNumber::DiskNotReady,
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new layer per row, as an open connection and its write count would otherwise carry over
    // into the next row.
    IoLayer t;
    t.printer.openResult = row.open;
    t.printer.faultAtWrite = row.faults;
    EXPECT_EQ(raisedBy([&] { t.files.printEmptyLine(); }), row.expected);
    EXPECT_EQ(t.printer.received, row.received);
    // When the open fails, no write may even be tried.
    if (row.open != PortOpen::Ok) {
      EXPECT_TRUE(t.printer.writeSizes.empty());
    }
  }
}

TEST_F(Printer, ChannelSharesTheLinesConnectionAndSendsNothingOnOpenOrClose) {
  files.printEmptyLine();
  for (int copy = 0; copy < 3; ++copy) {
    files.openBinary("LPT1", 2);
    files.closeChannel(2);
  }
  // Folder, extension and letter case do not matter: this name still means the printer.
  files.openBinary("c:\\any\\where\\lpt1.prn", 2);
  files.openBinary("LPT1", 3);  // a second channel at the same time: still the one connection
  files.closeChannel(3);
  EXPECT_EQ(printer.opens, 1);
  EXPECT_EQ(printer.closes, 0);
  EXPECT_EQ(printer.received, "\r\n");
  EXPECT_TRUE(printer.isOpen());
  // The device name must not reach the host's files, neither as a created file nor as an attempted
  // open.
  EXPECT_FALSE(host.exists("C:\\WORK\\LPT1"));
  EXPECT_TRUE(host.opens.empty());
}

TEST_F(Printer, ChannelOpensTheConnectionWhenTheLineHasNot) {
  files.openBinary("LPT1", 2);
  EXPECT_EQ(printer.opens, 1);
  files.printEmptyLine();
  EXPECT_EQ(printer.opens, 1);
  EXPECT_EQ(printer.received, "\r\n");
}

TEST_F(Printer, ChannelOpenFailures) {
  {
    // The same open failure has another number here than for the empty line: without raw mode the
    // channel raises DeviceIoError, the line DeviceUnavailable.
    IoLayer t;
    t.printer.openResult = PortOpen::RawModeFailed;
    EXPECT_EQ(raisedBy([&] { t.files.openBinary("LPT1", 2); }), ErrorNumber::DeviceIoError);
    EXPECT_FALSE(t.files.isOpen(2));
  }
  {
    IoLayer t;
    // A missing device is PathFileAccessError for the channel, but DeviceUnavailable for the empty
    // line.
    t.printer.openResult = PortOpen::NoDevice;
    EXPECT_EQ(raisedBy([&] { t.files.openBinary("LPT1", 2); }), ErrorNumber::PathFileAccessError);
    EXPECT_FALSE(t.files.isOpen(2));
  }
  // The printer is only ever written to: opening it to read items or to measure it is refused.
  EXPECT_EQ(raisedBy([&] { files.openInput("LPT1", 1); }), ErrorNumber::PathFileAccessError);
  EXPECT_EQ(raisedBy([&] { files.openAppend("LPT1", 1, io::AppendAccess::ReadOnly); }),
            ErrorNumber::PathFileAccessError);
  EXPECT_FALSE(files.isOpen(1));
}

TEST_F(Printer, BlocksGoUnchangedInTheOrderOfTheWritesAsOneWriteEach) {
  files.printEmptyLine();
  files.openBinary("LPT1", 2);
  // The length is given because the text starts with a NUL, which would otherwise end it at once.
  // The control bytes, 0x1a among them, must pass untranslated.
  const std::string odd("\0\n\r\x1a\r\n\x1a\xff", 8);
  // Positions 401, 201 and 1 run backwards, yet the bytes must arrive in the order of the calls.
  files.writeBlock(2, 401, "second-position-first");
  files.writeBlock(2, 201, odd);
  files.writeBlock(2, 1, "");
  files.writeBlock(2, 1, std::string(200, 'p'));
  EXPECT_EQ(printer.received, "\r\nsecond-position-first" + odd + std::string(200, 'p'));
  // Two single bytes from the empty line, then blocks of 21, 8 and 200. The empty block adds no
  // write.
  EXPECT_EQ(printer.writeSizes, (std::vector<std::size_t>{1, 1, 21, 8, 200}));
  files.closeChannel(2);
  EXPECT_EQ(printer.writeSizes.size(), 5u);
}

TEST_F(Printer, ChannelPositionChecks) {
  files.openBinary("LPT1", 2);
  EXPECT_EQ(raisedBy([&] { files.writeBlock(2, 0, "x"); }), ErrorNumber::BadRecordNumber);
  // The position is checked even when there is nothing to write.
  EXPECT_EQ(raisedBy([&] { files.writeBlock(2, 0, ""); }), ErrorNumber::BadRecordNumber);
  // The printer is never positioned: blocks of a file beyond 2 GiB (and 4 GiB) reach it like any other.
  const std::int64_t limit = 2147483647;
  // Ten bytes from 2147483638 end exactly at 2147483647, and the next block, starting one later,
  // ends one past it. Neither may raise an error.
  EXPECT_EQ(raisedBy([&] { files.writeBlock(2, limit - 9, "0123456789"); }), none());
  EXPECT_EQ(raisedBy([&] { files.writeBlock(2, limit - 8, "abcdefghij"); }), none());
  // This is 2^32 + 1, which would turn into 1 if the position were cut to 32 bits.
  EXPECT_EQ(raisedBy([&] { files.writeBlock(2, 4294967297LL, "K"); }), none());
  EXPECT_EQ(raisedBy([&] { files.writeBlock(2, limit + 5, ""); }), none());
  EXPECT_EQ(printer.received, "0123456789abcdefghijK");
  EXPECT_FALSE(files.atEnd(2));
  std::string buffer(1, ' ');
  // Reading from the printer channel is an error, although atEnd has just answered false.
  EXPECT_EQ(raisedBy([&] { files.readBlock(2, 1, buffer); }), ErrorNumber::DeviceIoError);
}

TEST_F(Printer, ReportedConditionsOfABlockWrite) {
  struct Row {
    Fault fault;
    ErrorNumber expected;
  };
  // Refused becomes DeviceIoError for a block, whereas the empty line reports it as
  // DeviceUnavailable.
  const Row rows[] = {
      {{DeviceCondition::WriteFault, true, 5}, ErrorNumber::DeviceFault},
      {{DeviceCondition::OutOfPaper, true, 28}, ErrorNumber::OutOfPaper},
      {{DeviceCondition::NotReady, true, 0}, ErrorNumber::DeviceTimeout},
      {{DeviceCondition::Other, true, 0}, ErrorNumber::DeviceIoError},
      {{DeviceCondition::Refused, true, 0}, ErrorNumber::DeviceIoError},
      {{DeviceCondition::UnknownUnit, true, 19}, ErrorNumber::DeviceUnavailable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.fault.condition));
    IoLayer t;
    // Opening sends nothing, so "first" is write 1 and "second" is write 2, the one that fails.
    t.printer.faultAtWrite[2] = row.fault;
    t.files.openBinary("LPT1", 2);
    t.files.writeBlock(2, 1, "first");
    EXPECT_EQ(raisedBy([&] { t.files.writeBlock(2, 6, "second"); }), row.expected);
    EXPECT_TRUE(t.files.isOpen(2));  // only a short write closes the channel
    EXPECT_EQ(t.printer.received, "first");
  }
}

TEST_F(Printer, ShortWriteClosesTheChannelAndFreesItsNumber) {
  files.printEmptyLine();
  // Writes 1 and 2 are the empty line and write 3 is the first block, so the second block is write
  // 4. It gets 150 of its 200 bytes through.
  printer.shortAtWrite[4] = 150;
  files.openBinary("LPT1", 2);
  files.writeBlock(2, 1, std::string(200, 'a'));
  EXPECT_EQ(raisedBy([&] { files.writeBlock(2, 201, std::string(200, 'b')); }), ErrorNumber::DeviceIoError);
  EXPECT_FALSE(files.isOpen(2));
  // The channel is already closed, so this fails on the number and not on the printer.
  EXPECT_EQ(raisedBy([&] { files.writeBlock(2, 401, "c"); }), ErrorNumber::BadFileNameOrNumber);
  // Only the channel is given up; the shared connection stays open for the next one.
  EXPECT_TRUE(printer.isOpen());
  files.openBinary("LPT1", 2);  // the number is free again, over the same connection
  EXPECT_EQ(printer.opens, 1);
}

// A failed open of, or write to, the printer is the printer's failure, whatever its number; a bad call on the
// printer channel and a failed file are not. The error carries the words of the failure line: the printer's own,
// or a file's name and reason; nothing is noted program-wide.
TEST(PrinterOrigin, WhatThePrinterRaisesIsMarkedAsThePrinters) {
  struct Row {
    const char* what;
    std::function<void(IoLayer&)> action;
    ErrorNumber number;
    bool printer;
    std::string words;  // what the error carries for the failure line; empty: none
  };
  // Rows marked true are failures of the device itself. A wrong position, or opening the printer
  // to read, is the caller's mistake and stays false even though LPT1 is involved.
  const Row rows[] = {
      {"test line, no device", [](IoLayer& t) { t.printer.openResult = PortOpen::NoDevice; t.files.printEmptyLine(); },
       ErrorNumber::DeviceUnavailable, true, "printer fake: not there"},
      {"test line, out of paper",
       [](IoLayer& t) {
         // The fourth value of a fault is its text, which must reach the error unchanged.
         t.printer.faultAtWrite[1] = {DeviceCondition::OutOfPaper, true, 0, "printer /dev/usb/lp0: out of paper"};
         t.files.printEmptyLine();
       },
       ErrorNumber::OutOfPaper, true, "printer /dev/usb/lp0: out of paper"},
      {"channel open, no raw mode",
       [](IoLayer& t) { t.printer.openResult = PortOpen::RawModeFailed; t.files.openBinary("LPT1", 2); },
       ErrorNumber::DeviceIoError, true, "printer fake: not there"},
      {"block write, not ready",
       [](IoLayer& t) {
         t.printer.faultAtWrite[1] = {DeviceCondition::NotReady, true, 0, "printer file:/p: took no bytes for 1 s"};
         t.files.openBinary("LPT1", 2);
         t.files.writeBlock(2, 1, "x");
       },
       ErrorNumber::DeviceTimeout, true, "printer file:/p: took no bytes for 1 s"},
      {"the end of the job, a fault",
       [](IoLayer& t) {
         // A fault at closing appears only when the job is finished, since closing a channel
         // leaves the connection open.
         t.printer.closeFault = {DeviceCondition::WriteFault, true, 0, "printer |lp: the command ended with status 1"};
         t.files.openBinary("LPT1", 2);
         t.files.finishPrinter([] {});
       },
       ErrorNumber::DeviceFault, true, "printer |lp: the command ended with status 1"},
      {"block write, short",
       [](IoLayer& t) {
         // One of the two bytes of "xy" is taken. A short write counts as the printer's failure
         // but carries no words.
         t.printer.shortAtWrite[1] = 1;
         t.files.openBinary("LPT1", 2);
         t.files.writeBlock(2, 1, "xy");
       },
       ErrorNumber::DeviceIoError, true, ""},
      {"block write at position 0", [](IoLayer& t) { t.files.openBinary("LPT1", 2); t.files.writeBlock(2, 0, "x"); },
       ErrorNumber::BadRecordNumber, false, ""},
      {"the printer opened to read", [](IoLayer& t) { t.files.openInput("LPT1", 1); },
       ErrorNumber::PathFileAccessError, false, ""},
      {"a missing file", [](IoLayer& t) { t.files.openBinary("Gone.prn", 1, false); }, ErrorNumber::FileNotFound,
       false, "Gone.prn: no such file"},
      {"a missing folder", [](IoLayer& t) { t.files.openInput("NOWHERE\\A.PRN", 1); }, ErrorNumber::PathNotFound,
       false, "NOWHERE\\A.PRN: no such folder"},
      {"a name that cannot be", [](IoLayer& t) { t.files.openInput("A*B.PRN", 1); }, ErrorNumber::BadFileName, false,
       "A*B.PRN: not a valid file name"},
      {"a file whose read fails",
       [](IoLayer& t) {
         // The file opens normally and only the read fails, so the error comes from readBlock.
         t.host.put("C:\\WORK\\IN.PRN", "abc");
         t.host.failReads("C:\\WORK\\IN.PRN", {DeviceCondition::Other, false, 0});
         t.files.openBinary("IN.PRN", 3);
         std::string buffer(3, ' ');
         t.files.readBlock(3, 1, buffer);
       },
       ErrorNumber::PathFileAccessError, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The note is program-wide, so one left by an earlier test would spoil the check at the end of
    // the row.
    platform::clearDiagnosis();
    IoLayer t;
    std::optional<RaisedError> raised;
    try {
      row.action(t);
    } catch (const RaisedError& error) {
      raised = error;
    }
    // Must stop the test here, as the lines below read the optional without asking again.
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->number, row.number);
    EXPECT_EQ(raised->printer, row.printer);
    EXPECT_EQ(raised->words, row.words);
    EXPECT_EQ(platform::failureNote(), "");
  }
  // Leaves no note behind for tests that run later in the same process.
  platform::clearDiagnosis();
}

}  // namespace
}  // namespace qx::testing
