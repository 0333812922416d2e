// The three opens: channel numbers, access lists, the failure numbers, devices, creation and the append point.
#include <gtest/gtest.h>

#include "io_fixture.h"

namespace qx::testing {
namespace {

using io::AppendAccess;
using io::ErrorNumber;
using platform::Access;
using platform::OpenFailure;

// Opens files through io::Files over the in-memory tree and checks the error raised, the channel's
// state and what the host was asked to do. openIn turns a mode into one of the three open calls
// and hands back the raised number, or none() on success. Fixture tests keep one layer throughout,
// while the table tests that need a clean tree build an IoLayer per case. Open handles are counted
// on the host, so an open that fails halfway and leaves its file open is noticed.
const std::string kFile = "C:\\WORK\\F.PRN";

// Measure is an append open with read-only access, used to learn the append point. BinaryNoCreate
// is a binary open that leaves a missing file missing.
enum class Mode { Input, Append, Measure, Binary, BinaryNoCreate };

// Takes the Files object as an argument so that the table tests can pass a fresh layer for each
// case.
std::optional<ErrorNumber> openIn(io::Files& files, Mode mode, const std::string& name = "F.PRN", int channel = 1) {
    return raisedBy([&] {
      switch (mode) {
        case Mode::Input:
          return files.openInput(name, channel);
        case Mode::Append:
          return files.openAppend(name, channel);
        case Mode::Measure:
          return files.openAppend(name, channel, AppendAccess::ReadOnly);
        case Mode::Binary:
          return files.openBinary(name, channel);
        case Mode::BinaryNoCreate:
          return files.openBinary(name, channel, false);
      }
    });
}

struct OpenTest : IoTest {
  std::optional<ErrorNumber> openAs(Mode mode, const std::string& name = "F.PRN", int channel = 1) {
    return openIn(files, mode, name, channel);
  }
};

TEST_F(OpenTest, NameIsCheckedBeforeTheChannelNumber) {
  host.put(kFile, "x");
  EXPECT_EQ(openAs(Mode::Input, "", 0), ErrorNumber::BadFileNameOrNumber);
  // Channel 0 is bad as well, so getting the name's error shows which check comes first.
  EXPECT_EQ(openAs(Mode::Input, "F*.PRN", 0), ErrorNumber::BadFileName);
  EXPECT_EQ(openAs(Mode::Input, "Z:F.PRN", 0), ErrorNumber::DeviceUnavailable);
  for (int bad : {0, -1, 256}) EXPECT_EQ(openAs(Mode::Binary, "F.PRN", bad), ErrorNumber::BadFileNameOrNumber);
  // None of the refused opens above reached the host.
  EXPECT_TRUE(host.opens.empty());

  EXPECT_EQ(openAs(Mode::Input, "F.PRN", 255), none());
  EXPECT_EQ(openAs(Mode::Input, "F.PRN", 255), ErrorNumber::FileAlreadyOpen);
  // The channel is what is taken here, so a different name is refused too, and the handle count
  // below shows that no second file was opened.
  EXPECT_EQ(openAs(Mode::Binary, "OTHER", 255), ErrorNumber::FileAlreadyOpen);
  EXPECT_EQ(host.openHandles(), 1);
}

TEST(OpenFailures, NumbersByMode) {
  using SetUp = std::function<void(MemoryHostFiles&)>;
  struct Row {
    const char* what;
    SetUp setUp;
    std::string name;
    std::optional<ErrorNumber> input, append, measure, binary;
  };
  // Only Input raises for a missing file, since the other modes create it. A read-only file stops
  // Append, which needs to write, but not Measure or Binary, which can fall back on reading. Input
  // reports an unexplained refusal as FileNotFound, the others as PathFileAccessError.
  const std::vector<Row> rows = {
      {"missing directory", [](MemoryHostFiles&) {}, "NODIR\\F.PRN", ErrorNumber::PathNotFound,
       ErrorNumber::PathNotFound, ErrorNumber::PathNotFound, ErrorNumber::PathNotFound},
      {"read-only file", [](MemoryHostFiles& h) { h.put(kFile, "x"), h.setReadOnly(kFile); }, "F.PRN", none(),
       ErrorNumber::PathFileAccessError, none(), none()},
      {"locked by another process", [](MemoryHostFiles& h) { h.put(kFile, "x"), h.setLocked(kFile); }, "F.PRN",
       ErrorNumber::PermissionDenied, ErrorNumber::PermissionDenied, ErrorNumber::PermissionDenied,
       ErrorNumber::PermissionDenied},
      {"directory", [](MemoryHostFiles& h) { h.makeDirectory(kFile); }, "F.PRN", ErrorNumber::PathFileAccessError,
       ErrorNumber::PathFileAccessError, ErrorNumber::PathFileAccessError, ErrorNumber::PathFileAccessError},
      {"other refusal", [](MemoryHostFiles& h) { h.put(kFile, "x"), h.failOpen(kFile, OpenFailure::Other); },
       "F.PRN", ErrorNumber::FileNotFound, ErrorNumber::PathFileAccessError, ErrorNumber::PathFileAccessError,
       ErrorNumber::PathFileAccessError},
      {"drive gone", [](MemoryHostFiles& h) { h.put(kFile, "x"), h.failOpen(kFile, OpenFailure::NoSuchDrive); },
       "F.PRN", ErrorNumber::FileNotFound, ErrorNumber::PathFileAccessError, ErrorNumber::PathFileAccessError,
       ErrorNumber::PathFileAccessError},
      {"missing file", [](MemoryHostFiles&) {}, "F.PRN", ErrorNumber::FileNotFound, none(), none(), none()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::pair<Mode, std::optional<ErrorNumber>> modes[] = {
        {Mode::Input, row.input}, {Mode::Append, row.append}, {Mode::Measure, row.measure}, {Mode::Binary, row.binary}};
    for (const auto& [mode, expected] : modes) {
      SCOPED_TRACE(static_cast<int>(mode));
      // Each mode gets its own tree, because a file created by Append would no longer be missing
      // for Measure.
      IoLayer t;
      row.setUp(t.host);
      EXPECT_EQ(openIn(t.files, mode, row.name), expected);
      EXPECT_EQ(t.files.isOpen(1), !expected.has_value());
      // A failed open must leave neither a channel nor a host handle behind.
      EXPECT_EQ(t.host.openHandles(), expected ? 0 : 1);
    }
  }
}

TEST_F(OpenTest, AccessListsOfTheModes) {
  host.put(kFile, "x");
  // Read-only makes the host refuse the writing accesses, so the whole fallback list of a mode
  // shows up in host.opens.
  host.setReadOnly(kFile);
  const std::pair<Mode, std::vector<Access>> rows[] = {
      {Mode::Input, {Access::Read}},
      {Mode::Append, {Access::ReadWrite, Access::Write}},
      {Mode::Measure, {Access::Read}},
      {Mode::Binary, {Access::ReadWrite, Access::Write, Access::Read}},
  };
  for (const auto& [mode, accesses] : rows) {
    SCOPED_TRACE(static_cast<int>(mode));
    host.opens.clear();
    openAs(mode);
    // Append has failed at this point and its channel is free, which closeChannel accepts without
    // raising.
    files.closeChannel(1);
    std::vector<Access> asked;
    for (const auto& [path, access] : host.opens) {
      EXPECT_EQ(path, kFile);
      asked.push_back(access);
    }
    EXPECT_EQ(asked, accesses);
  }
}

TEST_F(OpenTest, MissingFileIsCreatedEmptyInTheCaseWrittenAndOpenedAgain) {
  EXPECT_EQ(openAs(Mode::Binary, "new.prn"), none());
  EXPECT_EQ(host.creates, 1);
  EXPECT_TRUE(host.exists("C:\\WORK\\NEW.PRN"));
  EXPECT_EQ(host.hostName("C:\\WORK\\NEW.PRN"), "new.prn");
  EXPECT_EQ(host.bytes("C:\\WORK\\NEW.PRN"), "");
  // The first open finds nothing, the file is created, and a second open with the same access
  // gives the channel its handle.
  ASSERT_EQ(host.opens.size(), 2u);
  EXPECT_EQ(host.opens[1].second, host.opens[0].second);
  // Even an empty file is not at its end before a read has run past it.
  EXPECT_FALSE(files.atEnd(1));

  // The path is reduced before the host sees it, so the file lands in C:\WORK although this test
  // makes no folder Sub.
  EXPECT_EQ(openAs(Mode::Append, "Sub\\..\\app.dat", 2), none());
  EXPECT_EQ(host.hostName("C:\\WORK\\APP.DAT"), "app.dat");
  EXPECT_EQ(files.nextPosition(2), 1);
}

// A file that cannot be made is refused, whatever the host names as the reason, unless a directory on the way
// is missing or another process holds it; a create that claims success but leaves no file is refused too.
TEST(OpenFailures, CreatingTheMissingFile) {
  const std::pair<OpenFailure, ErrorNumber> rows[] = {
      {OpenFailure::PathNotFound, ErrorNumber::PathNotFound},
      {OpenFailure::SharingViolation, ErrorNumber::PermissionDenied},
      {OpenFailure::AccessDenied, ErrorNumber::PathFileAccessError},
      {OpenFailure::FileNotFound, ErrorNumber::PathFileAccessError},
      {OpenFailure::NoSuchDrive, ErrorNumber::PathFileAccessError},
      {OpenFailure::Other, ErrorNumber::PathFileAccessError},
      {OpenFailure::None, ErrorNumber::PathFileAccessError},
  };
  for (const auto& [failure, expected] : rows) {
    SCOPED_TRACE(static_cast<int>(failure));
    // Input is left out because it raises FileNotFound for a missing file and creates nothing.
    for (Mode mode : {Mode::Append, Mode::Binary}) {
      SCOPED_TRACE(static_cast<int>(mode));
      IoLayer t;
      t.host.failCreate(kFile, failure);
      EXPECT_EQ(openIn(t.files, mode), expected);
      EXPECT_FALSE(t.files.isOpen(1));
      EXPECT_FALSE(t.host.exists(kFile));
      EXPECT_EQ(t.host.openHandles(), 0);
    }
  }
}

TEST_F(OpenTest, BinaryOpenThatMustNotCreateRaisesFileNotFound) {
  EXPECT_EQ(openAs(Mode::BinaryNoCreate), ErrorNumber::FileNotFound);
  EXPECT_FALSE(host.exists(kFile));
  EXPECT_EQ(host.creates, 0);
  EXPECT_FALSE(files.isOpen(1));
  host.put(kFile, "abc");
  host.setReadOnly(kFile);
  // The flag matters only when the file is missing; an existing read-only file still opens through
  // the read fallback.
  EXPECT_EQ(openAs(Mode::BinaryNoCreate), none());
}

TEST_F(OpenTest, DevicesAreSwitchedToRawMode) {
  host.putDevice("C:\\WORK\\AUX1", true);
  host.putDevice("C:\\WORK\\BADDEV", false);
  EXPECT_EQ(openAs(Mode::Append, "AUX1"), none());
  EXPECT_EQ(files.nextPosition(1), 1);
  for (Mode mode : {Mode::Input, Mode::Append, Mode::Binary}) {
    // Refusing raw mode fails the open in each of these modes, and the handle count after the loop
    // shows that only AUX1 is still open.
    EXPECT_EQ(openAs(mode, "baddev", 2), ErrorNumber::DeviceIoError);
    EXPECT_FALSE(files.isOpen(2));
  }
  EXPECT_EQ(host.openHandles(), 1);
}

TEST_F(OpenTest, AppendPointIsTheFirstByte26InTheLastBlockOf128) {
  struct Row {
    std::size_t size;
    std::vector<std::size_t> eofAt;  // 1-based places of byte 26
    std::int64_t next;
  };
  // The block is the last 128 bytes counted back from the end, not a multiple of 128 from the
  // start. With 1000 bytes it covers places 873 to 1000, so a 26 at 873 counts and one at 872 does
  // not. With 129 bytes place 1 is just outside, and the append point is 130.
  const Row rows[] = {
      {1000, {}, 1001}, {1000, {901}, 901},     {1000, {100}, 1001},     {1000, {872}, 1001},
      {1000, {873}, 873}, {1000, {950, 990}, 950}, {0, {}, 1},         {100, {5, 7}, 5},
      {128, {1}, 1},     {129, {1}, 130},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.size << " bytes, first 26 at "
                                      << (row.eofAt.empty() ? 0 : row.eofAt[0]));
    std::string bytes(row.size, 'a');
    // Places count from 1 and string indexes from 0.
    for (std::size_t at : row.eofAt) bytes[at - 1] = 26;
    host.put(kFile, bytes);
    for (Mode mode : {Mode::Append, Mode::Measure}) {
      ASSERT_EQ(openAs(mode), none());
      EXPECT_EQ(files.nextPosition(1), row.next);
      // The end test does not apply to a channel opened for append, not even one opened only to
      // measure.
      EXPECT_EQ(raisedBy([&] { files.atEnd(1); }), ErrorNumber::BadFileMode);
      files.closeChannel(1);
    }
    // Finding the append point must not cut the file at byte 26 or change it in any other way.
    EXPECT_EQ(host.bytes(kFile), bytes);
  }
}

TEST_F(OpenTest, MeasuringAReadOnlyFileGivesTheSameAppendPoint) {
  host.put(kFile, std::string(300, 'x'));
  host.setReadOnly(kFile);
  EXPECT_EQ(openAs(Mode::Append), ErrorNumber::PathFileAccessError);
  ASSERT_EQ(openAs(Mode::Measure), none());
  EXPECT_EQ(files.nextPosition(1), 301);
  files.closeChannel(1);

  // One-byte reads from the measured position on end at once: the length is what was measured.
  ASSERT_EQ(openAs(Mode::Binary), none());
  // The filler is neither a NUL nor a byte of the file, so the check below proves that the read
  // past the end overwrote it with a NUL.
  std::string one(1, '?');
  files.readBlock(1, 301, one);
  EXPECT_TRUE(files.atEnd(1));
  EXPECT_EQ(one, std::string(1, '\0'));
}

TEST_F(OpenTest, MeasuringOpenThatCannotReadTheFileRaises) {
  host.put(kFile, "abc");
  // The open itself succeeds and the failure comes from reading the file for its append point. The
  // handle already obtained must then be closed and the number freed.
  host.failReads(kFile, {platform::DeviceCondition::SharingViolation, false, 0});
  EXPECT_EQ(openAs(Mode::Measure), ErrorNumber::PermissionDenied);
  host.failReads(kFile, {platform::DeviceCondition::Other, false, 0});
  EXPECT_EQ(openAs(Mode::Append), ErrorNumber::PathFileAccessError);
  EXPECT_FALSE(files.isOpen(1));
  EXPECT_EQ(host.openHandles(), 0);
}

TEST_F(OpenTest, ClosingSkipsFreeNumbersAndFreesTheNumberEvenWhenRefused) {
  files.closeChannel(1);
  // Numbers outside 1 to 255 are skipped like free ones, without raising.
  files.closeChannel(0);
  files.closeChannel(300);
  host.put(kFile, "x");
  ASSERT_EQ(openAs(Mode::Input), none());
  files.closeChannel(1);
  EXPECT_FALSE(files.isOpen(1));
  EXPECT_EQ(host.openHandles(), 0);

  // The host now refuses the close. The error still reaches the caller, but the number is freed
  // first, which is why the next open on channel 1 succeeds.
  host.failClose(kFile, {platform::DeviceCondition::SharingViolation, false, 0});
  ASSERT_EQ(openAs(Mode::Binary), none());
  EXPECT_EQ(raisedBy([&] { files.closeChannel(1); }), ErrorNumber::PermissionDenied);
  EXPECT_FALSE(files.isOpen(1));
  host.failClose(kFile, {platform::DeviceCondition::Other, false, 0});
  ASSERT_EQ(openAs(Mode::Binary), none());
  EXPECT_EQ(raisedBy([&] { files.closeChannel(1); }), ErrorNumber::PathFileAccessError);
}

TEST_F(OpenTest, CloseAllClosesEveryChannelAndThePrinterAndSendsNothing) {
  host.put(kFile, "x");
  host.put("C:\\WORK\\G.PRN", "y");
  // F.PRN refuses to close, yet closeAll must not raise and must still close the channels after
  // it.
  host.failClose(kFile, {platform::DeviceCondition::Other, false, 0});
  ASSERT_EQ(openAs(Mode::Input, "F.PRN", 1), none());
  ASSERT_EQ(openAs(Mode::Binary, "G.PRN", 7), none());
  ASSERT_EQ(openAs(Mode::Binary, "LPT1", 2), none());
  files.closeAll();
  EXPECT_EQ(host.openHandles(), 0);
  for (int n : {1, 2, 7}) EXPECT_FALSE(files.isOpen(n));
  EXPECT_FALSE(printer.isOpen());
  // This is where the printer connection ends; closing a single printer channel leaves it open.
  EXPECT_EQ(printer.closes, 1);
  EXPECT_TRUE(printer.writeSizes.empty());
}

}  // namespace
}  // namespace qx::testing
