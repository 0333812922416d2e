// Reading items from an Input channel: the read-ahead across its refills, byte 26, the end test and refused reads.
#include <gtest/gtest.h>

#include "io_fixture.h"

namespace qx::testing {
namespace {

using io::ErrorNumber;
using platform::DeviceCondition;

// Reads text and number items from channel 1, opened for Input on a small job file that each test
// supplies as bytes. The channel reads ahead 512 bytes at a time, so the tests place items and
// line ends across those limits. Byte 26 or the end of the file ends the data, after which atEnd
// is true and another item raises InputPastEnd.
const std::string kFile = "C:\\WORK\\QX.DAT";

struct InputChannel : IoTest {
  // Leaves channel 1 open, so a test must close it before calling this again.
  void openWith(const std::string& bytes) {
    host.put(kFile, bytes);
    files.openInput("qx.dat", 1);
  }
};

TEST_F(InputChannel, JobFileItemsOnOneLineReadLikeThreeLines) {
  // Commas, line ends and, between numbers, blanks separate items alike. Blanks around an item are
  // dropped, and the last one needs no line end.
  for (const std::string bytes : {"DOC.PRN,1000,2\r\n", "DOC.PRN\r\n1000\r\n2\r\n", "  DOC.PRN , 1000 2"}) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    openWith(bytes);
    EXPECT_EQ(files.readTextItem(1), "DOC.PRN");
    EXPECT_EQ(files.readNumberItem(1), 1000.0f);
    EXPECT_EQ(files.readNumberItem(1), 2.0f);
    EXPECT_TRUE(files.atEnd(1));
    files.closeChannel(1);
  }
}

TEST_F(InputChannel, EndTestAfterTheLastItem) {
  openWith("ABC");
  EXPECT_FALSE(files.atEnd(1));
  EXPECT_EQ(files.readTextItem(1), "ABC");
  EXPECT_TRUE(files.atEnd(1));
  EXPECT_EQ(raisedBy([&] { files.readTextItem(1); }), ErrorNumber::InputPastEnd);
  files.closeChannel(1);

  // Reading x also takes its line end. The second line end is still left, so the channel is not at
  // its end and gives one empty item.
  openWith("x\r\n\r\n");
  EXPECT_EQ(files.readTextItem(1), "x");
  EXPECT_FALSE(files.atEnd(1));
  EXPECT_EQ(files.readTextItem(1), "");
  EXPECT_TRUE(files.atEnd(1));
  files.closeChannel(1);

  openWith("");
  // An empty file is at its end at once on an Input channel, whereas a binary channel reports
  // false until a read falls short.
  EXPECT_TRUE(files.atEnd(1));
  EXPECT_EQ(raisedBy([&] { files.readNumberItem(1); }), ErrorNumber::InputPastEnd);
}

TEST_F(InputChannel, Byte26EndsTheDataForGood) {
  // The literal is split because a hex escape would otherwise take in the c that follows it.
  openWith("a\r\nb\x1a" "c\r\nd\r\n");
  EXPECT_EQ(files.readTextItem(1), "a");
  EXPECT_EQ(files.readTextItem(1), "b");
  EXPECT_TRUE(files.atEnd(1));
  EXPECT_EQ(raisedBy([&] { files.readTextItem(1); }), ErrorNumber::InputPastEnd);
  EXPECT_EQ(raisedBy([&] { files.readNumberItem(1); }), ErrorNumber::InputPastEnd);
  // Failed reads do not move past byte 26, so c and d stay out of reach.
  EXPECT_TRUE(files.atEnd(1));
  files.closeChannel(1);

  openWith("\x1a" "abc");
  EXPECT_TRUE(files.atEnd(1));
  EXPECT_EQ(raisedBy([&] { files.readTextItem(1); }), ErrorNumber::InputPastEnd);
}

TEST_F(InputChannel, ItemsAndLineEndsAcrossTheRefillsOf512Bytes) {
  // The carriage return is the last byte of the first 512 and its line feed the first of the next.
  const std::string first(511, 'x');
  // 702 bytes with its quotes, more than one refill, so the item has to be put together from
  // several.
  const std::string quoted = "\"" + std::string(700, 'q') + "\"";
  openWith(first + "\r\n" + quoted + "\r\n" + std::string(1030, ' ') + "42\r\n\x1a" "junk");
  EXPECT_EQ(files.readTextItem(1), first);
  EXPECT_EQ(files.readTextItem(1), std::string(700, 'q'));
  EXPECT_EQ(files.readNumberItem(1), 42.0f);
  EXPECT_TRUE(files.atEnd(1));
  // The position is that of byte 26, 2252, and not where the read-ahead has got to. The 702 counts
  // the quotes and the 4 stands for "42" with its line end.
  EXPECT_EQ(files.nextPosition(1), 511 + 2 + 702 + 2 + 1030 + 4 + 1);
}

TEST_F(InputChannel, ARefusedRefillRaisesPermissionOrAccess) {
  // 600 characters do not fit into one refill of 512, so the item cannot be completed without a
  // second read, which is refused. NotReady gives PathFileAccessError here, though the condition
  // table has DiskNotReady for a disk.
  const std::string big = std::string(600, 'a') + "\r\n";
  for (const auto& [condition, expected] : {std::pair{DeviceCondition::SharingViolation, ErrorNumber::PermissionDenied},
                                            std::pair{DeviceCondition::NotReady, ErrorNumber::PathFileAccessError},
                                            std::pair{DeviceCondition::Other, ErrorNumber::PathFileAccessError}}) {
    SCOPED_TRACE(static_cast<int>(condition));
    host.put(kFile, big);
    host.failReads(kFile, {condition, false, 0}, 2);
    files.openInput("qx.dat", 1);
    EXPECT_EQ(raisedBy([&] { files.readTextItem(1); }), expected);
    files.closeChannel(1);
  }
}

TEST_F(InputChannel, ItemReadsNeedAnOpenInputChannel) {
  host.put(kFile, "1,2");
  // The file exists, but nothing is open on channel 1 yet.
  EXPECT_EQ(raisedBy([&] { files.readTextItem(1); }), ErrorNumber::BadFileNameOrNumber);
  EXPECT_EQ(raisedBy([&] { files.atEnd(1); }), ErrorNumber::BadFileNameOrNumber);
  files.openBinary("qx.dat", 1);
  EXPECT_EQ(raisedBy([&] { files.readTextItem(1); }), ErrorNumber::BadFileMode);
  EXPECT_EQ(raisedBy([&] { files.readNumberItem(1); }), ErrorNumber::BadFileMode);
}

TEST_F(InputChannel, NumberItemBeyondSinglePrecisionRaisesOverflow) {
  openWith("1E39,5");
  EXPECT_EQ(raisedBy([&] { files.readNumberItem(1); }), ErrorNumber::Overflow);
  // The largest single-precision value is about 3.4E38, so 1E39 overflows. The failed item is used
  // up together with its comma, and the next read gets the 5.
  EXPECT_EQ(files.readNumberItem(1), 5.0f);
}

}  // namespace
}  // namespace qx::testing
