// Block reads and writes at 1-based positions: zero fill, the more-data flag, the position checks, large files.
#include <gtest/gtest.h>

#include <cstring>

#include "io_fixture.h"

namespace qx::testing {
namespace {

using io::ErrorNumber;
using platform::DeviceCondition;

// Drives readBlock and writeBlock through channels opened as binary and compares buffers, the end
// flag and raised error numbers with the expected ones. Positions count from 1, a read fills the
// caller's buffer in place, and bytes beyond the end of the file become zero. The end flag belongs
// to the channel and follows the latest read that asked for at least one byte. The last test swaps
// the host for one that computes its bytes, so that a file of 5 GiB needs no storage.
const std::string kFile = "C:\\WORK\\F.PRN";

// Byte i is i * 7 + 1 modulo 256, a pattern that repeats only after 256 bytes, so blocks 200 apart
// differ. Index 223 holds 26 (1562 - 1536), a value that block reads must pass through as plain
// data.
std::string numbered(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  return bytes;
}

struct BlockTest : IoTest {};

TEST_F(BlockTest, ReadsOfTwoHundredBytesWithZeroFillAndTheEndFlag) {
  struct Read {
    std::int64_t position;
    std::size_t fromFile;  // bytes that come from the file; the rest of the 200 are zero
    bool atEnd;
  };
  struct Row {
    std::size_t size;
    std::vector<Read> reads;
  };
  // A read that ends exactly at the last byte does not set the flag: with 400 bytes, position 201
  // gives 200 bytes and false, and it takes the read at 401 to give true. The third row shows the
  // flag going back to false when an earlier block is read again.
  const Row rows[] = {
      {300, {{1, 200, false}, {201, 100, true}}},
      {400, {{1, 200, false}, {201, 200, false}, {401, 0, true}}},
      {400, {{401, 0, true}, {201, 200, false}, {501, 0, true}}},
      {0, {{1, 0, true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.size << " bytes");
    const std::string file = numbered(row.size);
    host.put(kFile, file);
    files.openBinary("F.PRN", 1);
    // Before the first read the flag is false, even for the empty file in the last row.
    EXPECT_FALSE(files.atEnd(1));
    // The question marks would remain visible wherever a read failed to write its zeros.
    std::string buffer(200, '?');
    const char* storage = buffer.data();
    for (const Read& read : row.reads) {
      SCOPED_TRACE(read.position);
      files.readBlock(1, read.position, buffer);
      ASSERT_EQ(buffer.size(), 200u);
      // The same address before and after shows that the string was filled in place and not
      // replaced.
      EXPECT_EQ(buffer.data(), storage);
      // substr throws when its start lies beyond the end, so the start is capped: position 501 in
      // 400 bytes gives 400 and an empty piece, which the resize then fills with 200 zeros.
      std::string expected = file.substr(static_cast<std::size_t>(std::min<std::int64_t>(read.position - 1, row.size)),
                                         read.fromFile);
      expected.resize(200, '\0');
      EXPECT_EQ(buffer, expected);
      EXPECT_EQ(files.atEnd(1), read.atEnd);
    }
    files.closeChannel(1);
  }
}

// The order of the checks matters when several things are wrong: first the position, then whether
// the channel is open, then its mode. Position 0 on the closed channel 3 therefore raises
// BadRecordNumber, and position 1 raises BadFileNameOrNumber.
TEST_F(BlockTest, EmptyBufferAndPositionChecks) {
  host.put(kFile, "abc");
  host.put("C:\\WORK\\IN.DAT", "abc");
  std::string empty;
  std::string one(1, 'x');
  EXPECT_EQ(raisedBy([&] { files.readBlock(3, 0, one); }), ErrorNumber::BadRecordNumber);
  EXPECT_EQ(raisedBy([&] { files.readBlock(3, 1, one); }), ErrorNumber::BadFileNameOrNumber);
  EXPECT_EQ(raisedBy([&] { files.writeBlock(3, 0, "x"); }), ErrorNumber::BadRecordNumber);
  files.openInput("IN.DAT", 3);
  EXPECT_EQ(raisedBy([&] { files.readBlock(3, 1, one); }), ErrorNumber::BadFileMode);
  EXPECT_EQ(raisedBy([&] { files.writeBlock(3, 1, "x"); }), ErrorNumber::BadFileMode);

  files.openBinary("F.PRN", 1);
  // The position is checked even when the buffer asks for no bytes.
  EXPECT_EQ(raisedBy([&] { files.readBlock(1, -5, empty); }), ErrorNumber::BadRecordNumber);
  // Position 10 lies beyond the 3 bytes, which sets the end flag that the empty read below must
  // leave alone.
  files.readBlock(1, 10, one);
  ASSERT_TRUE(files.atEnd(1));
  files.readBlock(1, 1, empty);  // changes nothing, not even the end flag
  EXPECT_TRUE(files.atEnd(1));
  files.readBlock(1, 3, one);
  EXPECT_EQ(one, "c");
  EXPECT_FALSE(files.atEnd(1));
}

// The open succeeds and the refusal appears at the read. For the condition Other a block read
// raises PathFileAccessError, whereas the condition table gives DeviceIoError for it.
TEST_F(BlockTest, ARefusedReadRaisesPermissionOrAccess) {
  for (const auto& [condition, expected] : {std::pair{DeviceCondition::SharingViolation, ErrorNumber::PermissionDenied},
                                            std::pair{DeviceCondition::Other, ErrorNumber::PathFileAccessError}}) {
    host.put(kFile, "abc");
    host.failReads(kFile, {condition, false, 0});
    files.openBinary("F.PRN", 1);
    std::string buffer(2, ' ');
    EXPECT_EQ(raisedBy([&] { files.readBlock(1, 1, buffer); }), expected);
    files.closeChannel(1);
  }
}

TEST_F(BlockTest, WritesToAFileLandAtTheirPositions) {
  files.openBinary("OUT.BIN", 1);
  // Writing at 5 in an empty file leaves a gap of four bytes. "AB" then fills two of them, the
  // empty write changes nothing, and positions 3 and 4 stay zero.
  files.writeBlock(1, 5, "EF");
  files.writeBlock(1, 1, "AB");
  files.writeBlock(1, 3, "");
  // The explicit length 6 is needed because a string built from the literal alone would stop at
  // the first zero byte.
  EXPECT_EQ(host.bytes("C:\\WORK\\OUT.BIN"), std::string("AB\0\0EF", 6));
  std::string back(6, ' ');
  files.readBlock(1, 1, back);
  EXPECT_EQ(back, std::string("AB\0\0EF", 6));
  // A file's block may not end beyond 31 bits.
  EXPECT_EQ(raisedBy([&] { files.writeBlock(1, 2147483647LL, "xy"); }), ErrorNumber::BadRecordNumber);
}

// A host whose one file is far beyond 4 GiB, with every byte known from its offset.
class HugeFileHost : public MemoryHostFiles {
 public:
  // 5368709243 bytes. The ull suffix makes the shift a 64-bit one; as an int it would overflow.
  static constexpr std::uint64_t kSize = (5ull << 30) + 123;
  // Never byte 26, so that the append point is the end.
  static char byteAt(std::uint64_t offset) {
    const auto c = static_cast<char>((offset * 2654435761u) >> 13);
    return c == 26 ? 'z' : c;
  }

  // The comparison is exact, so the file layer has to arrive with the full path in capitals. Other
  // names go to the base class.
  platform::OpenResult open(const std::string& fullPath, platform::Access access) override {
    if (fullPath != "C:\\WORK\\HUGE.PRN") return MemoryHostFiles::open(fullPath, access);
    return {std::make_unique<File>(), platform::OpenFailure::None};
  }

 private:
  struct File : platform::HostFile {
    bool isDevice() const override { return false; }
    platform::Transfer read(std::uint64_t offset, char* buffer, std::size_t n) override {
      std::size_t count = 0;
      // Stops at kSize and reports the shorter count without a fault, which is how the end of the
      // file shows.
      for (; count < n && offset + count < kSize; ++count) buffer[count] = byteAt(offset + count);
      return {static_cast<long long>(count), {}};
    }
    platform::Transfer write(std::uint64_t, const char*, std::size_t) override { return {0, {}}; }
    std::uint64_t size() override { return kSize; }
    platform::Fault close() override { return {}; }
  };
};

TEST(LargeFiles, PositionsStayExactBeyondFourGiB) {
  HugeFileHost host;
  // Has to come before the opens: the bare name HUGE.PRN must resolve to the path in C:\WORK that
  // the host compares with.
  host.enterWorkFolder();
  FakePrinterPort printer;
  io::Files files(host, printer);

  files.openAppend("HUGE.PRN", 1, io::AppendAccess::ReadOnly);
  // The next position is one past the last byte, 5368709244 here.
  EXPECT_EQ(files.nextPosition(1), static_cast<std::int64_t>(HugeFileHost::kSize) + 1);
  files.closeChannel(1);

  files.openBinary("HUGE.PRN", 1, false);
  std::string block(200, ' ');
  // The positions lie on both sides of the 32-bit boundary: 2^32 is offset 4294967295, and the
  // next one is the first offset that needs 33 bits. 16777217 is 2^24 + 1, which a
  // single-precision float cannot hold. The last block ends exactly at the end of the file, so the
  // flag stays false for it too.
  for (std::int64_t position : {std::int64_t{1} << 32, (std::int64_t{1} << 32) + 1, std::int64_t{16777217},
                                static_cast<std::int64_t>(HugeFileHost::kSize) - 199}) {
    SCOPED_TRACE(position);
    files.readBlock(1, position, block);
    for (std::size_t i = 0; i < block.size(); ++i)
      ASSERT_EQ(block[i], HugeFileHost::byteAt(static_cast<std::uint64_t>(position) - 1 + i)) << i;
    EXPECT_FALSE(files.atEnd(1));
  }
  // From here 100 bytes are left, so the second half of the block is zero and the flag turns true.
  files.readBlock(1, static_cast<std::int64_t>(HugeFileHost::kSize) - 99, block);
  EXPECT_EQ(block.substr(100), std::string(100, '\0'));
  EXPECT_TRUE(files.atEnd(1));
}

}  // namespace
}  // namespace qx::testing
