// The job record of the built qx: one JSON line in QX_JOB_LOG for every run that had a job, read back with jq as
// README's queries read it; several runs at once; and what a run does where standard error is the journal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/e2e.h"
#include "support/ipp_test_printer.h"
#include "support/job_records.h"
#include "support/printer_peers.h"
#include "support/program_run.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// Every line of the job log as jq reads it: a line that is not one JSON object of strings fails the run of jq.
std::vector<Record> jobLog(const std::string& path) {
  // The helper kRecordPairs filter has jq print the records as pairs, and parsedRecords splits
  // them again. jq also fails on a path that does not exist, so a run that wrote no log shows up
  // as a failed expectation here.
  const ProgramRun r = runProgram({"jq", "-r", kRecordPairs, path}, "/", std::nullopt, 30s);
  // EXPECT, because ASSERT needs a function that returns void. The caller still gets whatever was
  // parsed, so it must check the number of records itself.
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  return parsedRecords(r.out);
}

// `folder` is where qx runs and holds only the job. `side` takes the log, the printer file and the
// loader's output, so nothing a test collects lies beside the job file.
class JobRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so every test of this fixture is skipped
    // without jq.
    if (!haveProgram("jq")) GTEST_SKIP() << "jq is not installed";
  }
  // The file to print, 300 bytes (two blocks a copy) unless said otherwise.
  void placeJob(const std::string& jobFile, std::size_t size = 300) const {
    folder.write("DOC.PRN", std::string(size, 'x'));
    folder.write("qx.dat", jobFile);
  }
  // Only the path: nothing here creates the file, which lets a test take its absence to mean that
  // no record was written.
  std::string log() const { return side.file("jobs.log"); }
  // What LD_DEBUG=files wrote to LD_DEBUG_OUTPUT=side/loaded (one file a process), taken away.
  std::string takeLoaderLog() const {
    std::string loaded;
    for (const auto& entry : std::filesystem::directory_iterator(side.path())) {
      // The loader appends a dot and the process id to the name it is given, so the files are
      // found by their beginning. Other files in `side`, such as received or printer.bin, are
      // passed over.
      if (entry.path().filename().string().rfind("loaded", 0) != 0) continue;
      std::ifstream in(entry.path());
      loaded += std::string(std::istreambuf_iterator<char>(in), {});
      // Removed so that the next call sees only what was loaded since this one. Otherwise a
      // library loaded by an earlier run would satisfy a later check.
      std::filesystem::remove(entry.path());
    }
    return loaded;
  }

  TempDir folder, side;
};

// All cases share the printers and the folder and run one after another. Each starts with a fresh
// log and a newly placed job, so the single record found belongs to that case.
TEST_F(JobRecordTest, EachOutcomeLeavesOneLineWithItsFields) {
  LoopbackPrinter reading(PeerBehaviour::ReadAll);
  LoopbackPrinter stalled(PeerBehaviour::Stall);
  // Reads a little, then nothing: the run waits in a write, where Escape gives the job up.
  LoopbackPrinter readingLittle(PeerBehaviour::ReadThenStall, 1000, "127.0.0.1", 4096);
  IppTestPrinter ipp;
  // Checked before the ports go into the addresses below, since a printer that does not listen
  // would turn up later as a misleading outcome.
  ASSERT_TRUE(reading.listening() && stalled.listening() && readingLittle.listening() && ipp.listening());
  const std::string refused = "socket://127.0.0.1:" + std::to_string(closedLoopbackPort());
  const std::string file = "file:" + side.file("printer.bin");
  const std::string socket = "socket://127.0.0.1:" + std::to_string(reading.port());
  const std::string stall = "socket://127.0.0.1:" + std::to_string(stalled.port());
  const std::string little = "socket://127.0.0.1:" + std::to_string(readingLittle.port());
  // Far more than the kernels buffer for a printer that reads nothing.
  const std::string bigFile = "DOC.PRN\r\n200000\r\n20\r\n";
  struct Case {
    std::string label, jobFile, lpt1, input;
    int status;
    std::size_t size;
    // Fields left out of a case are not compared, so a case lists just what sets its outcome
    // apart.
    Record expected;  // these fields exactly
  };
  // QX_BYTES counts whole blocks of 200 bytes, not the size of the file: 300 bytes fill two
  // blocks, 400 bytes a copy, so two copies give 800 and three give 1200. The line end sent ahead
  // of the copies is not in the count.
  const std::vector<Case> cases = {
      {"printed to a file", "DOC.PRN\r\n300\r\n2\r\n", file, "", 0, 300,
       {{"QX_OUTCOME", "printed"}, {"PRIORITY", "6"}, {"QX_REASON", "the printer has every byte"},
        {"QX_FILE", "DOC.PRN"}, {"QX_SIZE", "300"}, {"QX_COPIES", "2"}, {"QX_COPIES_DONE", "2"}, {"QX_BYTES", "800"},
        {"QX_BYTES_ACKNOWLEDGED", "800"}, {"QX_TARGET", file}, {"QX_JOB_FILE", ""}, {"QX_EXIT_STATUS", "0"},
        {"QX_IPP_JOB", ""}, {"MESSAGE", "DOC.PRN printed (2 of 2 copies, printer " + file + ")"}}},
      {"printed to an IPP printer, which names its job", "DOC.PRN\r\n300\r\n1\r\n", ipp.uri(), "", 0, 300,
       {{"QX_OUTCOME", "printed"}, {"QX_COPIES_DONE", "1"}, {"QX_IPP_JOB", ipp.uri("/jobs/1")},
        {"QX_TARGET", ipp.uri()}, {"QX_EXIT_STATUS", "0"}}},
      {"printed to a network printer", "DOC.PRN\r\n300\r\n3\r\n", socket, "", 0, 300,
       {{"QX_OUTCOME", "printed"}, {"QX_COPIES_DONE", "3"}, {"QX_BYTES", "1200"}, {"QX_BYTES_ACKNOWLEDGED", "1200"},
        {"QX_TARGET", socket}, {"QX_EXIT_STATUS", "0"}}},
      {"cancelled with Escape while the printer holds a write", bigFile, little, "\x1b", 0, 200000,
       {{"QX_OUTCOME", "cancelled"}, {"PRIORITY", "6"}, {"QX_REASON", "cancelled with Escape"}, {"QX_COPIES", "20"},
        {"QX_COPIES_DONE", "0"}, {"QX_JOB_FILE", ""}, {"QX_EXIT_STATUS", "0"},
        {"MESSAGE", "DOC.PRN cancelled (0 of 20 copies, printer " + little + "): cancelled with Escape"}}},
      {"kept: the printer refuses the connection", "DOC.PRN\r\n300\r\n2\r\n", refused, "", 2, 300,
       {{"QX_OUTCOME", "kept"}, {"PRIORITY", "4"}, {"QX_REASON", "printer " + refused + ": connection refused"},
        {"QX_FILE", "DOC.PRN"}, {"QX_COPIES", "2"}, {"QX_COPIES_DONE", "0"}, {"QX_BYTES", "0"},
        {"QX_BYTES_ACKNOWLEDGED", ""}, {"QX_JOB_FILE", "qx.dat"}, {"QX_EXIT_STATUS", "2"},
        {"MESSAGE", "DOC.PRN kept as qx.dat for another try (0 of 2 copies, printer " + refused + "): printer " +
                        refused + ": connection refused"}}},
      {"kept: the printer takes nothing", bigFile, stall, "", 2, 200000,
       {{"QX_OUTCOME", "kept"},
        {"QX_REASON", "error 24 in section 60: printer " + stall + ": took no bytes for 0.3 s (QX_LPT1_TIMEOUT)"},
        {"QX_COPIES_DONE", "0"}, {"QX_JOB_FILE", "qx.dat"}, {"QX_EXIT_STATUS", "2"}}},
      {"kept: the job file ends early", "DOC.PRN\r\n300\r\n", file, "", 1, 300,
       {{"QX_OUTCOME", "kept"}, {"PRIORITY", "4"},
        {"QX_REASON", "error 62 in section 0: qx.dat: ends before all its items are read (input past end of file)"},
        {"QX_FILE", ""}, {"QX_COPIES", ""}, {"QX_BYTES", ""}, {"QX_JOB_FILE", "qx.dat"}, {"QX_EXIT_STATUS", "1"},
        {"MESSAGE", "the job kept as qx.dat for another try (printer " + file +
                        "): error 62 in section 0: qx.dat: ends before all its items are read (input past end of "
                        "file)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this the log would grow from case to case and the check for exactly one record would
    // fail. Removing a file that is not there is no error, which the first case needs.
    std::filesystem::remove(log());
    placeJob(c.jobFile, c.size);
    // The short timeout ends the stalled case quickly. Its expected reason quotes the 0.3, so the
    // two must be changed together.
    const RunResult r = runQx(folder.path(), {{"QX_LPT1", c.lpt1}, {"QX_LPT1_TIMEOUT", "0.3"}, {"QX_JOB_LOG", log()}},
                              c.input);
    EXPECT_EQ(r.exitStatus, c.status) << r.err;
    const std::vector<Record> records = jobLog(log());
    // ASSERT, because front() on an empty vector is undefined.
    ASSERT_EQ(records.size(), 1u);
    Record record = records.front();
    for (const auto& [name, value] : c.expected) EXPECT_EQ(record[name], value) << name;
    EXPECT_EQ(record["MESSAGE_ID"], "26a142b4e1484ff3b83132441da84530");
    // The leading zero lets stoll read a field that is empty as 0 instead of throwing. A filled
    // one keeps its value: "0800" is still 800 in base ten.
    EXPECT_LE(std::stoll("0" + record["QX_BYTES_ACKNOWLEDGED"]), std::stoll("0" + record["QX_BYTES"]));
    // Compared as text. That gives the order in time because both stamps have one format that
    // begins with the date.
    EXPECT_LE(record["QX_START"], record["QX_END"]);
    // Tests both directions: a kept job must be back under its name, and a printed or cancelled
    // one must be gone.
    EXPECT_EQ(folder.exists("qx.dat"), record["QX_JOB_FILE"] == "qx.dat") << "the record says where the job is";
  }
}

// SIGTERM while the printer holds the job: the job goes back, and the record says so and why.
TEST_F(JobRecordTest, ASignalBeforeThePrinterHasTheJobKeepsIt) {
  LoopbackPrinter stalled(PeerBehaviour::Stall);
  ASSERT_TRUE(stalled.listening());
  // 1000 copies of 400 bytes make 400,000 bytes for a printer that reads none of them, so the run
  // is still busy with the job when the signal comes.
  placeJob("DOC.PRN\r\n300\r\n1000\r\n");
  // The job file vanishing shows that the run has taken the job. The loop gives up after 400
  // rounds of 0.025 s, about 10 s, and the further 0.2 s let the run get on to the printer. `wait`
  // passes on the status of qx, which becomes the script's own.
  const std::string script = quoted(qxBinary()) + " </dev/null & p=$!; i=0; while [ -e qx.dat ] && [ $i -lt 400 ]; "
                             "do sleep 0.025; i=$((i+1)); done; sleep 0.2; kill -TERM $p; wait $p";
  const ProgramRun r = runProgram(
      {"/bin/sh", "-c", script}, folder.path(),
      cleanEnvironment({{"QX_LPT1", "socket://127.0.0.1:" + std::to_string(stalled.port())}, {"QX_JOB_LOG", log()}}));
  EXPECT_EQ(r.exitStatus, 128 + SIGTERM) << r.err;
  const std::vector<Record> records = jobLog(log());
  ASSERT_EQ(records.size(), 1u);
  Record record = records.front();
  EXPECT_EQ(record["QX_OUTCOME"], "kept");
  EXPECT_EQ(record["QX_REASON"], "qx was ended by signal 15 (SIGTERM) before the printer had every byte");
  EXPECT_EQ(record["QX_JOB_FILE"], "qx.dat");
  // 128 + 15, the same number the shell reports for a process ended by SIGTERM.
  EXPECT_EQ(record["QX_EXIT_STATUS"], "143");
  EXPECT_TRUE(folder.exists("qx.dat"));
}

// A run without a job (the interactive route, given up at its first question) writes no record.
TEST_F(JobRecordTest, ARunWithoutAJobWritesNone) {
  folder.write("DOC.PRN", "abc");
  const RunResult r = runQx(folder.path(), {{"QX_LPT1", "file:" + side.file("printer.bin")}, {"QX_JOB_LOG", log()}});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // Looks for the file itself, since reading a missing log through jobLog would fail in jq.
  EXPECT_FALSE(side.exists("jobs.log"));
}

// Runs in folders of their own, all at once, with one job log: one whole line each.
TEST_F(JobRecordTest, RunsAtOnceEachAddOneWholeLine) {
  constexpr int kRuns = 12;
  std::vector<std::unique_ptr<TempDir>> folders;
  for (int n = 0; n < kRuns; ++n) {
    folders.push_back(std::make_unique<TempDir>());
    // Each run prints a file with a name of its own, so QX_FILE tells later which run a record
    // came from.
    const std::string name = "JOB" + std::to_string(n) + ".PRN";
    folders.back()->write(name, std::string(1000 + n, 'x'));
    folders.back()->write("qx.dat", name + "\r\n1000\r\n3\r\n");
  }
  std::vector<std::thread> runs;
  // Sized before the threads start, so each writes an element of its own without a lock and
  // nothing is reallocated. A -1 left over would mean that no status was stored.
  std::vector<int> statuses(kRuns, -1);
  for (int n = 0; n < kRuns; ++n) {
    // `n` is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined before it is used again.
    runs.emplace_back([&, n] {
      statuses[n] = runQx(folders[n]->path(), {{"QX_LPT1", "file:" + folders[n]->file("printer.bin")},
                                               {"QX_JOB_LOG", log()}})
                        .exitStatus;
    });
  }
  for (std::thread& run : runs) run.join();
  for (int n = 0; n < kRuns; ++n) EXPECT_EQ(statuses[n], 0) << n;
  std::map<std::string, int> files;
  // Lines torn or mixed by simultaneous writers would not parse, and jobLog would report that.
  for (Record& record : jobLog(log())) {
    EXPECT_EQ(record["QX_OUTCOME"], "printed");
    ++files[record["QX_FILE"]];
  }
  // Twelve different names, each counted once below, together rule out both a lost record and a
  // doubled one.
  EXPECT_EQ(files.size(), static_cast<std::size_t>(kRuns));
  for (const auto& [name, count] : files) EXPECT_EQ(count, 1) << name;
}

// libsystemd is loaded only where standard error is the journal's stream. There (in a private /run whose journal
// socket is the test's, so nothing reaches the host's journal) the record goes to the journal as named fields, every
// line carries its priority, and the final screen stays out of the stream; without libsystemd the record comes as
// a line of the stream.
TEST_F(JobRecordTest, OnlyTheJournalsStreamLoadsLibsystemdAndGetsTheRecordAndPriorities) {
  placeJob("DOC.PRN\r\n300\r\n2\r\n");
  const RunResult plain = runQx(folder.path(), {{"QX_LPT1", "file:" + side.file("printer.bin")},
                                                {"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", side.file("loaded")}});
  ASSERT_EQ(plain.exitStatus, 0) << plain.err;
  // The literal is split after \xa4 because a hex escape takes every hex digit that follows, and
  // the c of "chsten" is one.
  EXPECT_EQ(plain.out, "Bis zum n\xc3\xa4" "chsten Mal ...\n");
  std::string loaded = takeLoaderLog();
  // Guards the next check: an empty loader log would also contain no libsystemd.
  EXPECT_TRUE(contains(loaded, "libc.so")) << "the loader's log is read";
  EXPECT_FALSE(contains(loaded, "libsystemd")) << loaded;

  // Comes after the first half on purpose of order: the run without a journal needs no privileges
  // and has been checked by now.
  if (::geteuid() != 0 || !haveProgram("unshare") || !haveProgram("python3"))
    GTEST_SKIP() << "a private /run with a journal socket of the test needs root, unshare and python3";
  struct Case {
    std::string label, lpt1;
    bool withoutLibsystemd;
    int status;
    std::string stream;    // standard output and error, one stream as under systemd
    std::string received;  // the journal socket's datagram, the fields that matter
  };
  const std::string printer = "file:" + side.file("printer.bin");
  const std::string refused = "socket://127.0.0.1:" + std::to_string(closedLoopbackPort());
  // The number in angle brackets is the priority prefix systemd reads at the start of a line: 3 is
  // an error, 4 a warning, 6 information. In the kept case the failure line goes to the stream as
  // 3, while the record goes to the socket with priority 4.
  const std::vector<Case> cases = {
      {"printed", printer, false, 0, "",
       "MESSAGE=DOC.PRN printed (2 of 2 copies, printer " + printer + ")\nPRIORITY=6\nSYSLOG_IDENTIFIER=qx\n"
       "QX_OUTCOME=printed\n"},
      {"kept", refused, false, 2, "<3>qx: printer " + refused + ": connection refused\n",
       "MESSAGE=DOC.PRN kept as qx.dat for another try (0 of 2 copies, printer " + refused + "): printer " + refused +
           ": connection refused\nPRIORITY=4\nSYSLOG_IDENTIFIER=qx\nQX_OUTCOME=kept\n"},
      {"printed, without libsystemd", printer, true, 0,
       "<6>qx: DOC.PRN printed (2 of 2 copies, printer " + printer + ")\n"
       "<4>qx: the job record did not reach the journal: libsystemd.so.0 cannot be loaded: ",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    placeJob("DOC.PRN\r\n300\r\n2\r\n");
    const std::string received = side.file("received");
    std::filesystem::remove(received);
    // A marker left from the case before would let qx start before the new listener has bound its
    // socket.
    std::filesystem::remove(received + ".ready");
    // An empty file is mounted over the library, so it is found but cannot be loaded. The file
    // lies in the new /run, so this must follow the tmpfs mount. Where ldconfig lists no x86-64
    // libsystemd, the script ends with 98 and the test is skipped.
    const std::string hide =
        c.withoutLibsystemd
            ? "lib=$(readlink -f \"$(/sbin/ldconfig -p | sed -n 's/.*libsystemd.so.0 (libc6,x86-64) => //p' | head -1)\"); "
              "[ -f \"$lib\" ] || exit 98; : >/run/empty.so; mount --bind /run/empty.so \"$lib\" || exit 98; "
            : "";
    // The order matters: mount /run, bind the socket, create the marker, and only then start qx.
    // JOURNAL_STREAM holds device and inode of standard error, by which a program recognises the
    // journal's stream. LD_DEBUG is set for qx alone, so python's libraries stay out of the log.
    // Waiting for the listener ensures the datagram is on disk before the script exits with the
    // status of qx. The listener waits 10 s for a datagram, but 0.5 s where none is expected.
    const std::string script =
        "mount -t tmpfs tmpfs /run || exit 99; mkdir -p /run/systemd/journal; " + hide +
        "python3 -c 'import socket, sys\n"
        "s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); s.bind(\"/run/systemd/journal/socket\")\n"
        "open(sys.argv[1] + \".ready\", \"w\").close(); s.settimeout(float(sys.argv[2]))\n"
        "try: d = s.recv(1 << 20)\n"
        "except socket.timeout: sys.exit()\n"
        "open(sys.argv[1], \"wb\").write(d)' " + quoted(received) + (c.withoutLibsystemd ? " 0.5" : " 10") +
        " 2>/dev/null & l=$!; "
        "i=0; while [ ! -e " + quoted(received + ".ready") + " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; "
        "exec 1>&2; JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) LD_DEBUG=files LD_DEBUG_OUTPUT=" +
        quoted(side.file("loaded")) + " " + quoted(qxBinary()) + " </dev/null; s=$?; wait $l; "
        "exit $s";
    // A mount namespace of its own with private propagation keeps the new /run and the hidden
    // library from the rest of the system; both mounts vanish with its last process.
    const ProgramRun r = runProgram({"unshare", "--mount", "--propagation", "private", "sh", "-c", script},
                                    folder.path(), cleanEnvironment({{"QX_LPT1", c.lpt1}}));
    // 98 and 99 are the script's own codes for a failed preparation; the cases expect 0 or 2 from
    // qx.
    if (r.exitStatus == 99 || r.exitStatus == 98) GTEST_SKIP() << "cannot mount in a private namespace: " << r.err;
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.out, "");
    if (c.withoutLibsystemd) {
      // Only the beginning is compared, as the loader's own error text follows it. The count of
      // two newlines then shows that nothing else was written.
      EXPECT_EQ(r.err.rfind(c.stream, 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
      // The listener creates this file only after receiving a datagram, so its absence means that
      // none came.
      EXPECT_FALSE(std::filesystem::exists(received));
    } else {
      EXPECT_EQ(r.err, c.stream);
      std::ifstream in(received, std::ios::binary);
      const std::string datagram{std::istreambuf_iterator<char>(in), {}};
      EXPECT_EQ(datagram.rfind("MESSAGE_ID=26a142b4e1484ff3b83132441da84530\n", 0), 0u) << datagram;
      EXPECT_TRUE(contains(datagram, c.received)) << datagram;
      // The newlines on both sides tie the match to a whole field, so a status of 2 would not be
      // found in 20.
      EXPECT_TRUE(contains(datagram, "\nQX_EXIT_STATUS=" + std::to_string(c.status) + "\n")) << datagram;
    }
    loaded = takeLoaderLog();
    // Holds without the library too, because the loader logs the name it is asked for even when
    // loading then fails.
    EXPECT_TRUE(contains(loaded, "libsystemd.so.0")) << loaded;
  }
}

}  // namespace
}  // namespace qx::testing
