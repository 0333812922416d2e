// The file layer over the real host file system in a temporary folder: names, case, read-only files, locks, size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "io_fixture.h"
#include "platform/files/posix_host_files.h"
#include "support/e2e.h"

namespace qx::testing {
namespace {

using io::ErrorNumber;

// Runs io::Files over PosixHostFiles, with a temporary folder mapped to drive C, so real files,
// permissions and locks decide the results. Tests prepare files directly through the folder or
// POSIX calls, then use DOS names through the file layer and look at the folder again. The members
// depend on one another in the order they are declared: the root needs the folder, the host
// answers with the root, and the file layer uses the host.
struct HostFolder : ::testing::Test {
  TempDir dir;
  std::string root = realRoot();
  // Just the variable for drive C has a value; any other name is reported as unset.
  platform::PosixHostFiles host{[this](const std::string& name) -> std::optional<std::string> {
    if (name == "QX_DRIVE_C") return root;
    return std::nullopt;
  }};
  FakePrinterPort printer;
  io::Files files{host, printer};

  std::string realRoot() {
    char resolved[PATH_MAX];
    // getcwd gives a path without symbolic links, and a root spelled through a link would not be a
    // prefix of it. If the path cannot be resolved, it is used as it is.
    return ::realpath(dir.path().c_str(), resolved) ? std::string(resolved) : dir.path();
  }
};

// Runs the test body inside a folder and goes back to where it was, whatever happens.
class InFolder {
 public:
  // A descriptor of the old folder is kept, so the way back does not depend on its path. The check
  // is an EXPECT because gtest's fatal assertions cannot be used in a constructor.
  explicit InFolder(const std::string& path) : back_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_EQ(::chdir(path.c_str()), 0) << path;
  }
  // Runs before the fixture is destroyed, so the process has left the temporary folder by the time
  // that folder goes away.
  ~InFolder() {
    if (back_ >= 0) {
      EXPECT_EQ(::fchdir(back_), 0);
      ::close(back_);
    }
  }

 private:
  int back_;
};

TEST_F(HostFolder, JobFileWrittenInLowerCaseIsReadAndDeletedByItsUpperCaseName) {
  dir.write("qx.dat", "Brief.prn,1200,3\r\n");
  files.openInput("qx.dat", 1);
  // Matching names ignores case, but the text read from the file keeps its own.
  EXPECT_EQ(files.readTextItem(1), "Brief.prn");
  EXPECT_EQ(files.readNumberItem(1), 1200.0f);
  EXPECT_EQ(files.readNumberItem(1), 3.0f);
  EXPECT_TRUE(files.atEnd(1));
  files.closeChannel(1);
  files.deleteFiles("QX.DAT");
  EXPECT_FALSE(dir.exists("qx.dat"));
  EXPECT_EQ(raisedBy([&] { files.deleteFiles("QX.DAT"); }), ErrorNumber::FileNotFound);
}

TEST_F(HostFolder, ReadOnlyFileCanBeReadAndMeasuredButNotAppendedOrDeleted) {
  dir.write("RO.PRN", std::string(250, 'r'));
  ASSERT_EQ(::chmod(dir.file("RO.PRN").c_str(), 0444), 0);
  files.openInput("ro.prn", 1);
  files.closeChannel(1);
  EXPECT_EQ(raisedBy([&] { files.openAppend("ro.prn", 1); }), ErrorNumber::PathFileAccessError);
  // Append access as ReadOnly opens the file just to measure it: 250 bytes give 251 as the next
  // position.
  files.openAppend("ro.prn", 1, io::AppendAccess::ReadOnly);
  EXPECT_EQ(files.nextPosition(1), 251);
  files.closeChannel(1);
  files.openBinary("ro.prn", 1, false);
  std::string block(200, ' ');
  // From position 201 the file has 50 bytes left, and the other 150 are zero.
  files.readBlock(1, 201, block);
  EXPECT_EQ(block, std::string(50, 'r') + std::string(150, '\0'));
  files.closeChannel(1);
  // POSIX asks for write permission on the folder, not on the file, when a name is unlinked. The
  // refusal therefore has to come from the code under test.
  EXPECT_EQ(raisedBy([&] { files.deleteFiles("*.PRN"); }), ErrorNumber::PathFileAccessError);
  EXPECT_TRUE(dir.exists("RO.PRN"));
}

TEST_F(HostFolder, NamesTheLayerRefusesOrShortens) {
  dir.write("K\xc3\xa4se.prn", "x");  // shown by the listing as K\x84SE.PRN
  dir.write("ABCDEFGH.IJK", "eleven");
  // The file is there, but a character outside the allowed set is refused in the name itself. Nine
  // characters before a dot are refused as well, while eleven without a dot are cut into
  // ABCDEFGH.IJK and find their file.
  EXPECT_EQ(raisedBy([&] { files.openInput("K\x84SE.PRN", 1); }), ErrorNumber::BadFileName);
  EXPECT_EQ(raisedBy([&] { files.openInput("ABCDEFGHI.IJK", 1); }), ErrorNumber::BadFileName);
  files.openInput("abcdefghijk", 1);
  EXPECT_EQ(files.readTextItem(1), "eleven");
  files.closeChannel(1);
  // A missing folder and a missing file give different numbers on an open.
  EXPECT_EQ(raisedBy([&] { files.openInput("nodir\\x.prn", 1); }), ErrorNumber::PathNotFound);
  EXPECT_EQ(raisedBy([&] { files.openInput("none.prn", 1); }), ErrorNumber::FileNotFound);
}

TEST_F(HostFolder, BinaryOpenCreatesAMissingFileInTheCaseWrittenOnlyWhenAsked) {
  // With false as the third argument a missing file is an error and nothing is created in either
  // case; without it the file is made, empty, under the name as written.
  EXPECT_EQ(raisedBy([&] { files.openBinary("gone.prn", 1, false); }), ErrorNumber::FileNotFound);
  EXPECT_FALSE(dir.exists("gone.prn"));
  EXPECT_FALSE(dir.exists("GONE.PRN"));
  files.openBinary("new.prn", 1);
  EXPECT_FALSE(files.atEnd(1));
  files.closeChannel(1);
  EXPECT_EQ(dir.read("new.prn"), std::string());

  ASSERT_EQ(::mkdir(dir.file("Sub").c_str(), 0755), 0);
  // The existing folder Sub is found under either spelling, while the new file keeps the case it
  // was asked for. Both separators and a dot part occur in one name.
  files.openAppend("sub/../Sub\\Neu.prn", 1);
  files.closeChannel(1);
  EXPECT_TRUE(dir.exists("Sub/Neu.prn"));
}

TEST_F(HostFolder, FileLockedByAnotherHolderGivesPermissionDenied) {
  dir.write("LOCKED.PRN", "data");
  const int holder = ::open(dir.file("LOCKED.PRN").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // A flock lock belongs to the open file description, so a second open in the same process meets
  // it like one from another process. Closing the holder below releases it.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(raisedBy([&] { files.openInput("locked.prn", 1); }), ErrorNumber::PermissionDenied);
  EXPECT_EQ(raisedBy([&] { files.openBinary("locked.prn", 1); }), ErrorNumber::PermissionDenied);
  ::close(holder);
  files.openInput("locked.prn", 1);
  EXPECT_EQ(files.readTextItem(1), "data");
}

TEST_F(HostFolder, BlockReadsBeyondFourGiBInASparseFile) {
  // A zero-based offset just past 2^32, where the X is written. As a 1-based position the X is at
  // far + 1.
  const std::int64_t far = (std::int64_t{4} << 30) + 10;
  const int fd = ::open(dir.file("BIG.PRN").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // The bytes around XYZ are a hole, which reads as zeros and takes up hardly any disk space. The
  // file ends at far + 100, so the next position below is far + 101.
  const bool made = ::pwrite(fd, "XYZ", 3, far) == 3 && ::ftruncate(fd, far + 100) == 0;
  ::close(fd);
  if (!made) GTEST_SKIP() << "no room for a sparse file of 4 GiB here";

  files.openAppend("big.prn", 1, io::AppendAccess::ReadOnly);
  EXPECT_EQ(files.nextPosition(1), far + 101);
  files.closeChannel(1);
  files.openBinary("big.prn", 1, false);
  std::string block(200, ' ');
  // Starts one byte before the X. The file supplies 101 bytes from there and the remaining 99 are
  // filled with zero, hence the end flag.
  files.readBlock(1, far, block);
  EXPECT_EQ(block, std::string(1, '\0') + "XYZ" + std::string(196, '\0'));
  EXPECT_TRUE(files.atEnd(1));
  // This block ends on the byte just before the X, so it holds nothing but the hole, and the flag
  // goes back to false.
  files.readBlock(1, far - 199, block);
  EXPECT_EQ(block, std::string(200, '\0'));
  EXPECT_FALSE(files.atEnd(1));
}

TEST_F(HostFolder, WorkingFolderWithALongHostNameIsReachedThroughItsShortAlias) {
  const std::string folder = dir.file("Buchhaltung Dezember 2026");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // The file layer takes the process's working folder as the current directory of C:, so the test
  // has to stand in it.
  InFolder inside(folder);
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before it is opened below.
  std::ofstream(folder + "/qx.dat") << "Rechnung.prn\r\n1,1\r\n";
  // The long name appears as its first six letters in capitals with ~1. Opening, creating and
  // deleting through that alias must reach the real folder.
  EXPECT_EQ(files.fullPathName("qx.dat"), "C:\\BUCHHA~1\\QX.DAT");
  files.openInput("qx.dat", 1);
  EXPECT_EQ(files.readTextItem(1), "Rechnung.prn");
  files.closeChannel(1);
  files.openBinary("neu.prn", 2);
  files.closeChannel(2);
  EXPECT_TRUE(dir.exists("Buchhaltung Dezember 2026/neu.prn"));
  files.deleteFiles("QX.DAT");
  EXPECT_FALSE(dir.exists("Buchhaltung Dezember 2026/qx.dat"));
}

}  // namespace
}  // namespace qx::testing
