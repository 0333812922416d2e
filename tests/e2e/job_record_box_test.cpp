// The job record under a real systemd: drop folders whose jobs are printed, kept, moved aside, and a run given up
// with Escape, each read back from the journal with `journalctl -o json` and from the job log with jq, as README's
// queries read them; the other lines at their priorities, and no screen in the journal.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "support/e2e.h"
#include "support/job_records.h"
#include "support/program_run.h"
#include "support/systemd_box.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

const std::string kPrinters = std::string(QX_SOURCE_DIR) + "/tests/systemd/printers.py";
const std::string kMessageId = "26a142b4e1484ff3b83132441da84530";
const std::string kJobLog = "/var/log/qx/jobs.log";

const std::string kPairs = "[to_entries[] | select(.key | test(\"^(QX_|MESSAGE|PRIORITY|SYSLOG_IDENTIFIER)\")) | "
                           ".key + \"=\" + (.value | strings)] | join(\"\\u0001\")";

class JobRecordBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = SystemdBox::unavailable()) GTEST_SKIP() << *why;
    if (!haveProgram("jq")) GTEST_SKIP() << "jq is not installed";
    box_ = std::make_unique<SystemdBox>();
    ASSERT_EQ(box_->failure(), "");
    // (A sanitizer build's leak check cannot run inside the service's system call filter.)
    ASSERT_EQ(box_->sh("mkdir -p /srv/out /etc/qx && printf 'ASAN_OPTIONS=detect_leaks=0\\nQX_JOB_LOG=" + kJobLog +
                       "\\n' >/etc/qx/watch.env")
                  .exitStatus,
              0);
    ASSERT_NO_FATAL_FAILURE(box_->installFromBuild());
  }
  void TearDown() override { box_.reset(); }

  void startPrinter(const std::string& kind, int port) {
    ASSERT_EQ(box_->run({"systemd-run", "--unit=printer-" + std::to_string(port), "python3", kPrinters, kind,
                         std::to_string(port), "/srv/out/" + std::to_string(port)})
                  .exitStatus,
              0);
    ASSERT_TRUE(box_->waitUntil("ss -ltn | grep -q 127.0.0.1:" + std::to_string(port), 20s));
  }
  // A drop folder /srv/NAME with its settings and the file JOB.PRN of `size` bytes, watched, and its job file.
  void dropInto(const std::string& name, const std::string& settings, const std::string& job, int size = 6) {
    const std::string folder = "/srv/" + name;
    ProgramRun r = box_->sh("install -d -o qx -g qx -m 2770 " + folder + " && printf '%s' '" + settings +
                            "' >/etc/qx/watch-srv-" + name + ".env && head -c " + std::to_string(size) +
                            " /dev/zero | tr '\\0' x >" + folder + "/JOB.PRN && printf '" + job + "' >" + folder +
                            "/.job && mv " + folder + "/.job " + folder + "/qx.dat && chown -R qx " + folder +
                            " && systemctl enable --now qx-watch@srv-" + name + ".path");
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  }
  // The job records of the units matching pattern, as `journalctl -o json` gives them.
  std::vector<Record> journalRecords(const std::string& units) const {
    ProgramRun r = box_->sh("journalctl -q -b -o json --no-pager -u '" + units + "' MESSAGE_ID=" + kMessageId +
                            " | jq -r '" + kPairs + "'");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return parsedRecords(r.out);
  }
  std::vector<Record> jobLogRecords() const {
    ProgramRun r = box_->sh("jq -r '" + kPairs + "' " + kJobLog);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return parsedRecords(r.out);
  }
  // Waits until the journal has a record of the outcome for the units; the last such record.
  Record awaitRecord(const std::string& units, const std::string& outcome) const {
    const bool came = box_->waitUntil("journalctl -q -b -o cat -u '" + units + "' MESSAGE_ID=" + kMessageId +
                                          " QX_OUTCOME=" + outcome + " | grep -q .",
                                      60s);
    EXPECT_TRUE(came) << outcome << "\n" << box_->journal(units);
    Record last;
    for (Record& record : journalRecords(units))
      if (record["QX_OUTCOME"] == outcome) last = record;
    return last;
  }

  std::unique_ptr<SystemdBox> box_;
};

TEST_F(JobRecordBoxTest, EveryOutcomeIsInTheJournalAndTheJobLogWithItsFields) {
  ASSERT_NO_FATAL_FAILURE(startPrinter("socket", 9100));
  ASSERT_NO_FATAL_FAILURE(startPrinter("jam", 9101));

  // Printed.
  ASSERT_NO_FATAL_FAILURE(dropInto("ok", "QX_LPT1=socket://127.0.0.1:9100\n", "JOB.PRN\\r\\n6\\r\\n2\\r\\n"));
  Record printed = awaitRecord("qx-watch@srv-ok.service", "printed");
  EXPECT_EQ(printed["PRIORITY"], "6");
  EXPECT_EQ(printed["SYSLOG_IDENTIFIER"], "qx");
  EXPECT_EQ(printed["QX_FILE"], "JOB.PRN");
  EXPECT_EQ(printed["QX_COPIES"], "2");
  EXPECT_EQ(printed["QX_COPIES_DONE"], "2");
  EXPECT_EQ(printed["QX_BYTES"], "400");
  EXPECT_EQ(printed["QX_BYTES_ACKNOWLEDGED"], "400");
  EXPECT_EQ(printed["QX_TARGET"], "socket://127.0.0.1:9100");
  EXPECT_EQ(printed["QX_EXIT_STATUS"], "0");
  EXPECT_EQ(printed["MESSAGE"], "JOB.PRN printed (2 of 2 copies, printer socket://127.0.0.1:9100)");

  // Kept: nobody listens; the job waits an hour for its next try.
  ASSERT_NO_FATAL_FAILURE(dropInto("away", "QX_LPT1=socket://127.0.0.1:9199\nQX_RETRY_PAUSE=3600\n",
                                   "JOB.PRN\\r\\n6\\r\\n1\\r\\n"));
  Record kept = awaitRecord("qx-watch@srv-away.service", "kept");
  EXPECT_EQ(kept["PRIORITY"], "4");
  EXPECT_EQ(kept["QX_REASON"], "printer socket://127.0.0.1:9199: connection refused");
  EXPECT_EQ(kept["QX_JOB_FILE"], "qx.dat");
  EXPECT_EQ(kept["QX_FILE"], "JOB.PRN");
  EXPECT_EQ(kept["QX_COPIES_DONE"], "0");
  EXPECT_EQ(kept["QX_EXIT_STATUS"], "2");

  // Moved aside: a job file that ends early stays for one pause, then goes aside.
  ASSERT_NO_FATAL_FAILURE(dropInto("short", "QX_LPT1=socket://127.0.0.1:9100\nQX_RETRY_PAUSE=5\n", "JOB.PRN\\r\\n6\\r\\n"));
  Record aside = awaitRecord("qx-watch@srv-short.service", "moved-aside");
  EXPECT_EQ(aside["PRIORITY"], "3");
  EXPECT_EQ(aside["SYSLOG_IDENTIFIER"], "qx-watch");
  EXPECT_EQ(aside["QX_JOB_FILE"], "qx-failed-1.dat");
  EXPECT_TRUE(contains(aside["QX_REASON"], "exit status 1")) << aside["QX_REASON"];
  EXPECT_EQ(aside["QX_TARGET"], "socket://127.0.0.1:9100");
  const std::vector<Record> tries = journalRecords("qx-watch@srv-short.service");
  ASSERT_FALSE(tries.empty());
  Record first = tries.front();
  EXPECT_EQ(first["QX_OUTCOME"], "kept");
  EXPECT_EQ(first["QX_REASON"],
            "error 62 in section 0: qx.dat: ends before all its items are read (input past end of file)");

  // Cancelled: Escape while the printer has jammed, in a run of its own as the service's account.
  ASSERT_EQ(box_->sh("install -d -o qx -g qx /srv/esc && head -c 400000 /dev/zero >/srv/esc/JOB.PRN && "
                     "printf 'JOB.PRN\\r\\n400000\\r\\n5\\r\\n' >/srv/esc/qx.dat && chown -R qx /srv/esc")
                .exitStatus,
            0);
  ASSERT_EQ(box_->run({"systemd-run", "--unit=esc-run", "-p", "User=qx", "-p", "WorkingDirectory=/srv/esc", "-p",
                       "StandardInputData=Gw==", "-E", "QX_LPT1=socket://127.0.0.1:9101", "-E", "QX_JOB_LOG=" + kJobLog,
                       "/usr/local/bin/qx"})
                .exitStatus,
            0);
  Record cancelled = awaitRecord("esc-run.service", "cancelled");
  EXPECT_EQ(cancelled["PRIORITY"], "6");
  EXPECT_EQ(cancelled["QX_REASON"], "cancelled with Escape");
  EXPECT_EQ(cancelled["QX_COPIES"], "5");
  EXPECT_EQ(cancelled["QX_COPIES_DONE"], "0");
  EXPECT_EQ(cancelled["QX_EXIT_STATUS"], "0");

  // The job log holds the same records, field for field.
  const std::vector<Record> logged = jobLogRecords();
  for (const Record& record : {printed, kept, aside, cancelled}) {
    bool found = false;
    for (const Record& line : logged) found = found || line == record;
    EXPECT_TRUE(found) << record.at("MESSAGE");
  }

  // Which jobs failed today, on which printer, and why: README's one command.
  ProgramRun failed = box_->sh("journalctl -q -u 'qx-watch@*' MESSAGE_ID=" + kMessageId +
                               " -p warning --since today -o cat");
  EXPECT_TRUE(contains(failed.out, "JOB.PRN kept as qx.dat for another try (0 of 1 copies, printer "
                                   "socket://127.0.0.1:9199): printer socket://127.0.0.1:9199: connection refused"))
      << failed.out;
  EXPECT_TRUE(contains(failed.out, "moved aside as qx-failed-1.dat")) << failed.out;
  EXPECT_FALSE(contains(failed.out, " printed (")) << failed.out;

  // The fields of the jobs moved aside, and the same question of the job log: README's commands.
  ProgramRun fields = box_->sh("journalctl -u 'qx-watch@*' QX_OUTCOME=moved-aside --since today -o json | "
                               "jq -r '[.QX_END, .QX_JOB_FILE, .QX_TARGET, .QX_REASON] | @tsv'");
  EXPECT_TRUE(contains(fields.out, "\tqx-failed-1.dat\tsocket://127.0.0.1:9100\tqx ended with exit status 1"))
      << fields.out << fields.err;
  ProgramRun day = box_->sh("jq -r --arg day \"$(date +%F)\" 'select((.QX_END | startswith($day)) and "
                            "(.PRIORITY | tonumber) <= 4) | [.QX_END, .QX_OUTCOME, .QX_FILE, .QX_TARGET, .QX_REASON] | "
                            "@tsv' " + kJobLog);
  EXPECT_TRUE(contains(day.out, "\tkept\tJOB.PRN\tsocket://127.0.0.1:9199\tprinter socket://127.0.0.1:9199: "
                                "connection refused\n"))
      << day.out << day.err;
  EXPECT_TRUE(contains(day.out, "\tmoved-aside\t\tsocket://127.0.0.1:9100\tqx ended with exit status 1")) << day.out;
  EXPECT_FALSE(contains(day.out, "\tprinted\t") || contains(day.out, "\tcancelled\t")) << day.out;

  // Every other line at its priority: the failure line as an error; no screen copied into the journal.
  ProgramRun errors = box_->sh("journalctl -b -u qx-watch@srv-away.service -p err -o cat");
  EXPECT_TRUE(contains(errors.out, "qx: printer socket://127.0.0.1:9199: connection refused")) << errors.out;
  const std::string all = box_->journal("qx-watch@*") + box_->journal("esc-run.service");
  for (const char* screen : {"Druckerfehler", "Bis zum", "Unbekannter Fehler", "Abgebrochen", "\xe2\x96\x88"})
    EXPECT_FALSE(contains(all, screen)) << screen << "\n" << all;
}

}  // namespace
}  // namespace qx::testing
