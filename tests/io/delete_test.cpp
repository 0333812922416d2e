// Deleting files by name or DOS wildcard pattern, in listing order, with the refusals' numbers.
#include <gtest/gtest.h>

#include "io_fixture.h"

namespace qx::testing {
namespace {

using io::ErrorNumber;

// The files are made in this order, which is the order the host lists them in.
struct Folder : IoLayer {
  // B.PRN is put before A.PRN, so a deletion in alphabetical order would show up in the expected
  // lists.
  Folder() {
    for (const char* name : {"B.PRN", "A.PRN", "AB.PRN", "ABC.PR", "README", "X.TXT", "QX.DAT"})
      host.put(std::string("C:\\WORK\\") + name, "x");
  }
};

// Folder is kept apart from the gtest base so that a test can also build fresh folders of its own.
struct Delete : ::testing::Test, Folder {
};

TEST_F(Delete, NamesAndPatternsMatchWithoutRegardToCase) {
  struct Row {
    std::string pattern;
    std::vector<std::string> removed;
  };
  // A question mark at the end of a part also matches nothing, so A?.PRN takes A.PRN as well as
  // AB.PRN. A pattern without an extension takes just names without one: * removes README alone,
  // and it needs *.* to remove them all.
  const std::vector<Row> rows = {
      {"QX.DAT", {"QX.DAT"}},
      {"qx.dat", {"QX.DAT"}},
      {"*.prn", {"B.PRN", "A.PRN", "AB.PRN"}},
      {"A?.PRN", {"A.PRN", "AB.PRN"}},
      {"?.*", {"B.PRN", "A.PRN", "X.TXT"}},
      {"*", {"README"}},
      {"*.", {"README"}},
      {"AB*.PR?", {"AB.PRN", "ABC.PR"}},
      {"*.*", {"B.PRN", "A.PRN", "AB.PRN", "ABC.PR", "README", "X.TXT", "QX.DAT"}},
      {"\\WORK\\*.TXT", {"X.TXT"}},
      {"C:..\\WORK\\README", {"README"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    // Each row starts from the full set of files, since the row before has deleted some.
    Folder t;
    t.files.deleteFiles(row.pattern);
    std::vector<std::string> removed;
    for (const std::string& path : t.host.removed) removed.push_back(path.substr(std::string("C:\\WORK\\").size()));
    EXPECT_EQ(removed, row.removed);
  }
}

// Directories and hidden files do not count as matches. A folder that does not exist also gives
// FileNotFound here, not PathNotFound.
TEST_F(Delete, NothingMatchingRaisesFileNotFound) {
  host.makeDirectory("C:\\WORK\\DIR.PRN");
  host.put("C:\\WORK\\HID.PRN");
  host.setHidden("C:\\WORK\\HID.PRN");
  for (const char* pattern : {"NONE.PRN", "DIR.PRN", "HID.PRN", "*.XYZ", "NODIR\\*.*", "A.PRN\\X"}) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(raisedBy([&] { files.deleteFiles(pattern); }), ErrorNumber::FileNotFound);
  }
  EXPECT_TRUE(host.removed.empty());
  EXPECT_EQ(raisedBy([&] { files.deleteFiles(""); }), ErrorNumber::BadFileNameOrNumber);
  EXPECT_EQ(raisedBy([&] { files.deleteFiles("K\x84SE.PRN"); }), ErrorNumber::BadFileName);
  EXPECT_EQ(raisedBy([&] { files.deleteFiles("Q:*.*"); }), ErrorNumber::DeviceUnavailable);
}

TEST_F(Delete, RefusalsStopTheDeletionAndKeepWhatWasDeleted) {
  host.setReadOnly("C:\\WORK\\A.PRN");
  EXPECT_EQ(raisedBy([&] { files.deleteFiles("*.PRN"); }), ErrorNumber::PathFileAccessError);
  // In listing order B.PRN is deleted first, then the read-only A.PRN stops the run, so AB.PRN is
  // not reached. Nothing is brought back.
  EXPECT_EQ(host.removed, std::vector<std::string>{"C:\\WORK\\B.PRN"});
  EXPECT_TRUE(host.exists("C:\\WORK\\AB.PRN"));

  host.setLocked("C:\\WORK\\X.TXT");
  // A locked file is reported as not found, unlike the read-only one above.
  EXPECT_EQ(raisedBy([&] { files.deleteFiles("X.TXT"); }), ErrorNumber::FileNotFound);
  EXPECT_TRUE(host.exists("C:\\WORK\\X.TXT"));
}

}  // namespace
}  // namespace qx::testing
