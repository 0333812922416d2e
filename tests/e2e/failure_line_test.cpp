// The line on standard error after an error screen, and settings that cannot be used, for the built qx.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/e2e.h"
#include "support/folder_snapshot.h"
#include "support/printer_peers.h"
#include "support/program_run.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// A job of three bytes, printed once, in a fresh folder.
struct Job {
  TempDir folder;
  // The name goes only into qx.dat, while the file on disk stays DOC.PRN. Any other name therefore
  // gives a job whose file is missing, unless the test puts one there.
  explicit Job(const std::string& name = "DOC.PRN") {
    folder.write("DOC.PRN", "abc");
    // The three items are the file name, its length in bytes and the number of pages, each ended
    // by CR LF. The 3 has to match the length of "abc".
    folder.write("qx.dat", name + "\r\n3\r\n1\r\n");
  }
};

TEST(FailureLine, AnErrorScreenIsFollowedByOneLineSayingWhatFailedWhereAndWhy) {
  TempDir side;
  // A FIFO with no reader cannot be opened for writing at once, so the program has to wait for one
  // until its time limit runs out.
  const std::string noReader = side.file("noreader.fifo");
  ASSERT_EQ(::mkfifo(noReader.c_str(), 0600), 0);
  // The port must have no listener, or the connection would not be refused. A result of 0 means
  // that none was found.
  const int refused = closedLoopbackPort();
  ASSERT_NE(refused, 0);
  const std::string refusedTarget = "socket://127.0.0.1:" + std::to_string(refused);

  // The expected status is 2 when the printer fails, 1 when the job or its file fails and 0 after
  // a complete print.
  struct Case {
    std::string label;
    std::string job;  // the file qx.dat names
    std::string lpt1;
    int status;
    std::string line;  // standard error, exactly; or its start when it ends in "..."
    bool readOnlyJob = false;
    std::string jobFile = "";  // the whole job file in place of the job for `job`
  };
  // Printer files lie in `side`, which outlives the folder of each case. In the byte-order mark
  // row the literal is split after \xbf because a hex escape would also swallow the D of DOC.PRN;
  // the three bytes of the mark show up as a single '?' in the line.
  const std::vector<Case> cases = {
      {"a refused network printer", "DOC.PRN", refusedTarget, 2,
       "qx: printer " + refusedTarget + ": connection refused\n"},
      {"a FIFO nobody reads", "DOC.PRN", "file:" + noReader, 2,
       "qx: printer file:" + noReader + ": nobody reads the FIFO (waited 0.2 s)\n"},
      {"a device out of paper", "DOC.PRN", "/dev/full", 2, "qx: printer /dev/full: out of paper\n"},
      {"a file out of paper", "DOC.PRN", "file:/dev/full", 2, "qx: printer file:/dev/full: out of paper\n"},
      {"a missing device", "DOC.PRN", side.file("missing/lp0"), 2,
       "qx: printer " + side.file("missing/lp0") + ": no such file or directory\n"},
      {"a print command that is missing", "DOC.PRN", "|no-such-print-command", 2,
       "qx: printer |no-such-print-command: ..."},
      {"a job naming a missing file", "GONE.PRN", "file:" + side.file("out.prn"), 1,
       "qx: error 53 in section 50: GONE.PRN: no such file\n"},
      {"a job naming a device", "ZERO.PRN", "file:" + side.file("out.prn"), 1,
       "qx: error 75 in section 50: ZERO.PRN: not a regular file (a folder, FIFO, device or socket)\n"},
      {"a read-only job file", "DOC.PRN", "file:" + side.file("readonly.prn"), 1,
       "qx: error 75 in section 0: QX.DAT: read-only, so it cannot be taken\n", true},
      {"a job printed", "DOC.PRN", "file:" + side.file("printed.prn"), 0, ""},
      // The job file's own faults: the file as a whole stands for the job line (see jobFile).
      {"a job file that ends early", "", "file:" + side.file("short.prn"), 1,
       "qx: error 62 in section 0: qx.dat: ends before all its items are read (input past end of file)\n", false,
       "DOC.PRN\r\n3\r\n"},
      {"a job file with a number too large", "", "file:" + side.file("large.prn"), 1,
       "qx: error 6 in section 0: qx.dat: holds a number too large to read (overflow)\n", false,
       "DOC.PRN\r\n3\r\n1e39\r\n"},
      {"a job file written with a byte-order mark", "\xef\xbb\xbf" "DOC.PRN", "file:" + side.file("bom.prn"), 1,
       "qx: error 64 in section 50: ?DOC.PRN: not a valid file name\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Job job(c.job);
    // This replaces the qx.dat that Job has just written. An empty jobFile means "keep the job",
    // so this table cannot express an empty job file.
    if (!c.jobFile.empty()) job.folder.write("qx.dat", c.jobFile);
    // Every case gets the link, but only the row naming ZERO.PRN reads it. It leads to a device
    // that never reaches an end, so the program has to refuse it by its type.
    ASSERT_EQ(::symlink("/dev/zero", job.folder.file("ZERO.PRN").c_str()), 0);
    if (c.readOnlyJob) {
      // The mode is set last, once qx.dat has its final content.
      ASSERT_EQ(::chmod(job.folder.file("qx.dat").c_str(), 0444), 0);
    }
    // The FIFO row quotes this limit as "waited 0.2 s", so the two must change together.
    const RunResult r = runQx(job.folder.path(), {{"QX_LPT1", c.lpt1}, {"QX_LPT1_TIMEOUT", "0.2"}});
    EXPECT_FALSE(r.timedOut);
    ASSERT_TRUE(r.screen.ok) << "the screen is unchanged by the line";
    EXPECT_EQ(r.exitStatus, c.status);
    // The size check keeps a bare "..." from counting as a prefix, since it would match
    // everything.
    const bool prefix = c.line.size() > 3 && c.line.compare(c.line.size() - 3, 3, "...") == 0;
    if (prefix) {
      // rfind with position 0 can match only at the start, so this is a "starts with" test on the
      // text before the dots.
      EXPECT_EQ(r.err.rfind(c.line.substr(0, c.line.size() - 3), 0), 0u) << r.err;
      // The end of the text is left open here, so the newline is counted to hold it to one line.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.err.back(), '\n');
    } else {
      EXPECT_EQ(r.err, c.line);
    }
  }
  // The output is the printer test's line end, then the data filled with NULs to a block of 200
  // bytes: 3 + 197.
  EXPECT_EQ(side.read("printed.prn"), "\r\nabc" + std::string(197, '\0'));
}

// An interpreter that cannot be started or does not end is what the line names, not the listing it never wrote.
TEST(FailureLine, AListingThatFailsNamesTheInterpreter) {
  TempDir side;
  // With exec the sleep takes over the shell's process, so ending the interpreter ends the sleep
  // as well and leaves no child behind.
  side.write("never.sh", "#!/bin/sh\nexec sleep 1000\n");
  ASSERT_EQ(::chmod(side.file("never.sh").c_str(), 0755), 0);
  // `screen` holds "error / section", the same two numbers that `line` spells out: "5 / 6" is
  // "error 5 in section 6".
  struct Case {
    std::string label, comspec, screen, line;
  };
  const std::vector<Case> cases = {
      {"a missing interpreter", side.file("missing"), "5 / 6",
       "qx: error 5 in section 6: command interpreter " + side.file("missing") + ": no such file or directory\n"},
      {"an interpreter that never ends", side.file("never.sh"), "53 / 6",
       "qx: error 53 in section 6: command interpreter " + side.file("never.sh") +
           ": did not end within 0.3 s (QX_COMMAND_TIMEOUT) and was ended\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // There is no qx.dat here, so the program takes the interactive route and needs the
    // interpreter for its listing.
    TempDir folder;
    folder.write("DOC.PRN", "abc");
    const RunResult r = runQx(folder.path(), {{"QX_LPT1", "file:" + side.file("out.prn")},
                                              {"COMSPEC", c.comspec},
                                              {"QX_COMMAND_TIMEOUT", "0.3"}});
    EXPECT_FALSE(r.timedOut);
    ASSERT_TRUE(r.screen.ok);
    EXPECT_EQ(r.screen.trimmedRow(1), " Unbekannter Fehler Nr.  " + c.screen);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, c.line);
  }
}

// Said before anything is drawn, with exit status 64: the program neither starts its screen nor opens the printer.
TEST(FailureLine, ASettingThatCannotBeUsedIsRefusedAtOnce) {
  // An '@' in lpt1 stands for the side folder of the run. An empty timeout leaves that variable
  // unset.
  struct Case {
    std::string lpt1, timeout;
    std::string line;
    std::string commandTimeout = "";
  };
  // Both rules begin with the quote that closes the refused value, so a row ends its own text
  // right after it: "='abc" + "' is not a number". They differ only in their example, 45 or 60.
  const std::string timeoutRule = "' is not a number of seconds (such as 45 or 1.5; 0 waits for ever)\n";
  const std::string commandRule = "' is not a number of seconds (such as 60 or 1.5; 0 waits for ever)\n";
  const std::vector<Case> cases = {
      {"socket://host:abc", "", "qx: QX_LPT1='socket://host:abc' cannot be a printer: the port is not a number from 1 to 65535\n"},
      {"lpd://printer/queue", "",
       "qx: QX_LPT1='lpd://printer/queue' cannot be a printer: 'lpd://' is not a kind of printer qx knows "
       "(socket://HOST:PORT, ipp://HOST/PATH, ipps://HOST/PATH, cups:QUEUE, |COMMAND, file:PATH, or a device)\n"},
      {"ipps:///printers/q", "", "qx: QX_LPT1='ipps:///printers/q' cannot be a printer: no host is named\n"},
      {"|  ", "", "qx: QX_LPT1='|  ' cannot be a printer: no command follows the '|'\n"},
      {"file:@/printer.bin", "abc", "qx: QX_LPT1_TIMEOUT='abc" + timeoutRule},
      {"file:@/printer.bin", "-1", "qx: QX_LPT1_TIMEOUT='-1" + timeoutRule},
      {"file:@/printer.bin", "nan", "qx: QX_LPT1_TIMEOUT='nan" + timeoutRule},
      {"file:@/printer.bin", "", "qx: QX_COMMAND_TIMEOUT='abc" + commandRule, "abc"},
      {"file:@/printer.bin", "", "qx: QX_COMMAND_TIMEOUT='-1" + commandRule, "-1"},
  };
  for (const Case& c : cases) {
    // A plain start and --check must refuse a setting with the same status and the same line.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--check"}}) {
      SCOPED_TRACE(c.lpt1 + " / " + c.timeout + (arguments.empty() ? "" : " --check"));
      Job job;
      // The dump and the printer file go here and not into the job folder, where they would upset
      // the comparison of snapshots.
      TempDir side;
      const FolderSnapshot before = snapshotOf(job.folder.path());
      std::string lpt1 = c.lpt1;
      // "file:@/printer.bin" becomes a usable printer, which leaves the time limit as the only
      // setting to refuse.
      if (lpt1.find('@') != std::string::npos) lpt1.replace(lpt1.find('@'), 1, side.path());
      Env env = {{"QX_LPT1", lpt1}, {"QX_SCREEN_DUMP", side.file("screen.txt")}};
      if (!c.timeout.empty()) env["QX_LPT1_TIMEOUT"] = c.timeout;
      if (!c.commandTimeout.empty()) env["QX_COMMAND_TIMEOUT"] = c.commandTimeout;
      std::vector<std::string> argv = {qxBinary()};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      const ProgramRun r = runProgram(argv, job.folder.path(), cleanEnvironment(env), 30s);
      EXPECT_EQ(r.exitStatus, 64);
      EXPECT_EQ(r.out, "") << "nothing drawn";
      EXPECT_EQ(r.err, c.line);
      EXPECT_FALSE(side.exists("screen.txt")) << "the screen never started";
      EXPECT_FALSE(side.exists("printer.bin")) << "the printer was opened";
      EXPECT_EQ(snapshotOf(job.folder.path()), before) << "the job waits";
    }
  }
  // A fraction of a second is a number of seconds.
  Job job;
  TempDir side;
  // The limit is one the refusal itself gives as an example, and the job must print in full with
  // nothing on standard error.
  const RunResult r = runQx(job.folder.path(), {{"QX_LPT1", "file:" + side.file("out")}, {"QX_LPT1_TIMEOUT", "1.5"}});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(side.read("out"), "\r\nabc" + std::string(197, '\0'));
}

}  // namespace
}  // namespace qx::testing
