// The host file system as DOS drives, on real files in temporary folders.
#include "platform/files/posix_host_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "platform/files/open_beneath.h"
#include "support/lock_holder.h"

namespace qx::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test that uses it a fresh host folder as drive C: and removes it afterwards. A test
// lays out files with put or system calls, sets further drives in drives_ and only then calls
// host(), because the object it returns works on a copy of that table. Results are checked through
// DOS paths and, where spelling or contents on disk matter, on the host itself. The working
// directory belongs to the whole process, so it is saved before a test and put back after it.
class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A name that fits 8.3 needs no alias, so tests that create folders beside it at the same time cannot
    // change how it is shown.
    char pattern[] = "/tmp/qhXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // The system reports the working directory with links resolved; root_ is kept in the same form
    // so that the two agree even where /tmp is a link.
    root_ = fs::canonical(pattern);
    drives_["QX_DRIVE_C"] = root_.string();
    savedCwd_ = fs::current_path();
  }
  void TearDown() override {
    // Leaves the folder before deleting it: a test may have made it the working directory, and the
    // next SetUp could not read a working directory that is gone.
    fs::current_path(savedCwd_);
    fs::remove_all(root_);
  }

  PosixHostFiles host() {
    auto drives = drives_;
    // The table is captured by value, so the lookup stays valid after host() returns. A name not
    // in it gives no value, like an environment variable that is not set.
    return PosixHostFiles([drives](const std::string& name) -> std::optional<std::string> {
      auto it = drives.find(name);
      if (it == drives.end()) return std::nullopt;
      return it->second;
    });
  }

  // Makes missing parent folders and replaces old contents. The stream is a temporary, so the file
  // is closed and its bytes are written when put returns.
  fs::path put(const fs::path& relative, const std::string& bytes = {}) {
    fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Reads at most 64 bytes from the start, enough for the short contents used with it, and cuts
  // the string to the count that came back.
  static std::string readAll(HostFile& file) {
    std::string bytes(64, '\0');
    Transfer t = file.read(0, bytes.data(), bytes.size());
    EXPECT_FALSE(t.fault);
    bytes.resize(static_cast<std::size_t>(t.count));
    return bytes;
  }

  // A failed open comes back as text with the number of its OpenFailure, so a table can hold
  // "<failure 1>" in the same column as file contents.
  std::string contentsAt(PosixHostFiles& files, const std::string& dosPath) {
    OpenResult r = files.open(dosPath, Access::Read);
    if (!r.file) return "<failure " + std::to_string(static_cast<int>(r.failure)) + ">";
    return readAll(*r.file);
  }

  // Asking the result with [] for a name that was not listed yields an empty entry, so a
  // comparison of its hostName fails rather than the lookup.
  static std::map<std::string, DirEntry> byDosName(const std::vector<DirEntry>& entries) {
    std::map<std::string, DirEntry> out;
    for (const auto& e : entries) out[e.dosName] = e;
    return out;
  }

  fs::path root_;
  fs::path savedCwd_;
  std::map<std::string, std::string> drives_;
};

// Needs a host file system that tells case apart, since A.PRN and a.prn must be two files. An
// exact spelling goes to its own file: C:\a.prn reads the lower one, although the listing shows it
// as A~1.PRN.
TEST_F(HostFilesTest, PartsAreFoundWithoutRegardToCaseAndAnExactMatchWins) {
  put("qx.dat", "job");
  put("Sub Dir.x/Report.prn", "report");
  put("A.PRN", "upper");
  put("a.prn", "lower");
  put("Twin.prn", "first");
  put("tWIN.prn", "second");
  auto files = host();
  EXPECT_EQ(contentsAt(files, "C:\\QX.DAT"), "job");
  EXPECT_EQ(contentsAt(files, "C:\\qx.dat"), "job");
  EXPECT_EQ(contentsAt(files, "C:\\SUB DIR.X\\REPORT.PRN"), "report");
  EXPECT_EQ(contentsAt(files, "C:\\A.PRN"), "upper");
  EXPECT_EQ(contentsAt(files, "C:\\a.prn"), "lower");
  // Neither twin matches exactly: the one the listing shows as TWIN.PRN is found, the other by its alias.
  OpenFailure failure;
  auto listed = byDosName(files.list("C:\\", failure));
  ASSERT_EQ(failure, OpenFailure::None);
  ASSERT_EQ(listed.count("TWIN.PRN"), 1u);
  ASSERT_EQ(listed.count("TWIN~1.PRN"), 1u);
  EXPECT_EQ(listed["TWIN.PRN"].hostName, "Twin.prn");
  EXPECT_EQ(contentsAt(files, "C:\\TWIN.PRN"), "first");
  EXPECT_EQ(contentsAt(files, "C:\\TWIN~1.PRN"), "second");
  EXPECT_EQ(listed["A~1.PRN"].hostName, "a.prn");
}

TEST_F(HostFilesTest, AFolderIsReadOnceForItsNamesWhileItIsUnchanged) {
  for (int i = 0; i < 50; ++i) put("f" + std::to_string(i) + ".txt");
  put("Job.Dat", "mixed");
  // Changed long ago: a folder changed in the present clock tick is read at every lookup.
  const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  // Done after the files are made, because adding an entry sets the folder's modification time to
  // the present.
  ASSERT_EQ(::utimensat(AT_FDCWD, root_.c_str(), hourAgo, 0), 0);
  struct Step {
    const char* what;
    std::function<void()> change;  // before the lookup
    const char* path;
    std::string expected;
    std::size_t readsAfter;
  };
  // The steps share one object and build on each other, and the last column is the running total
  // of folder reads, not the reads of one step. Adding qx.dat changes the folder, yet the total
  // stays at 1 because the lower-case spelling is found without a listing.
  const Step steps[] = {
      {"a name in another case: the one read", [] {}, "C:\\JOB.DAT", "mixed", 1},
      {"the same again: the name found is kept", [] {}, "C:\\JOB.DAT", "mixed", 1},
      {"another missing name of the unchanged folder", [] {}, "C:\\NONE.DAT", "<failure 1>", 1},
      {"a name in lower case needs no read", [&] { put("qx.dat", "lower"); }, "C:\\QX.DAT", "lower", 1},
      {"a name dropped meanwhile in another case is found",
       [&] {
         // The name remembered for JOB.DAT is gone and there is no job.dat in lower case either,
         // so only a second read of the folder can find jOB.dAT.
         fs::remove(root_ / "Job.Dat");
         put("jOB.dAT", "dropped");
       },
       "C:\\JOB.DAT", "dropped", 2},
  };
  auto files = host();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(contentsAt(files, step.path), step.expected);
    EXPECT_EQ(files.folderReads(), step.readsAfter);
  }
}

// In a folder so large that asking for each spelling of a name costs less than reading it, names are found
// without reading it. One too large to keep is read for an alias, or a name with too many spellings to ask for, and
// only what bears on that name is kept of it.
TEST_F(HostFilesTest, InALargeFolderANameIsAskedForByItsSpellings) {
  const std::string tail(48, 'x');
  for (int i = 0; i < 20000; ++i) {
    const std::string name = "f" + std::to_string(i) + tail + ".txt";
    ::close(::open((root_ / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  put("Job.Dat", "mixed");
  put("Twin.prn", "first");
  put("tWIN.prn", "second");
  put("\xce\xb2" "x.prn", "beta");  // Greek beta, which code page 437 shows as sharp s
  put("Buchhaltung Dezember 2026", "dezember");
  put("Buchhaltung November 2026", "november");
  struct stat folder {};
  ASSERT_EQ(::stat(root_.c_str(), &folder), 0);
  ASSERT_GE(folder.st_size, 256 * 1024) << "the host gives the folder a size that does not grow with its names";
  // Changed long ago: a folder changed in the present clock tick is never kept anyway.
  const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, root_.c_str(), hourAgo, 0), 0);
  struct Step {
    const char* what;
    const char* path;
    std::string expected;
    std::size_t readsAfter;
  };
  const Step steps[] = {
      {"a name in another case", "C:\\JOB.DAT", "mixed", 0},
      {"of two with the same letters, the first in byte order", "C:\\TWIN.PRN", "first", 0},
      {"a look-alike that converts to the same byte", "C:\\\xe1X.PRN", "beta", 0},
      {"a name that is not there", "C:\\NONE.DAT", "<failure 1>", 0},
      {"an alias needs the folder's names", "C:\\BUCHHA~2", "november", 1},
      {"and is kept once found", "C:\\BUCHHA~2", "november", 1},
      {"a long name has too many spellings to ask for", "C:\\BUCHHALTUNG DEZEMBER 2026", "dezember", 2},
  };
  auto files = host();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(contentsAt(files, step.path), step.expected);
    EXPECT_EQ(files.folderReads(), step.readsAfter);
  }
}

// A listing of some names is the whole listing with the rest left out, each entry under the same DOS name, however
// the names that are not listed would have taken theirs.
TEST_F(HostFilesTest, AListingOfAPatternIsTheWholeListingCutToIt) {
  for (int i = 0; i < 30; ++i) {
    put("Rechnung Nummer " + std::to_string(i) + ".prn", std::to_string(i));
    put("Rechnen " + std::to_string(i) + ".prn", "r" + std::to_string(i));
    put("rechnung" + std::to_string(i % 10) + ".txt");
  }
  for (const char* name : {"RECHNU~3.PRN", "RECHN~12.PRN", "Report.prn", "REPORT.PRN", "report.PRN", "a.prn", ".hidden.prn",
                           "x y.txt", "Makefile", "a b", "Sub Dir.prn/inner.txt"})
    put(name, "x");
  auto files = host();
  OpenFailure failure;
  const std::vector<DirEntry> whole = files.list("C:\\", failure);
  ASSERT_EQ(failure, OpenFailure::None);
  for (const char* pattern : {"*.PRN", "RECHN~1?.PRN", "RECHNU~2.PRN", "R*.*", "*.TXT", "?.*", "*", "SUBDIR~1.PRN"}) {
    SCOPED_TRACE(pattern);
    std::map<std::string, std::string> expected, got;  // DOS name to host name
    for (const DirEntry& entry : whole)
      if (matchesPattern(entry.dosName, pattern)) expected[entry.dosName] = entry.hostName;
    files.visitEntries("C:\\", pattern, failure, [&](DirEntry& entry) { got[entry.dosName] = entry.hostName; });
    EXPECT_EQ(failure, OpenFailure::None);
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(expected.empty());
    // And each is the file its DOS name opens.
    for (const auto& [dosName, hostName] : got) EXPECT_EQ(files.entry("C:\\" + dosName)->hostName, hostName) << dosName;
  }
}

// A path opened before is opened again where it was found, as long as something is there: every copy of a run
// prints the file its first copy found, even when a name that fits better turns up meanwhile.
TEST_F(HostFilesTest, APathOpenedBeforeOpensTheFileItFoundWhileThatIsThere) {
  put("Doc.Prn", "found first");
  auto files = host();
  EXPECT_EQ(contentsAt(files, "C:\\DOC.PRN"), "found first");
  put("DOC.PRN", "exact");  // the exact name would be found first by a new lookup
  EXPECT_EQ(contentsAt(files, "C:\\DOC.PRN"), "found first");
  fs::remove(root_ / "Doc.Prn");
  EXPECT_EQ(contentsAt(files, "C:\\DOC.PRN"), "exact");
  fs::remove(root_ / "DOC.PRN");
  EXPECT_EQ(contentsAt(files, "C:\\DOC.PRN"), "<failure 1>");
  put("doc.prn", "lower");
  EXPECT_EQ(contentsAt(files, "C:\\DOC.PRN"), "lower");
}

TEST_F(HostFilesTest, MissingPartsAndDrives) {
  put("dir/file.txt", "x");
  drives_["QX_DRIVE_E"] = (root_ / "dir" / "file.txt").string();  // not a directory: no drive E:
  auto files = host();
  // A missing last part is FileNotFound, while trouble in a part before it is PathNotFound,
  // including a file used as a folder. The ".." is refused rather than followed.
  struct Case {
    std::string path;
    OpenFailure failure;
  } cases[] = {
      {"C:\\DIR\\NOFILE.TXT", OpenFailure::FileNotFound},
      {"C:\\NODIR\\FILE.TXT", OpenFailure::PathNotFound},
      {"C:\\DIR\\FILE.TXT\\X", OpenFailure::PathNotFound},  // a file on the way
      {"C:\\DIR\\..\\DIR\\FILE.TXT", OpenFailure::PathNotFound},
      {"D:\\FILE.TXT", OpenFailure::NoSuchDrive},
      {"E:\\FILE.TXT", OpenFailure::NoSuchDrive},
      {"C:\\DIR", OpenFailure::NotAFile},  // a directory
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files.open(c.path, Access::Read).failure, c.failure) << c.path;
  }
  EXPECT_EQ(files.create("C:\\NODIR\\NEW.TXT", "new.txt"), OpenFailure::PathNotFound);
  OpenFailure failure;
  EXPECT_TRUE(files.list("C:\\NODIR", failure).empty());
  EXPECT_EQ(failure, OpenFailure::PathNotFound);
  EXPECT_EQ(files.currentDirectory('D'), std::nullopt);
  EXPECT_EQ(files.currentDirectory('E'), std::nullopt);
  // Removal has no failure of its own for a missing file, which counts as Other; a folder is
  // refused as AccessDenied.
  EXPECT_EQ(files.remove("C:\\DIR\\NOFILE.TXT"), RemoveFailure::Other);
  EXPECT_EQ(files.remove("C:\\DIR"), RemoveFailure::AccessDenied);
}

TEST_F(HostFilesTest, OtherDrivesAreTheirRoots) {
  // This folder lies inside C: as well, so the same file must be reached through either drive.
  put("d-root/Data.txt", "on d");
  drives_["QX_DRIVE_D"] = (root_ / "d-root").string();
  auto files = host();
  EXPECT_EQ(files.currentDrive(), 'C');
  EXPECT_EQ(files.currentDirectory('D'), "\\");
  EXPECT_EQ(files.currentDirectory('d'), "\\");
  EXPECT_EQ(contentsAt(files, "D:\\DATA.TXT"), "on d");
  EXPECT_EQ(contentsAt(files, "C:\\D-ROOT\\DATA.TXT"), "on d");
}

TEST_F(HostFilesTest, LongHostNamesAreReachedThroughTheirAliases) {
  put("Buchhaltung Dezember 2026/Rechnung Januar 2026.prn", "januar");
  put("Buchhaltung Dezember 2026/Sub/kurz.prn", "kurz");
  put("Buchhaltung November 2026/x.prn", "november");
  auto files = host();
  OpenFailure failure;
  auto top = byDosName(files.list("C:\\", failure));
  ASSERT_EQ(failure, OpenFailure::None);
  // Both folders shorten to BUCHHA and only the number tells them apart. The aliases of the files
  // inside are numbered per folder.
  ASSERT_EQ(top.count("BUCHHA~1"), 1u);
  EXPECT_EQ(top["BUCHHA~1"].hostName, "Buchhaltung Dezember 2026");
  EXPECT_TRUE(top["BUCHHA~1"].directory);
  EXPECT_EQ(top["BUCHHA~2"].hostName, "Buchhaltung November 2026");

  auto inner = byDosName(files.list("C:\\BUCHHA~1", failure));
  ASSERT_EQ(failure, OpenFailure::None);
  EXPECT_EQ(inner["RECHNU~1.PRN"].hostName, "Rechnung Januar 2026.prn");
  EXPECT_EQ(contentsAt(files, "C:\\BUCHHA~1\\RECHNU~1.PRN"), "januar");
  EXPECT_EQ(contentsAt(files, "C:\\BUCHHA~2\\X.PRN"), "november");
  // The host's own long names work too, in any case.
  EXPECT_EQ(contentsAt(files, "C:\\BUCHHALTUNG DEZEMBER 2026\\RECHNUNG JANUAR 2026.PRN"), "januar");

  // The working directory in DOS form, part by part.
  fs::current_path(root_ / "Buchhaltung Dezember 2026");
  EXPECT_EQ(files.currentDirectory('C'), "\\BUCHHA~1");
  fs::current_path(root_ / "Buchhaltung Dezember 2026" / "Sub");
  EXPECT_EQ(files.currentDirectory('C'), "\\BUCHHA~1\\SUB");
  // The directory comes back with a leading backslash and no drive, so it can be joined between
  // "C:" and a file name, and the joined path must open.
  EXPECT_EQ(contentsAt(files, "C:" + *files.currentDirectory('C') + "\\KURZ.PRN"), "kurz");
  fs::current_path(root_);
  EXPECT_EQ(files.currentDirectory('C'), "\\");
  fs::current_path(root_.parent_path());
  EXPECT_EQ(files.currentDirectory('C'), "\\");  // outside C:
}

// Without QX_DRIVE_C, drive C: is the host's root, and the DOS names of the folders above the
// test's own depend on the machine. The expected path is therefore taken from listings, one part
// at a time.
TEST_F(HostFilesTest, WorkingDirectoryUnderTheRealRoot) {
  fs::create_directories(root_ / "Mixed Case.dir" / "inner");
  fs::current_path(root_ / "Mixed Case.dir" / "inner");
  drives_.erase("QX_DRIVE_C");
  auto files = host();
  std::string expected;
  for (const auto& part : root_.relative_path()) {
    OpenFailure failure;
    std::string dosParent = expected.empty() ? "C:\\" : "C:" + expected;
    std::string dosName;
    for (const auto& e : files.list(dosParent, failure))
      if (e.hostName == part.string()) dosName = e.dosName;
    ASSERT_FALSE(dosName.empty()) << part;
    expected += "\\" + dosName;
  }
  auto current = files.currentDirectory('C');
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(*current, expected + "\\MIXEDC~1.DIR\\INNER");
}

// The kernel lets root write to a file that has no write bit, so an attempt to open it is not
// enough to get a refusal; the file's mode has to be looked at.
TEST_F(HostFilesTest, ReadOnlyFilesAreRefusedForWritingEvenForRoot) {
  fs::path path = put("locked.prn", "keep");
  ::chmod(path.c_str(), 0444);
  auto files = host();
  OpenResult read = files.open("C:\\LOCKED.PRN", Access::Read);
  ASSERT_TRUE(read.file);
  EXPECT_EQ(readAll(*read.file), "keep");
  // Closed first, so that the refusals below cannot come from a lock of this open.
  read.file->close();
  EXPECT_EQ(files.open("C:\\LOCKED.PRN", Access::Write).failure, OpenFailure::AccessDenied);
  EXPECT_EQ(files.open("C:\\LOCKED.PRN", Access::ReadWrite).failure, OpenFailure::AccessDenied);
  EXPECT_EQ(files.create("C:\\LOCKED.PRN", "locked.prn"), OpenFailure::AccessDenied);
  // On the host, deleting a file depends on the permissions of its folder. The refusal here
  // follows the DOS rule that a read-only file stays.
  EXPECT_EQ(files.remove("C:\\LOCKED.PRN"), RemoveFailure::AccessDenied);
  OpenFailure failure;
  auto listed = byDosName(files.list("C:\\", failure));
  EXPECT_TRUE(listed["LOCKED.PRN"].readOnly);
  EXPECT_EQ(fs::file_size(path), 4u);

  ::chmod(path.c_str(), 0200);  // one w bit is enough
  OpenResult write = files.open("C:\\LOCKED.PRN", Access::Write);
  EXPECT_TRUE(write.file);
}

TEST_F(HostFilesTest, ALockHeldByAnotherProcessIsASharingViolation) {
  put("shared.prn", "data");
  auto files = host();
  using testing::LockKind;
  using testing::LockMode;
  struct Case {
    LockMode mode;
    Access access;
    OpenFailure failure;
  } cases[] = {
      {LockMode::Exclusive, Access::Read, OpenFailure::SharingViolation},
      {LockMode::Exclusive, Access::Write, OpenFailure::SharingViolation},
      {LockMode::Shared, Access::ReadWrite, OpenFailure::SharingViolation},
      {LockMode::Shared, Access::Write, OpenFailure::SharingViolation},
      {LockMode::Shared, Access::Read, OpenFailure::None},
      {LockMode::Exclusive, Access::ReadToTake, OpenFailure::SharingViolation},
  };
  for (LockKind kind : {LockKind::Flock, LockKind::Record}) {
    for (const auto& c : cases) {
      testing::LockHolder holder((root_ / "shared.prn").string(), kind, c.mode);
      ASSERT_TRUE(holder.holding());
      OpenResult r = files.open("C:\\SHARED.PRN", c.access);
      EXPECT_EQ(r.failure, c.failure) << testing::lockName(kind, c.mode) << ", access " << static_cast<int>(c.access);
      EXPECT_EQ(r.file != nullptr, c.failure == OpenFailure::None);
    }
    testing::LockHolder holder((root_ / "shared.prn").string(), kind, LockMode::Shared);
    ASSERT_TRUE(holder.holding());
    // A file read to be taken keeps out another flock of any kind; a reader's record lock lets it read.
    EXPECT_EQ(files.open("C:\\SHARED.PRN", Access::ReadToTake).failure,
              kind == LockKind::Flock ? OpenFailure::SharingViolation : OpenFailure::None)
        << testing::lockName(kind, LockMode::Shared);
    EXPECT_EQ(files.create("C:\\SHARED.PRN", "shared.prn"), OpenFailure::SharingViolation) << "kept, not emptied";
    EXPECT_EQ(fs::file_size(root_ / "shared.prn"), 4u);
  }
  // The program's own locks: released at close, and the creation of a locked file is refused too.
  OpenResult first = files.open("C:\\SHARED.PRN", Access::Write);
  ASSERT_TRUE(first.file);
  EXPECT_EQ(files.open("C:\\SHARED.PRN", Access::Read).failure, OpenFailure::SharingViolation);
  EXPECT_EQ(files.create("C:\\SHARED.PRN", "shared.prn"), OpenFailure::SharingViolation);
  EXPECT_FALSE(first.file->close());
  EXPECT_TRUE(files.open("C:\\SHARED.PRN", Access::ReadWrite).file);
  EXPECT_EQ(fs::file_size(root_ / "shared.prn"), 4u);
}

// create takes the DOS path to find the place and the name as written for the spelling. The
// spelling is used when its last part differs only in case, as New.txt from NEW.TXT; "abcdefghijk"
// lacks the dot, so the DOS form is used instead.
TEST_F(HostFilesTest, CreateKeepsTheCaseAsWritten) {
  put("sub/Data.txt", "old contents");
  auto files = host();
  EXPECT_EQ(files.create("C:\\QX.DAT", "qx.dat"), OpenFailure::None);
  EXPECT_EQ(files.create("C:\\SUB\\NEW.TXT", "C:\\sub\\New.txt"), OpenFailure::None);
  EXPECT_EQ(files.create("C:\\ABCDEFGH.IJK", "abcdefghijk"), OpenFailure::None);  // not the same letters
  EXPECT_EQ(files.create("C:\\SUB\\PLAIN.TXT", "PLAIN.TXT"), OpenFailure::None);
  // An existing file in another case is emptied, not joined by a second file.
  EXPECT_EQ(files.create("C:\\SUB\\DATA.TXT", "data.txt"), OpenFailure::None);
  // Read from the host directly, so that the spelling on disk is compared and a second file made
  // by mistake would show.
  std::set<std::string> top, sub;
  for (const auto& e : fs::directory_iterator(root_)) top.insert(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(root_ / "sub")) sub.insert(e.path().filename().string());
  EXPECT_EQ(top, (std::set<std::string>{"qx.dat", "ABCDEFGH.IJK", "sub"}));
  EXPECT_EQ(sub, (std::set<std::string>{"New.txt", "PLAIN.TXT", "Data.txt"}));
  EXPECT_EQ(fs::file_size(root_ / "sub" / "Data.txt"), 0u);
  EXPECT_EQ(fs::file_size(root_ / "qx.dat"), 0u);
  EXPECT_EQ(fs::status(root_ / "qx.dat").permissions() & fs::perms::owner_write, fs::perms::owner_write);
  // The file just made is found under the DOS name.
  EXPECT_TRUE(files.open("C:\\QX.DAT", Access::ReadWrite).file);
}

// Moves a file out of the way while it is open, holds it there and brings it back under a free
// name. The identity taken before the move is compared with that of the held file, since a name
// alone could not show that both are one file.
TEST_F(HostFilesTest, AFileKeptAsideIsTheFileOpenedAndNothingIsEverReplaced) {
  const std::string aside = ".qx-held.dat";
  put("qx.dat", "job");
  auto files = host();
  OpenResult opened = files.open("C:\\QX.DAT", Access::Read);
  ASSERT_TRUE(opened.file);
  const std::optional<FileIdentity> read = opened.file->identity();
  ASSERT_TRUE(read);

  EXPECT_EQ(files.moveAside("C:\\QX.DAT", aside), Move::Done);
  EXPECT_FALSE(fs::exists(root_ / "qx.dat"));
  AsideHold held = files.holdAside("C:\\QX.DAT", aside, false);
  ASSERT_TRUE(held.file);
  EXPECT_EQ(held.file->identity(), *read) << "the file moved is the one opened";
  // The first hold is still alive in held.file, which must not be released before the moves below
  // are done.
  EXPECT_EQ(files.holdAside("C:\\QX.DAT", aside, true).failure, OpenFailure::SharingViolation) << "held";
  OpenFailure failure;
  for (const DirEntry& entry : files.list("C:\\", failure)) EXPECT_TRUE(entry.hidden) << entry.hostName;

  // The host would let qx.dat stand beside Qx.Dat, so the move back is refused only if names are
  // compared without regard to case.
  put("Qx.Dat", "newer");
  put("other.dat", "other");
  // The order matters: the aside file must still be there for the first and third moves, and the
  // fourth takes it away, so that the fifth finds nothing.
  struct Case {
    const char* what;
    std::function<Move()> move;
    Move expected;
  } cases[] = {
      {"aside over another aside file", [&] { return files.moveAside("C:\\OTHER.DAT", aside); }, Move::Exists},
      {"aside of a name that is not there", [&] { return files.moveAside("C:\\GONE.DAT", aside); }, Move::Missing},
      {"back over a name in another case", [&] { return files.moveBack(aside, "C:\\QX.DAT", "qx.dat"); },
       Move::Exists},
      {"back under a free name",
       [&] { return files.moveBack(aside, "C:\\QX-UNPRINTED-1.DAT", "qx-unprinted-1.dat"); }, Move::Done},
      {"back once more: gone from its aside name", [&] { return files.moveBack(aside, "C:\\QX2.DAT", "qx2.dat"); },
       Move::Missing},
  };
  for (const Case& c : cases) EXPECT_EQ(c.move(), c.expected) << c.what;
  EXPECT_EQ(contentsAt(files, "C:\\QX.DAT"), "newer");
  EXPECT_EQ(contentsAt(files, "C:\\OTHER.DAT"), "other");
  std::ifstream kept(root_ / "qx-unprinted-1.dat");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "job");
  // Lets go of the file, so that a lock cannot be the reason why the next hold fails.
  held.file.reset();
  EXPECT_EQ(files.holdAside("C:\\QX.DAT", aside, true).failure, OpenFailure::FileNotFound);
  EXPECT_EQ(files.removeAside("C:\\QX.DAT", aside), RemoveFailure::Other);
}

// A job file read to be taken: no other open of the program gets it, and its lock outlives its close in the hold,
// which goes aside with it, until the held file is removed.
TEST_F(HostFilesTest, AFileReadToBeTakenKeepsOtherOpensOutAndItsLockGoesAsideWithIt) {
  const std::string aside = ".qx-held.dat";
  put("qx.dat", "job");
  auto files = host();
  OpenResult taken = files.open("C:\\QX.DAT", Access::ReadToTake);
  ASSERT_TRUE(taken.file);
  for (Access other : {Access::Read, Access::ReadToTake, Access::Write}) {
    EXPECT_EQ(files.open("C:\\QX.DAT", other).failure, OpenFailure::SharingViolation) << static_cast<int>(other);
  }
  std::unique_ptr<AsideFile> hold = taken.file->hold();
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->identity(), taken.file->identity());
  EXPECT_FALSE(taken.file->close());
  EXPECT_EQ(files.open("C:\\QX.DAT", Access::Read).failure, OpenFailure::SharingViolation) << "the hold keeps it";
  ASSERT_EQ(files.moveAside("C:\\QX.DAT", aside), Move::Done);
  EXPECT_EQ(files.holdAside("C:\\QX.DAT", aside, true).failure, OpenFailure::SharingViolation) << "held aside";
  EXPECT_EQ(files.removeAside("C:\\QX.DAT", aside), RemoveFailure::None);
  EXPECT_FALSE(fs::exists(root_ / aside));
  hold.reset();
  put("qx.dat", "next");
  EXPECT_TRUE(files.open("C:\\QX.DAT", Access::ReadToTake).file) << "a new file is free";
}

// Jobs kept beside a newer one are found by their names alone, in any letter case, regular files only.
TEST_F(HostFilesTest, FilesKeptBesideAreFoundByStemNumberAndExtension) {
  for (const char* name : {"qx-unprinted-1.dat", "QX-UNPRINTED-20.DAT", "qx-unprinted-.dat", "qx-unprinted-x.dat",
                           "qx-unprinted-3.dat.bak", "other-1.dat"})
    put(name, "job");
  fs::create_directory(root_ / "qx-unprinted-4.dat");
  fs::create_symlink("qx-unprinted-1.dat", root_ / "qx-unprinted-5.dat");
  auto files = host();
  std::map<std::string, std::uint64_t> found;
  for (const KeptFile& kept : files.keptBeside("C:\\QX.DAT", "qx-unprinted-", ".dat")) {
    found[kept.hostName] = kept.number;
    EXPECT_GT(kept.modifiedNs, 0) << kept.hostName;
  }
  EXPECT_EQ(found, (std::map<std::string, std::uint64_t>{{"qx-unprinted-1.dat", 1}, {"QX-UNPRINTED-20.DAT", 20}}));
}

TEST_F(HostFilesTest, RemoveDeletesTheFileTheNameFinds) {
  put("qx.dat", "job");
  put("Rechnung Januar 2026.prn", "r");
  auto files = host();
  EXPECT_EQ(files.remove("C:\\QX.DAT"), RemoveFailure::None);
  EXPECT_EQ(files.remove("C:\\RECHNU~1.PRN"), RemoveFailure::None);
  EXPECT_TRUE(fs::is_empty(root_));
  EXPECT_EQ(files.remove("C:\\QX.DAT"), RemoveFailure::Other);
}

TEST_F(HostFilesTest, ListingShowsDosNamesSizesDatesAndFlags) {
  put("M\xc3\xbcller.prn", "12345");                  // fits 8.3 in code page 437
  put("Gr\xc3\xbc\xc3\x9f" "e an alle.prn", "x");     // does not fit
  put("\xff\xfe.prn", "y");                           // not UTF-8
  put(".hidden", "h");
  put("Folder/inner.txt");
  fs::path dated = put("dated.prn", "abc");
  // Access time first, then modification time, in seconds since 1970, which is also the unit of
  // the modified field checked below.
  timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dated.c_str(), times, 0), 0);
  // A link to nothing must be left out of the listing without making the whole listing fail; it is
  // absent from the names expected below.
  ASSERT_EQ(::symlink("nowhere", (root_ / "dangling").c_str()), 0);

  auto files = host();
  OpenFailure failure;
  auto entries = files.list("C:\\", failure);
  ASSERT_EQ(failure, OpenFailure::None);
  auto listed = byDosName(entries);
  std::set<std::string> names;
  for (const auto& [name, entry] : listed) names.insert(name);
  // The aliases follow from what is left of each name: dropping ü, ß and the spaces leaves
  // GREANALLE, cut to GREANA~1; the two bytes that are not UTF-8 leave nothing, hence the
  // underscore; the leading dot of .hidden starts no extension.
  EXPECT_EQ(names, (std::set<std::string>{"M\x81LLER.PRN", "GREANA~1.PRN", "_~1.PRN", "HIDDEN~1", "FOLDER",
                                          "DATED.PRN"}));
  EXPECT_EQ(listed["M\x81LLER.PRN"].size, 5u);
  EXPECT_EQ(listed["M\x81LLER.PRN"].hostName, "M\xc3\xbcller.prn");
  EXPECT_EQ(listed["DATED.PRN"].modified, 1000000000);
  EXPECT_EQ(listed["DATED.PRN"].size, 3u);
  EXPECT_TRUE(listed["HIDDEN~1"].hidden);
  EXPECT_FALSE(listed["DATED.PRN"].hidden);
  EXPECT_TRUE(listed["FOLDER"].directory);
  EXPECT_FALSE(listed["DATED.PRN"].directory);
  EXPECT_FALSE(listed["DATED.PRN"].readOnly);

  // Every listed name finds its file again.
  EXPECT_EQ(contentsAt(files, "C:\\M\x81LLER.PRN"), "12345");
  EXPECT_EQ(contentsAt(files, "C:\\GREANA~1.PRN"), "x");
  EXPECT_EQ(contentsAt(files, "C:\\_~1.PRN"), "y");
  EXPECT_EQ(contentsAt(files, "C:\\HIDDEN~1"), "h");

  // And each is the one entry its name finds, told alone as the listing tells it.
  for (const auto& [name, listedEntry] : listed) {
    const std::optional<DirEntry> alone = files.entry("C:\\" + name);
    ASSERT_TRUE(alone) << name;
    EXPECT_EQ(alone->hostName, listedEntry.hostName) << name;
    EXPECT_EQ(alone->size, listedEntry.size) << name;
    EXPECT_EQ(alone->modified, listedEntry.modified) << name;
    EXPECT_EQ(alone->directory, listedEntry.directory) << name;
    EXPECT_EQ(alone->hidden, listedEntry.hidden) << name;
  }
  EXPECT_EQ(files.entry("C:\\m\x81ller.prn")->hostName, "M\xc3\xbcller.prn");
  EXPECT_FALSE(files.entry("C:\\NONE.PRN"));
  EXPECT_FALSE(files.entry("C:\\NODIR\\DATED.PRN"));
}

TEST_F(HostFilesTest, TransfersAtSixtyFourBitOffsets) {
  put("big.bin");
  auto files = host();
  OpenResult r = files.open("C:\\BIG.BIN", Access::ReadWrite);
  ASSERT_TRUE(r.file);
  EXPECT_FALSE(r.file->isDevice());
  // An offset cut to 32 bits would land at 1 GiB + 7, and the size checked below would give that
  // away.
  const std::uint64_t far = (std::uint64_t{5} << 30) + 7;  // beyond 4 GiB, sparse
  // These bytes are zero, line feed, carriage return and 0x1a, which a text mode might change or
  // take for an end. The length is passed because the zero would end a C string.
  Transfer w = r.file->write(far, "\x00\x0a\x0d\x1a", 4);
  EXPECT_FALSE(w.fault);
  EXPECT_EQ(w.count, 4);
  EXPECT_EQ(r.file->size(), far + 4);
  char back[8] = {};
  // Starts two bytes before the data, in the hole, which reads as zeros. Two zeros and the four
  // bytes written make six of the eight asked for: a short count without a fault means the end of
  // the file.
  Transfer t = r.file->read(far - 2, back, sizeof back);
  EXPECT_FALSE(t.fault);
  ASSERT_EQ(t.count, 6);
  EXPECT_EQ(std::string(back, 6), std::string("\0\0\0\x0a\x0d\x1a", 6));
  EXPECT_EQ(r.file->read(far + 4, back, 1).count, 0);  // at the end
  EXPECT_FALSE(r.file->close());

  OpenResult readOnly = files.open("C:\\BIG.BIN", Access::Read);
  ASSERT_TRUE(readOnly.file);
  Transfer refused = readOnly.file->write(0, "x", 1);
  EXPECT_EQ(refused.fault.condition, DeviceCondition::Refused);
  EXPECT_EQ(refused.count, 0);
}

// Read system calls made by this process so far (the kernel's own count).
long readCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  // Where the kernel does not offer this count, two calls give the same -1 and their difference is
  // 0.
  return -1;
}

TEST_F(HostFilesTest, BlocksAreReadAheadYetEndWhereTheFileEndsNow) {
  std::string bytes(70'123, '\0');
  // The second term shifts the pattern from one stretch of 256 bytes to the next, so a block taken
  // from a neighbouring stretch would not match.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
  const fs::path path = put("doc.prn", bytes);
  auto files = host();
  OpenResult r = files.open("C:\\DOC.PRN", Access::ReadWrite);
  ASSERT_TRUE(r.file);

  // The whole file in 200-byte blocks, across the read-ahead's edge: the file's bytes, then its end.
  std::string back;
  char block[200];
  const long before = readCalls();
  // 70,123 bytes are 350 full blocks and one of 123, and that short block ends the loop.
  for (std::uint64_t at = 0;; at += sizeof block) {
    Transfer t = r.file->read(at, block, sizeof block);
    ASSERT_FALSE(t.fault);
    back.append(block, static_cast<std::size_t>(t.count));
    if (t.count < static_cast<long long>(sizeof block)) break;
  }
  // Reading the counter costs read calls too, so the limit leaves some room above those made for
  // the file.
  const long calls = readCalls() - before;
  EXPECT_EQ(back, bytes);
  EXPECT_LT(calls, 12) << "351 blocks, one read each without the read-ahead";

  // The file grows after a read ahead saw its end: the next blocks see what was added.
  const std::string added(500, 'g');
  {
    std::ofstream(path, std::ios::binary | std::ios::app) << added;
  }
  // From 70,023 on there are 100 old bytes, then the added ones. An end remembered from the
  // read-ahead would give a count of 100 instead of 200.
  const std::uint64_t tail = bytes.size() - 100;
  Transfer grown = r.file->read(tail, block, sizeof block);
  EXPECT_EQ(grown.count, 200);
  EXPECT_EQ(std::string(block, 200), bytes.substr(tail) + added.substr(0, 100));

  // A write through the file is seen by the next read of what was read ahead.
  ASSERT_EQ(r.file->read(0, block, sizeof block).count, 200);
  // The read just before has brought these bytes into the read-ahead, so the old ones would come
  // back if the write did not make it give way.
  ASSERT_EQ(r.file->write(10, "XYZ", 3).count, 3);
  ASSERT_EQ(r.file->read(0, block, sizeof block).count, 200);
  EXPECT_EQ(std::string(block + 10, 3), "XYZ");
  EXPECT_FALSE(r.file->close());
}

TEST_F(HostFilesTest, OnlyRegularFilesOpenAndTheCheckNeverBlocks) {
  drives_["QX_DRIVE_D"] = "/dev";
  ASSERT_EQ(::mkfifo((root_ / "lonely").c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo((root_ / "heard").c_str(), 0666), 0);
  // A reader on the FIFO: an open for writing would succeed at once, and the program would be its own writer.
  const int reader = ::open((root_ / "heard").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  fs::create_symlink("/dev/zero", root_ / "zero.prn");
  fs::create_directory(root_ / "folder");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sockPath = (root_ / "sock").string();
  ASSERT_LT(sockPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, sockPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  put("real.prn", "data");
  fs::create_symlink(root_ / "real.prn", root_ / "link.prn");
  auto files = host();

  for (const char* path : {"C:\\LONELY", "C:\\HEARD", "D:\\ZERO", "C:\\FOLDER", "C:\\SOCK", "D:\\FULL", "D:\\NULL",
                           "D:\\TTY", "C:\\"}) {
    for (Access access : {Access::Read, Access::Write, Access::ReadWrite}) {
      OpenResult r = files.open(path, access);
      EXPECT_EQ(r.failure, OpenFailure::NotAFile) << path << " " << static_cast<int>(access);
      EXPECT_FALSE(r.file) << path;
    }
    if (std::string_view(path) != "C:\\") {
      EXPECT_EQ(files.create(path, path), OpenFailure::NotAFile) << path;
    }
  }
  ::close(reader);
  ::close(sock);
  // A link out of the drive is refused before anything is opened.
  for (Access access : {Access::Read, Access::Write, Access::ReadWrite}) {
    EXPECT_EQ(files.open("C:\\ZERO.PRN", access).failure, OpenFailure::Outside);
  }
  EXPECT_EQ(files.create("C:\\ZERO.PRN", "zero.prn"), OpenFailure::NotAFile);

  // A link to a regular file is that file.
  EXPECT_EQ(contentsAt(files, "C:\\LINK.PRN"), "data");
}

// Two folders of one drive as a drop folder sees them: its own (kasse, the drop folder), another's (lager), and
// one its env file allows (forms); links that stay in the drop folder and links that leave it.
class ConfinedHostFilesTest : public HostFilesTest {
 protected:
  void SetUp() override {
    HostFilesTest::SetUp();
    put("kasse/A.PRN", "own");
    put("lager/GEHALT.PRN", "salary");
    put("forms/FORM.PRN", "form");
    const fs::path kasse = root_ / "kasse";
    fs::create_symlink("A.PRN", kasse / "inside.prn");
    fs::create_symlink(kasse / "A.PRN", kasse / "absin.prn");
    fs::create_symlink(".", kasse / "here");
    fs::create_symlink("../lager/GEHALT.PRN", kasse / "up.prn");
    fs::create_symlink(root_ / "lager/GEHALT.PRN", kasse / "abs.prn");
    fs::create_symlink("../lager", kasse / "sub");
    fs::create_symlink("here/../../lager/GEHALT.PRN", kasse / "back.prn");
    fs::create_symlink("/proc/self/environ", kasse / "env.prn");
    drives_["QX_DROP_FOLDER"] = kasse.string();
    drives_["QX_ALLOWED_FOLDERS"] = (root_ / "none").string() + "::" + (root_ / "forms").string();
    fs::create_directory(root_ / "none");
  }
  void TearDown() override {
    useBeneathWalkForTests(false);
    HostFilesTest::TearDown();
  }
};

TEST_F(ConfinedHostFilesTest, NamesOpenInsideTheDropFolderAndTheAllowedOnesOnlyBothWays) {
  struct Case {
    const char* path;
    const char* contents;  // nullptr: refused as outside
  };
  const Case cases[] = {
      {"C:\\KASSE\\A.PRN", "own"},          {"C:\\KASSE\\INSIDE.PRN", "own"},
      {"C:\\KASSE\\ABSIN.PRN", "own"},      {"C:\\KASSE\\HERE\\HERE\\A.PRN", "own"},
      {"C:\\FORMS\\FORM.PRN", "form"},      {"C:\\LAGER\\GEHALT.PRN", nullptr},
      {"C:\\KASSE\\UP.PRN", nullptr},       {"C:\\KASSE\\ABS.PRN", nullptr},
      {"C:\\KASSE\\SUB\\GEHALT.PRN", nullptr}, {"C:\\KASSE\\BACK.PRN", nullptr},
      {"C:\\KASSE\\ENV.PRN", nullptr},
  };
  auto files = host();
  EXPECT_EQ(files.settingProblem(), "");
  // The kernel's own check, and the walk that a kernel without it takes.
  for (bool walk : {false, true}) {
    useBeneathWalkForTests(walk);
    for (const Case& c : cases) {
      for (Access access : {Access::Read, Access::ReadWrite}) {
        OpenResult r = files.open(c.path, access);
        if (c.contents != nullptr) {
          ASSERT_TRUE(r.file) << c.path << " walk " << walk << " failure " << static_cast<int>(r.failure);
          EXPECT_EQ(readAll(*r.file), c.contents) << c.path;
        } else {
          EXPECT_EQ(r.failure, OpenFailure::Outside) << c.path << " walk " << walk;
          EXPECT_FALSE(r.file);
        }
      }
    }
    // Nothing is made outside, and a file made inside is made.
    EXPECT_EQ(files.create("C:\\LAGER\\NEW.PRN", "new.prn"), OpenFailure::Outside);
    EXPECT_EQ(files.create("C:\\KASSE\\SUB\\NEW.PRN", "new.prn"), OpenFailure::Outside);
    EXPECT_FALSE(fs::exists(root_ / "lager/new.prn"));
    EXPECT_EQ(files.create("C:\\KASSE\\HERE\\NEW.PRN", "new.prn"), OpenFailure::None);
    EXPECT_TRUE(fs::exists(root_ / "kasse/new.prn"));
    fs::remove(root_ / "kasse/new.prn");
  }
  EXPECT_EQ(fs::file_size(root_ / "lager/GEHALT.PRN"), 6u);
}

TEST_F(ConfinedHostFilesTest, ADriveBoundsItsNamesAndFoldersThatCannotBeUsedAreSaid) {
  drives_.erase("QX_DROP_FOLDER");
  drives_.erase("QX_ALLOWED_FOLDERS");
  drives_["QX_DRIVE_D"] = (root_ / "kasse").string();
  {
    auto files = host();
    EXPECT_EQ(contentsAt(files, "D:\\ABSIN.PRN"), "own");
    EXPECT_EQ(contentsAt(files, "C:\\LAGER\\GEHALT.PRN"), "salary");  // C: holds both folders
    for (const char* path : {"D:\\UP.PRN", "D:\\ABS.PRN", "D:\\SUB\\GEHALT.PRN"})
      EXPECT_EQ(files.open(path, Access::Read).failure, OpenFailure::Outside) << path;
  }
  // A folder that cannot be used allows nothing, and says so.
  for (const std::string& bad : {std::string("kasse"), (root_ / "missing").string(), std::string("/\x1b[2J")}) {
    drives_["QX_ALLOWED_FOLDERS"] = bad;
    auto files = host();
    EXPECT_NE(files.settingProblem().find("QX_ALLOWED_FOLDERS: "), std::string::npos) << bad;
    EXPECT_EQ(files.settingProblem().find('\x1b'), std::string::npos) << files.settingProblem();
    EXPECT_EQ(files.open("D:\\A.PRN", Access::Read).failure, OpenFailure::Outside) << bad;
  }
}

// The file an output redirection writes, in a folder that others write too.
TEST_F(HostFilesTest, OutputNeverGoesThroughALinkNorIntoAFileOfAnotherUser) {
  put("victim", "secret");
  put("mine.txt", "old");
  fs::create_symlink(root_ / "victim", root_ / "qx.dat");
  ASSERT_EQ(::mkfifo((root_ / "fifo.txt").c_str(), 0666), 0);
  auto files = host();
  for (bool append : {false, true}) {
    OpenResult r = files.openForOutput("C:\\QX.DAT", "qx.dat", append);
    EXPECT_EQ(r.failure, OpenFailure::NotAFile) << append;
    EXPECT_FALSE(r.file);
    EXPECT_EQ(files.openForOutput("C:\\FIFO.TXT", "fifo.txt", append).failure, OpenFailure::NotAFile);
  }
  EXPECT_EQ(files.create("C:\\QX.DAT", "qx.dat"), OpenFailure::NotAFile);
  EXPECT_EQ(files.create("C:\\FIFO.TXT", "fifo.txt"), OpenFailure::NotAFile);
  EXPECT_TRUE(fs::is_symlink(root_ / "qx.dat"));
  std::ifstream victim(root_ / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "secret");

  // One's own file is emptied or written after its end.
  OpenResult appended = files.openForOutput("C:\\MINE.TXT", "mine.txt", true);
  ASSERT_TRUE(appended.file);
  EXPECT_EQ(appended.file->size(), 3u);
  appended.file.reset();
  OpenResult emptied = files.openForOutput("C:\\MINE.TXT", "mine.txt", false);
  ASSERT_TRUE(emptied.file);
  EXPECT_EQ(emptied.file->size(), 0u);
  emptied.file.reset();

  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to be made";
  put("theirs.txt", "theirs");
  ASSERT_EQ(::chown((root_ / "theirs.txt").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((root_ / "theirs.txt").c_str(), 0666), 0);
  for (bool append : {false, true})
    EXPECT_EQ(files.openForOutput("C:\\THEIRS.TXT", "theirs.txt", append).failure, OpenFailure::AccessDenied);
  EXPECT_EQ(files.create("C:\\THEIRS.TXT", "theirs.txt"), OpenFailure::AccessDenied);
  EXPECT_EQ(fs::file_size(root_ / "theirs.txt"), 6u);
}

// No drive is set and no file is made, so the answers rest on the text of the path. The last part
// decides, without regard to case or extension: C:\DIR\LPT1.PRN is the printer, while in
// C:\LPT1\FOO the name is only a folder on the way.
TEST(PosixHostFilesPrinter, LptOneInAnyDirectoryWithAnyExtension) {
  PosixHostFiles files([](const std::string&) { return std::nullopt; });
  struct Case {
    std::string path;
    bool printer;
  } cases[] = {
      {"C:\\LPT1", true},      {"C:\\DIR\\LPT1.PRN", true}, {"C:\\DIR\\lpt1", true}, {"LPT1", true},
      {"C:\\LPT1X", false},    {"C:\\LPT2", false},         {"C:\\LPT1\\FOO", false}, {"C:\\XLPT1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(files.isPrinter(c.path), c.printer) << c.path;
}

}  // namespace
}  // namespace qx::platform
