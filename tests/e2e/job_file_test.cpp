// The job-file route of the built program, end to end in temporary folders with a file as the printer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "support/e2e.h"
#include "support/printer_peers.h"

namespace qx::testing {
namespace {

// Expected on row 1 after a job that ends with status 0, even when its page count gives no copy at
// all.
const std::string kFarewell = "Bis zum nächsten Mal ...";
const std::string kPrinterMessage = "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob";

// Both numbers are passed as text so that a test can write counts that are not whole: job("A.PRN",
// "5", "1.5") gives "A.PRN\r\n5\r\n1.5\r\n".
std::string job(const std::string& name, const std::string& total, const std::string& pages) {
  return name + "\r\n" + total + "\r\n" + pages + "\r\n";
}

// What the printer gets for n copies: each is filled with NULs past its data to a multiple of 200
// bytes. 768 bytes leave 168 over, so 32 NULs make 800; "abc" gets 197. Data that already is a
// multiple of 200 gets a further 200 NULs, and n = 0 gives an empty string.
std::string copies(const std::string& data, int n) {
  std::string one = data + std::string(200 - data.size() % 200, '\0');
  std::string all;
  for (int i = 0; i < n; ++i) all += one;
  return all;
}

// The name a job file has while a run holds it.
const std::string kHeld = ".qx-held.dat";

// Takes a full path, so it also reads in folders that are no TempDir, such as a mount point. No
// value means the file could not be opened, which keeps a missing file apart from an empty one.
std::optional<std::string> contentsOf(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
  std::fclose(in);
  return bytes;
}

// A shell line that starts qx in the background, waits (bounded) until it holds the job file, runs `meanwhile`,
// then sends `signal` and waits for qx: its exit status is the line's.
std::string whileHeld(const std::string& meanwhile, const std::string& signal) {
  // The job file's name vanishing from the current folder is the sign that qx holds it; 400 rounds
  // of 0.025 s bound that wait to about 10 s. An empty `meanwhile` becomes ":" because the shell
  // rejects two separators with no command between them. `meanwhile` can use $p, the process id of
  // qx.
  return quoted(qxBinary()) + " </dev/null & p=$!; i=0; while [ -e qx.dat ] && [ $i -lt 400 ]; do sleep 0.025; " +
         "i=$((i+1)); done; " + (meanwhile.empty() ? std::string(":") : meanwhile) + "; kill -" + signal +
         " $p; wait $p";
}

// A printer that takes the connection and reads nothing, and a job far larger than what the kernel buffers for
// it, so that a run stands in its block loop with the job file held.
struct StalledJob {
  LoopbackPrinter printer{PeerBehaviour::Stall};
  // 100 copies of 200000 bytes come to about 20 MB. The text is kept as a member so that tests can
  // compare the held or returned job with it byte for byte.
  std::string jobFile = job("DOC.PRN", "200000", "100");
  // Takes a plain path because one test places the job on a mount. A failed ASSERT leaves only
  // this function, which must return void for it; the caller goes on.
  void placeIn(const std::string& folder) const {
    ASSERT_TRUE(printer.listening());
    std::FILE* data = std::fopen((folder + "/DOC.PRN").c_str(), "wb");
    ASSERT_NE(data, nullptr);
    const std::string block(200000, 'x');
    std::fwrite(block.data(), 1, block.size(), data);
    std::fclose(data);
    std::FILE* out = std::fopen((folder + "/qx.dat").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(jobFile.data(), 1, jobFile.size(), out);
    std::fclose(out);
  }
  // The timeout is long enough for the signal, not the stalled printer, to end the run.
  Env env() const {
    return {{"QX_LPT1", "socket://127.0.0.1:" + std::to_string(printer.port())}, {"QX_LPT1_TIMEOUT", "30"}};
  }
};

// A run whose printer is not there: the job file stays, so the start's own part is all it does.
RunResult startWithoutPrinter(const std::string& folder, const TempDir& side) {
  // The folder "missing" is never made, so the printer path can be neither opened nor created, and
  // the run ends with status 2.
  return runQx(folder, {{"QX_LPT1", side.file("missing/lp0")}});
}

// The printer's output goes to a second folder, so it never appears among the files qx works on.
// Each test gets both folders fresh.
struct JobRoute : ::testing::Test {
  TempDir folder, printer;
  std::string printerFile() const { return printer.file("printer.bin"); }
  Env env() const { return {{"QX_LPT1", "file:" + printerFile()}}; }
};

TEST_F(JobRoute, PrintsTheCopiesAfterTheTestLineAndDeletesTheJobFile) {
  std::string data;
  // Each byte value three times, among them NUL, line ends and 26. The 768 bytes are no multiple
  // of 200, so the filling of the last block is checked too.
  for (int i = 0; i < 3 * 256; ++i) data += static_cast<char>(i % 256);
  folder.write("DOC.PRN", data);
  folder.write("qx.dat", job("DOC.PRN", std::to_string(data.size()), "2"));

  RunResult r = runQx(folder.path(), env());
  EXPECT_EQ(r.exitStatus, 0);
  // The test line comes once for the run, not once per copy: 2 + 2 * 800 = 1602 bytes.
  EXPECT_EQ(printer.read("printer.bin"), "\r\n" + copies(data, 2));
  EXPECT_FALSE(folder.exists("qx.dat"));
  ASSERT_TRUE(r.screen.ok);
  EXPECT_EQ(r.screen.trimmedRow(1), kFarewell);
  EXPECT_EQ(r.screen.attribute(1, 1), 0x07);
  EXPECT_NE(r.out.find(kFarewell), std::string::npos) << "a run without a terminal logs its last screen";
}

TEST_F(JobRoute, ANetworkPrinterGetsEveryByteUnchanged) {
  // The length is given because the data starts with a NUL, at which a plain C string would end.
  const std::string data("\0\n\r\x1a\r\n\x1a\xff text\x0c", 14);
  folder.write("DOC.PRN", data);
  folder.write("qx.dat", job("DOC.PRN", std::to_string(data.size()), "2"));
  LoopbackPrinter network(PeerBehaviour::ReadAll);
  ASSERT_TRUE(network.listening());
  RunResult r = runQx(folder.path(), {{"QX_LPT1", "socket://127.0.0.1:" + std::to_string(network.port())}});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(network.received(), "\r\n" + copies(data, 2)) << "no line ends converted, no cut at 26";
  EXPECT_EQ(network.connections(), 1) << "the test line and both copies share one connection";
}

TEST_F(JobRoute, ItemsSeparatedByCommasReadLikeLines) {
  folder.write("A.PRN", "abc");
  // The name in capitals must be found as well, and the file deleted under that spelling.
  folder.write("QX.DAT", "A.PRN,3,1\r\n");
  RunResult r = runQx(folder.path(), env());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(printer.read("printer.bin"), "\r\n" + copies("abc", 1));
  EXPECT_FALSE(folder.exists("QX.DAT"));
}

TEST_F(JobRoute, NoPrinterShowsThePrinterMessageAndKeepsTheJob) {
  folder.write("DOC.PRN", "x");
  folder.write("qx.dat", job("DOC.PRN", "1", "1"));
  RunResult r = runQx(folder.path(), {{"QX_LPT1", printer.file("missing/lp0")}});
  EXPECT_EQ(r.exitStatus, 2);
  ASSERT_TRUE(r.screen.ok);
  EXPECT_EQ(r.screen.trimmedRow(1), kPrinterMessage);
  EXPECT_EQ(r.screen.trimmedRow(2), "Papier eingelegt ist und der Drucker auf ON-LINE geschaltet ist !");
  EXPECT_EQ(r.screen.attribute(1, 1), 0x07);
  EXPECT_TRUE(folder.exists("qx.dat")) << "the job must survive a printer that is off";
}

TEST_F(JobRoute, AShortJobFileEndsWithError62InSection0AndStays) {
  // The file ends after its first item, so there is no size left to read.
  folder.write("qx.dat", "DOC.PRN\r\n");
  RunResult r = runQx(folder.path(), env());
  EXPECT_EQ(r.exitStatus, 1);
  ASSERT_TRUE(r.screen.ok);
  EXPECT_EQ(r.screen.trimmedRow(1), " Unbekannter Fehler Nr.  62 / 0");
  EXPECT_EQ(r.screen.trimmedRow(2), " Bitte rufen Sie den Autor an : (Hier steht normal die Hotlinenummer !!!)");
  EXPECT_TRUE(folder.exists("qx.dat"));
  EXPECT_FALSE(folder.exists(kHeld));
  // A printer file that was never made and an empty one both count as nothing printed.
  EXPECT_EQ(printer.read("printer.bin").value_or(""), "") << "nothing reaches the printer before the items are read";
}

TEST_F(JobRoute, AReadOnlyJobFileEndsWithError75InSection0AndStays) {
  folder.write("DOC.PRN", "x");
  folder.write("qx.dat", job("DOC.PRN", "1", "1"));
  // The file can still be read, so the run gets past the items and the printer test before it is
  // refused.
  chmod(folder.file("qx.dat").c_str(), 0444);
  RunResult r = runQx(folder.path(), env());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.screen.trimmedRow(1), " Unbekannter Fehler Nr.  75 / 0");
  EXPECT_TRUE(folder.exists("qx.dat"));
  EXPECT_FALSE(folder.exists(kHeld)) << "refused before any rename";
  EXPECT_EQ(printer.read("printer.bin"), "\r\n") << "only the test line";
}

// A job file may come before its file to print: the job is kept, and a later run prints it once the file is there.
TEST_F(JobRoute, AMissingFileToPrintIsError53InSection50AndKeepsTheJob) {
  const std::string jobFile = job("GONE.PRN", "5", "1");
  folder.write("qx.dat", jobFile);
  RunResult r = runQx(folder.path(), env());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.screen.trimmedRow(1), " Unbekannter Fehler Nr.  53 / 50");
  EXPECT_EQ(r.screen.attribute(1, 1), 0x17) << "the print run's colours, light grey on blue";
  EXPECT_EQ(r.err, "qx: error 53 in section 50: GONE.PRN: no such file\n");
  EXPECT_EQ(printer.read("printer.bin"), "\r\n");
  EXPECT_FALSE(folder.exists("GONE.PRN")) << "not created";
  EXPECT_EQ(folder.read("qx.dat"), jobFile) << "renamed back, not deleted";
  EXPECT_FALSE(folder.exists(kHeld));

  folder.write("GONE.PRN", "here!");
  RunResult later = runQx(folder.path(), env());
  EXPECT_EQ(later.exitStatus, 0);
  EXPECT_EQ(printer.read("printer.bin"), "\r\n\r\n" + copies("here!", 1));
  EXPECT_FALSE(folder.exists("qx.dat"));
}

// A page count that is not a whole number of at least 1 is the job's fault: nothing is sent, not even the test
// line, the job file stays as it was, and standard error says why.
TEST_F(JobRoute, APageCountThatIsNotAWholeNumberOfAtLeastOnePrintsNothingAndKeepsTheJob) {
  struct Case {
    std::string pages;
    int copies;          // -1: refused
    std::string shown;   // the count as the line gives it
  };
  for (const Case& c : {Case{"0", -1, "0"}, Case{"-1", -1, "-1"}, Case{"zwei", -1, "0"}, Case{"1.5", -1, "1.5"},
                        Case{"0.5", -1, "0.5"}, Case{"2", 2, ""}}) {
    SCOPED_TRACE(c.pages);
    TempDir dir, out;
    dir.write("A.PRN", "hello");
    const std::string jobFile = job("A.PRN", "5", c.pages);
    dir.write("qx.dat", jobFile);
    RunResult r = runQx(dir.path(), {{"QX_LPT1", "file:" + out.file("p")}}, "", std::chrono::seconds(20));
    EXPECT_FALSE(r.timedOut);
    if (c.copies < 0) {
      EXPECT_EQ(r.exitStatus, 65);
      EXPECT_FALSE(out.exists("p")) << "the printer is not even opened";
      EXPECT_EQ(dir.read("qx.dat"), jobFile) << "the job file stays as it was";
      EXPECT_FALSE(dir.exists(kHeld));
      EXPECT_EQ(r.err, "qx: qx.dat: the page count " + c.shown +
                           " is not a whole number of at least 1, so nothing is printed\n");
      ASSERT_TRUE(r.screen.ok);
      EXPECT_EQ(r.screen.trimmedRow(1), "") << "no screen of the program but the cleared one";
    } else {
      EXPECT_EQ(r.exitStatus, 0);
      EXPECT_EQ(out.read("p"), "\r\n" + copies("hello", c.copies));
      EXPECT_EQ(r.screen.trimmedRow(1), kFarewell);
      EXPECT_FALSE(dir.exists("qx.dat"));
    }
  }
}

TEST_F(JobRoute, AJobHeldByARunKilledOutrightGoesBackAtTheNextStart) {
  StalledJob stalled;
  stalled.placeIn(folder.path());
  ProgramRun killed =
      runProgram({"/bin/sh", "-c", whileHeld("", "KILL")}, folder.path(), cleanEnvironment(stalled.env()));
  EXPECT_EQ(killed.exitStatus, 128 + SIGKILL) << killed.err;
  EXPECT_FALSE(folder.exists("qx.dat"));
  EXPECT_EQ(folder.read(kHeld), stalled.jobFile) << "the job is held aside, not deleted";

  RunResult next = startWithoutPrinter(folder.path(), printer);
  EXPECT_EQ(next.exitStatus, 2);
  EXPECT_EQ(folder.read("qx.dat"), stalled.jobFile) << "back before anything else, and kept by the printer failure";
  EXPECT_FALSE(folder.exists(kHeld));
  EXPECT_NE(next.err.find("a run that did not end held a job"), std::string::npos) << next.err;

  // A printer there at last: the job comes out whole, from its first byte.
  RunResult printedAtLast = runQx(folder.path(), env());
  EXPECT_EQ(printedAtLast.exitStatus, 0);
  EXPECT_EQ(printer.read("printer.bin"), "\r\n" + copies(std::string(200000, 'x'), 100));
  EXPECT_FALSE(folder.exists("qx.dat"));
  EXPECT_FALSE(folder.exists(kHeld));
}

TEST_F(JobRoute, AJobPutBackWhereNothingCanBeCreatedIsStillKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs and a read-only bind mount needs root";
  struct Case {
    const char* what;
    std::string mount;      // makes the folder `at`, from the real folder `from`
    std::string meanwhile;  // while qx holds the job
    // Run once qx has ended, to make the folder changeable again; empty and unused where the job
    // is back at once.
    std::string afterwards;
    bool backAtOnce;  // false: held under its name until a start where the folder can be changed again
  };
  TempDir base;
  // Each case in folders of its own.
  auto caseAt = [&](int k, const std::string& from, const std::string& at) -> Case {
    // 2000000 bytes exceed the 1 MiB of space, and up to 64 touches exceed the 16 inodes. With
    // both used up, the job can only come back without a new file being made.
    if (k == 0) {
      return {"a tmpfs with neither space nor inodes left",
              "mount -t tmpfs -o size=1m,nr_inodes=16 tmpfs " + quoted(at),
              "head -c 2000000 /dev/zero > fill 2>/dev/null; n=0; "
              "while [ $n -lt 64 ] && touch f$n 2>/dev/null; do n=$((n+1)); done",
              "", true};
    }
    // A read-only mount over the folder, once qx has the file to print open for writing: that keeps the mount
    // below busy, never the one over it. An open that lands on the new mount before it is read-only keeps that
    // one busy instead: it is let go and made again.
    return {"a bind mount made read-only", "mount --bind " + quoted(from) + " " + quoted(at),
            "rw() { for f in /proc/$p/fdinfo/*; do case $(readlink /proc/$p/fd/${f##*/}) in */DOC.PRN) "
            "grep -q '^flags:.*2$' $f && return 0;; esac; done; return 1; }; "
            "i=0; while ! rw && [ $i -lt 400 ]; do sleep 0.025; i=$((i+1)); done; "
            "n=0; while [ $n -lt 40 ]; do mount --bind " + quoted(at) + " " + quoted(at) + " || break; "
            "mount -o remount,bind,ro " + quoted(at) + " 2>/dev/null && break; umount -l " + quoted(at) +
            "; n=$((n+1)); sleep 0.05; done",
            "umount " + quoted(at), false};
  };
  for (int k = 0; k < 2; ++k) {
    const std::string from = base.file("real" + std::to_string(k)), at = base.file("at" + std::to_string(k));
    const Case c = caseAt(k, from, at);
    SCOPED_TRACE(c.what);
    ASSERT_EQ(std::system(("mkdir -p " + quoted(from) + " " + quoted(at)).c_str()), 0);
    // The guard that unmounts is made after this line, so a mount that failed is not unmounted.
    if (std::system(c.mount.c_str()) != 0) GTEST_SKIP() << "cannot mount here: " << c.mount;
    // Gone however the case ends, before the folders are.
    const std::unique_ptr<const std::string, std::function<void(const std::string*)>> mounted(
        &at, [](const std::string* path) {
          // The pointer owns no memory, only the duty to unmount. The lazy form detaches the
          // folder even while something there is still open, and a failure is reported without
          // leaving the test early.
          if (std::system(("umount -l " + quoted(*path)).c_str()) != 0) ADD_FAILURE() << "cannot unmount " << *path;
        });
    StalledJob stalled;
    // Placed after the mount; earlier, the files would be hidden beneath it.
    stalled.placeIn(at);
    // SIGTERM, unlike SIGKILL, lets qx try to put the job back before it ends with 143.
    ProgramRun run = runProgram({"/bin/sh", "-c", whileHeld(c.meanwhile, "TERM")}, at, cleanEnvironment(stalled.env()));
    EXPECT_EQ(run.exitStatus, 128 + SIGTERM) << run.err;
    const std::optional<std::string> back = contentsOf(at + "/qx.dat");
    const std::optional<std::string> held = contentsOf(at + "/" + kHeld);
    if (c.backAtOnce) {
      EXPECT_EQ(back, stalled.jobFile);
      EXPECT_FALSE(held);
    } else {
      // On the read-only mount the name cannot be changed back, so the job stays held and the
      // error output must tell where it is. The next start, after the unmount, returns it.
      EXPECT_EQ(held, stalled.jobFile) << "kept under the held name";
      EXPECT_NE(run.err.find(kHeld), std::string::npos) << run.err;
      ASSERT_EQ(std::system(c.afterwards.c_str()), 0);
      EXPECT_EQ(startWithoutPrinter(at, printer).exitStatus, 2);
      EXPECT_EQ(contentsOf(at + "/qx.dat"), stalled.jobFile);
    }
  }
}

// SIGKILL once delivery is settled: the socket printer has acknowledged every byte and keeps the connection open,
// and the program is killed while it waits for the close. Its job file went the moment the printer had the job,
// so the next start sends none of it again.
TEST_F(JobRoute, ARunKilledOnceThePrinterHasTheWholeJobIsNotPrintedAgain) {
  LoopbackPrinter network(PeerBehaviour::NeverClose);
  ASSERT_TRUE(network.listening());
  const std::string data(20000, 'k');
  folder.write("DOC.PRN", data);
  folder.write("qx.dat", job("DOC.PRN", "20000", "1"));
  // Waits (bounded) until neither the job file nor its held name is left, then kills.
  const std::string line = quoted(qxBinary()) + " </dev/null >/dev/null & p=$!; i=0; " +
                           "while { [ -e qx.dat ] || [ -e " + kHeld + " ]; } && [ $i -lt 800 ]; do sleep 0.025; " +
                           "i=$((i+1)); done; kill -KILL $p; wait $p";
  const ProgramRun killed = runProgram(
      {"/bin/sh", "-c", line}, folder.path(),
      cleanEnvironment({{"QX_LPT1", "socket://127.0.0.1:" + std::to_string(network.port())}, {"QX_LPT1_TIMEOUT", "30"}}));
  EXPECT_EQ(killed.exitStatus, 128 + SIGKILL) << "killed while it waited for the printer's close";
  EXPECT_FALSE(folder.exists("qx.dat"));
  EXPECT_FALSE(folder.exists(kHeld)) << "gone the moment the printer had every byte";

  const RunResult next = runQx(folder.path(), env());
  EXPECT_EQ(printer.read("printer.bin").value_or("").find('k'), std::string::npos) << "nothing of the job again";
  EXPECT_FALSE(folder.exists("qx.dat"));
  EXPECT_EQ(network.received(), "\r\n" + copies(data, 1)) << "the printer had it once";
}

// Jobs kept beside a newer one are printed by the runs after it, the oldest first, each once.
TEST_F(JobRoute, JobsKeptBesideANewerOneArePrintedByLaterRunsOldestFirst) {
  for (const char* name : {"A", "B", "C"}) folder.write(std::string(name) + ".PRN", std::string("job ") + name);
  folder.write("qx.dat", job("A.PRN", "5", "1"));
  folder.write("qx-unprinted-1.dat", job("C.PRN", "5", "1"));
  folder.write("qx-unprinted-2.dat", job("B.PRN", "5", "1"));
  // The second was kept first.
  const struct timespec older[2] = {{1000000000, 0}, {1000000000, 0}}, newer[2] = {{1000000100, 0}, {1000000100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.file("qx-unprinted-2.dat").c_str(), older, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.file("qx-unprinted-1.dat").c_str(), newer, 0), 0);
  const std::vector<std::pair<std::string, std::string>> runs = {
      {"job A", ""},
      {"job B", "qx: the job kept as qx-unprinted-2.dat is taken back as qx.dat\n"},
      {"job C", "qx: the job kept as qx-unprinted-1.dat is taken back as qx.dat\n"},
  };
  std::string printed;
  for (const auto& [data, remark] : runs) {
    SCOPED_TRACE(data);
    const RunResult r = runQx(folder.path(), env());
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, remark);
    printed += "\r\n" + copies(data, 1);
    EXPECT_EQ(printer.read("printer.bin"), printed);
  }
  for (const char* left : {"qx.dat", "qx-unprinted-1.dat", "qx-unprinted-2.dat", ".qx-held.dat"}) {
    EXPECT_FALSE(folder.exists(left)) << left;
  }
}

// Two runs started together in one folder: whichever takes the job prints it, the other never does, at whatever
// instant it comes. Many pairs, so that every instant of the start-up is met.
TEST_F(JobRoute, TwoRunsStartedTogetherPrintTheJobOnce) {
  constexpr int kPairs = 500;
  const std::string line = "for i in $(seq " + std::to_string(kPairs) + "); do mkdir d$i && cd d$i || exit 9; " +
                           "printf 'job %s.' $i > DOC.PRN; printf 'DOC.PRN\\r\\n10\\r\\n1\\r\\n' > qx.dat; " +
                           "QX_LPT1=file:$PWD/../p$i " + quoted(qxBinary()) + " </dev/null >/dev/null 2>&1 & " +
                           "QX_LPT1=file:$PWD/../p$i " + quoted(qxBinary()) + " </dev/null >/dev/null 2>&1 & " +
                           "wait; cd ..; done";
  const ProgramRun pairs = runProgram({"/bin/sh", "-c", line}, folder.path(), cleanEnvironment({}),
                                      std::chrono::seconds(300));
  ASSERT_FALSE(pairs.timedOut);
  ASSERT_EQ(pairs.exitStatus, 0) << pairs.err;
  int twice = 0, never = 0, left = 0;
  for (int i = 1; i <= kPairs; ++i) {
    const std::string printed = folder.read("p" + std::to_string(i)).value_or("");
    const std::string one = "job " + std::to_string(i) + ".";
    std::size_t copies = 0;
    for (std::size_t at = printed.find(one); at != std::string::npos; at = printed.find(one, at + 1)) ++copies;
    twice += copies > 1;
    never += copies == 0;
    const std::string d = "d" + std::to_string(i) + "/";
    left += folder.exists(d + "qx.dat") || folder.exists(d + kHeld);
  }
  EXPECT_EQ(twice, 0) << "pairs that printed their job twice";
  EXPECT_EQ(never, 0) << "pairs that printed it not at all";
  EXPECT_EQ(left, 0) << "pairs that left a job file";
}

TEST_F(JobRoute, ANewJobFileRenamedInAsTheStartTakesItsOwnIsNeverDeletedUnprinted) {
  // In a large folder every lookup by a name in another letter case once took long enough for the swap.
  for (int i = 0; i < 100000; ++i) {
    const int fd = ::open(folder.file("f" + std::to_string(i) + ".txt").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  folder.write("A.PRN", "first job");
  folder.write("B.PRN", "second job");
  // The delays spread the swap over the start: before qx takes its job, around that moment, and
  // after it.
  for (const char* delay : {"0", "0.001", "0.002", "0.004", "0.008", "0.016"}) {
    SCOPED_TRACE(delay);
    TempDir out;
    folder.write("qx.dat", job("A.PRN", "9", "1"));
    folder.write("qx.new", job("B.PRN", "10", "1"));
    // Within one folder mv replaces qx.dat in one step, so qx finds either the first job or the
    // second, never a part of one.
    const std::string line = quoted(qxBinary()) + " </dev/null & p=$!; sleep " + delay + "; mv qx.new qx.dat; wait $p";
    ProgramRun r = runProgram({"/bin/sh", "-c", line}, folder.path(),
                              cleanEnvironment({{"QX_LPT1", "file:" + out.file("p")}}));
    EXPECT_EQ(r.exitStatus, 0);
    const std::string printed = out.read("p").value_or("");
    const bool secondPrinted = printed.find("second job") != std::string::npos;
    // The content is compared, since a first job left under the same name must not pass for the
    // second.
    const bool secondStays = folder.read("qx.dat") == job("B.PRN", "10", "1");
    // Exactly one must hold. A swap before the take prints the second job and removes its file; a
    // later one leaves it in qx.dat. Neither would mean the job was lost, both that it would print
    // again.
    EXPECT_TRUE(secondPrinted != secondStays) << "printed once or kept, never lost: " << printed;
    folder.write("qx.new", "");
    ::unlink(folder.file("qx.dat").c_str());
    ::unlink(folder.file("qx.new").c_str());
  }
}

}  // namespace
}  // namespace qx::testing
