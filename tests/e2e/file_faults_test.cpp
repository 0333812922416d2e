// Files that cannot be opened, are locked or read-only, and a listing that never comes: what the run does to the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/e2e.h"
#include "support/folder_snapshot.h"
#include "support/lock_holder.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

const std::string kFarewell = "Bis zum n\xc3\xa4" "chsten Mal ...";

std::string job(const std::string& name, const std::string& total = "5", const std::string& pages = "1") {
  return name + "\r\n" + total + "\r\n" + pages + "\r\n";
}

std::string printed(const std::string& data) { return "\r\n" + data + std::string(200 - data.size() % 200, '\0'); }

std::string unknownError(const std::string& numbers) { return " Unbekannter Fehler Nr.  " + numbers; }

void expectEndedOnItsOwn(const RunResult& r, const std::string& label) {
  EXPECT_FALSE(r.timedOut) << label;
  EXPECT_EQ(r.signal, 0) << label;
  ASSERT_TRUE(r.screen.ok) << label;
}

TEST(FileFaults, AReadOnlyFileIsPrintedOnBothRoutesAndStaysAsItWas) {
  const std::string data(1100, 'r');
  struct Case {
    std::string label, jobFile, keys;
  };
  const Case cases[] = {
      {"job file", job("DOC.PRN", "1100"), ""},
      {"typed at the questions", "", "doc.prn\r1\r"},
  };
  for (const Case& c : cases) {
    TempDir folder, out;
    folder.write("DOC.PRN", data);
    ASSERT_EQ(::chmod(folder.file("DOC.PRN").c_str(), 0444), 0);
    if (!c.jobFile.empty()) folder.write("qx.dat", c.jobFile);
    const FolderSnapshot before = snapshotOf(folder.path());

    RunResult r = runQx(folder.path(), {{"QX_LPT1", "file:" + out.file("out.bin")}}, c.keys);
    expectEndedOnItsOwn(r, c.label);
    EXPECT_EQ(r.exitStatus, 0) << c.label;
    EXPECT_EQ(r.screen.trimmedRow(1), kFarewell) << c.label;
    EXPECT_EQ(out.read("out.bin"), printed(data)) << c.label;
    EXPECT_EQ(snapshotOf(folder.path()), without(before, "qx.dat")) << c.label;
  }
}

// Nothing of the job reached the printer, so the job file is renamed back for a later run, as it was.
TEST(FileFaults, ANameThatCannotBeOpenedEndsThePrintRunCreatesNothingAndKeepsTheJob) {
  struct Case {
    std::string name, numbers;
  };
  const Case cases[] = {
      {"NODIR\\DOC.PRN", "76 / 50"},
      {"nodir/doc.prn", "76 / 50"},
      {"A+B.PRN", "64 / 50"},
      {"*.PRN", "64 / 50"},
      {"DOC?.PRN", "64 / 50"},
      {"\x8eRGER.PRN", "64 / 50"},  // the umlaut of a file that exists
      {"DOCUMENTS.PRN", "64 / 50"},  // nine letters: the dot put in after the eighth makes two
      {"..\\..\\..\\..\\DOC.PRN", "64 / 50"},
      {"Q:DOC.PRN", "68 / 50"},
  };
  for (const Case& c : cases) {
    TempDir folder, out;
    folder.write("DOC.PRN", "hello");
    folder.write("A+B.PRN", "plus");
    folder.write("\xc3\x84RGER.PRN", "umlaut");
    folder.write("qx.dat", job(c.name));
    const FolderSnapshot before = snapshotOf(folder.path());

    RunResult r = runQx(folder.path(), {{"QX_LPT1", "file:" + out.file("out.bin")}});
    expectEndedOnItsOwn(r, c.name);
    EXPECT_EQ(r.exitStatus, 1) << c.name;
    EXPECT_EQ(r.screen.trimmedRow(1), unknownError(c.numbers)) << c.name;
    EXPECT_EQ(out.read("out.bin"), "\r\n") << c.name << ": only the test line";
    EXPECT_EQ(snapshotOf(folder.path()), before) << c.name;
  }
}

TEST(FileFaults, LocksOfBothKindsHeldByAnotherProcess) {
  struct Case {
    std::string label, lockedFile;
    LockMode mode;
    std::string keys;  // typed at the questions; none: the job file's route
    std::string row1;
    int exitStatus;
    std::string printerOutput;
    bool jobKept;
  };
  const Case cases[] = {
      // Locked by its writer: nothing of it went, the job is kept for a later run.
      {"file to print", "DOC.PRN", LockMode::Exclusive, "", unknownError("70 / 50"), 1, "\r\n", true},
      // A reader's lock still lets the program read: printing asks for nothing more in the end.
      {"file to print", "DOC.PRN", LockMode::Shared, "", kFarewell, 0, printed("hello"), false},
      // The probe of the job file fails, so the interactive route starts; its listing cannot replace the file.
      {"job file", "qx.dat", LockMode::Exclusive, "", unknownError("70 / 6"), 1, "\r\n", true},
      // Typed at the questions: the measuring cannot open the file, and a fresh listing is shown.
      {"file typed", "DOC.PRN", LockMode::Exclusive, "doc.prn\r1\r", "", 0, "\r\n", false},
      {"file typed", "DOC.PRN", LockMode::Shared, "doc.prn\r1\r", kFarewell, 0, printed("hello"), false},
  };
  for (LockKind kind : {LockKind::Flock, LockKind::Record}) {
    for (const Case& c : cases) {
      const std::string label = c.label + ", " + lockName(kind, c.mode);
      TempDir folder, out;
      folder.write("DOC.PRN", "hello");
      if (c.keys.empty()) folder.write("qx.dat", job("DOC.PRN"));
      LockHolder lock(folder.file(c.lockedFile), kind, c.mode);
      ASSERT_TRUE(lock.holding()) << label;
      const FolderSnapshot before = snapshotOf(folder.path());

      RunResult r = runQx(folder.path(), {{"QX_LPT1", "file:" + out.file("out.bin")}}, c.keys);
      expectEndedOnItsOwn(r, label);
      EXPECT_EQ(r.exitStatus, c.exitStatus) << label;
      if (!c.row1.empty()) {
        EXPECT_EQ(r.screen.trimmedRow(1), c.row1) << label;
      } else {
        EXPECT_NE(joined(r.screen.rows).find("Abbrechen mit E"), std::string::npos) << label << ": the selection screen";
      }
      EXPECT_EQ(out.read("out.bin"), c.printerOutput) << label;
      EXPECT_EQ(snapshotOf(folder.path()), c.jobKept || !c.keys.empty() ? before : without(before, "qx.dat")) << label;
      if (c.jobKept) {
        EXPECT_EQ(folder.read("qx.dat"), job("DOC.PRN")) << label;
      }
    }
  }
}

TEST(FileFaults, EveryFailureBeforeTheDeletionKeepsTheJobFileAsItWas) {
  struct Case {
    std::string label, jobFile;
    mode_t mode;
    std::string numbers, printerOutput;
  };
  const Case cases[] = {
      {"an item missing", "DOC.PRN\r\n5\r\n", 0644, "62 / 0", ""},
      {"read-only", job("DOC.PRN"), 0444, "75 / 0", "\r\n"},
      {"an empty job file", "", 0644, "62 / 0", ""},
  };
  for (const Case& c : cases) {
    TempDir folder, out;
    folder.write("DOC.PRN", "hello");
    folder.write("qx.dat", c.jobFile);
    ASSERT_EQ(::chmod(folder.file("qx.dat").c_str(), c.mode), 0);
    const FolderSnapshot before = snapshotOf(folder.path());

    RunResult r = runQx(folder.path(), {{"QX_LPT1", "file:" + out.file("out.bin")}});
    expectEndedOnItsOwn(r, c.label);
    EXPECT_EQ(r.exitStatus, 1) << c.label;
    EXPECT_EQ(r.screen.trimmedRow(1), unknownError(c.numbers)) << c.label;
    EXPECT_EQ(out.read("out.bin").value_or(""), c.printerOutput) << c.label;
    EXPECT_EQ(folder.read("qx.dat"), c.jobFile) << c.label;
    EXPECT_EQ(snapshotOf(folder.path()), before) << c.label;
  }
}

// Whatever the interpreter leaves, a pass that fails after it ran takes away the listing file it caused, so
// that the next start does not take it for a job file.
TEST(FileFaults, AListingPassThatFailsLeavesTheFolderAsItWas) {
  TempDir side;
  auto script = [&](const std::string& name, const std::string& body) {
    side.write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(side.file(name).c_str(), 0755);
    return side.file(name);
  };
  struct Case {
    std::string comspec, numbers;
  };
  const Case cases[] = {
      {"/bin/true", "53 / 6"},
      {"/bin/false", "53 / 6"},
      {side.file("no-such-interpreter"), "5 / 6"},
      {script("empty", ": > qx.dat"), "62 / 6"},
      {script("header", "printf '\\r\\n volume\\r\\n' > qx.dat"), "62 / 6"},
      {script("linux", "printf 'DOC.PRN\\n5\\n1\\n' > qx.dat; exit 1"), "62 / 6"},
  };
  for (const Case& c : cases) {
    TempDir folder, out;
    folder.write("DOC.PRN", "hello");
    const FolderSnapshot before = snapshotOf(folder.path());

    RunResult r = runQx(folder.path(), {{"QX_LPT1", "file:" + out.file("out.bin")}, {"COMSPEC", c.comspec}});
    expectEndedOnItsOwn(r, c.comspec);
    EXPECT_EQ(r.exitStatus, 1) << c.comspec;
    EXPECT_EQ(r.screen.trimmedRow(1), unknownError(c.numbers)) << c.comspec;
    EXPECT_EQ(r.screen.attribute(1, 1), 0x07) << c.comspec;
    EXPECT_EQ(out.read("out.bin"), "\r\n") << c.comspec << ": the printer test came first";
    EXPECT_EQ(snapshotOf(folder.path()), before) << c.comspec;

    // And the next start is an interactive one again, not a job file's error.
    RunResult next = runQx(folder.path(), {{"QX_LPT1", "file:" + out.file("out.bin")}, {"COMSPEC", c.comspec}});
    EXPECT_EQ(next.screen.trimmedRow(1), unknownError(c.numbers)) << c.comspec << ", started again";
  }
}

// A folder the program may write in but not read: the interpreter's listing is written and read by its name,
// and taken away again when the pass fails. Root reads every folder, so root runs the program as nobody.
TEST(FileFaults, AFolderThatCannotBeReadKeepsNoListing) {
  constexpr int kNobody = 65534;
  const bool root = ::geteuid() == 0;
  if (root && !haveProgram("setpriv")) GTEST_SKIP() << "root without setpriv cannot leave the folder unreadable";
  TempDir folder, side;
  folder.write("DOC.PRN", "hello");
  if (root) {
    ASSERT_EQ(::chown(folder.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(side.path().c_str(), 0777), 0);
  }
  ASSERT_EQ(::chmod(folder.path().c_str(), 0333), 0);
  std::vector<std::string> argv = {qxBinary()};
  if (root) argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  const Env env = {{"QX_LPT1", "file:" + side.file("out.bin")}, {"QX_SCREEN_DUMP", side.file("screen.txt")},
                   {"COMSPEC", qxcmdBinary()}};

  ProgramRun r = runProgram(argv, folder.path(), cleanEnvironment(env), 30s);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(ScreenDump::load(side.file("screen.txt")).trimmedRow(1), unknownError("62 / 6"));
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  EXPECT_FALSE(folder.exists("qx.dat"));
  EXPECT_FALSE(folder.exists("QX.DAT"));
}

}  // namespace
}  // namespace qx::testing
