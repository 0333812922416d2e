// The drop folders under a real systemd: the units installed into a box whose PID 1 is this host's systemd, jobs
// dropped by another account, loopback and device printers inside the box, stop and poweroff, the package's account.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "support/e2e.h"
#include "support/package_build.h"
#include "support/program_run.h"
#include "support/systemd_box.h"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPrinters = std::string(QX_SOURCE_DIR) + "/tests/systemd/printers.py";
const std::string kOut = "/srv/out";  // where the box's printers put what they were sent

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A job that prints the printer file NAME.PRN once.
std::string jobFor(const std::string& name) { return name + ".PRN\r\n6\r\n1\r\n"; }

// The lines of the which-th code block of the README's section "Drop folders".
std::vector<std::string> readmeBlock(int which) {
  std::ifstream in(std::string(QX_SOURCE_DIR) + "/README.md");
  std::vector<std::string> lines;
  bool inSection = false, inBlock = false;
  int blocks = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) {
      if (inSection) break;
      inSection = line == "## Drop folders";
      continue;
    }
    const bool code = inSection && line.rfind("    ", 0) == 0;
    if (inBlock && !code && blocks++ == which) break;
    inBlock = code;
    if (code && blocks == which) lines.push_back(line.substr(4));
  }
  return lines;
}

// The shell lines of the README's drop-folder recipe, as a user would type them: without sudo, without the journal
// that follows for ever, and with the box's printer in place of the example's address.
std::vector<std::string> readmeRecipe() {
  std::vector<std::string> lines;
  for (std::string line : readmeBlock(0)) {
    if (line.rfind("journalctl", 0) == 0) continue;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"sudo ", ""},
                                   {"socket://192.168.1.40", "socket://127.0.0.1:9100"}})
      for (std::size_t at; (at = line.find(from)) != std::string::npos;) line.replace(at, from.size(), to);
    lines.push_back(line);
  }
  return lines;
}

class SystemdBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = SystemdBox::unavailable()) GTEST_SKIP() << *why;
    box_ = std::make_unique<SystemdBox>();
    ASSERT_EQ(box_->failure(), "");
    // A sanitizer build's qx cannot run its leak check inside the service (it stops the process's threads with
    // ptrace, which the system call filter denies) and would end 1 for it; the leak checks run outside the box.
    // Two dropping accounts, each with a folder of its own where a test needs two.
    ASSERT_EQ(box_->sh("mkdir -p " + kOut + " /etc/qx && (id kasse || useradd --system --no-create-home kasse) && "
                       "(id lager || useradd --system --no-create-home lager) && "
                       "echo ASAN_OPTIONS=detect_leaks=0 >/etc/qx/watch.env")
                  .exitStatus,
              0);
  }
  void TearDown() override { box_.reset(); }

  void installFromBuild() { box_->installFromBuild(); }

  // A loopback printer inside the box on port; what it is sent goes to kOut/NAME. A "stall" printer never closes.
  void startSocketPrinter(int port, const std::string& name, const std::string& kind = "socket") {
    ProgramRun r = box_->run({"systemd-run", "--unit=printer-" + std::to_string(port), "python3", kPrinters, kind,
                              std::to_string(port), kOut + "/" + name});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    ASSERT_TRUE(box_->waitUntil("ss -ltn | grep -q 127.0.0.1:" + std::to_string(port), 20s));
  }

  // /srv/NAME as the README makes a drop folder: shared by the dropping program's account kasse and the service,
  // with its own settings, watched.
  void watch(const std::string& name, const std::string& settings, const std::string& owner = "kasse") {
    const std::string folder = "/srv/" + name;
    ProgramRun r = box_->sh("install -d -o " + owner + " -g qx -m 2770 " + folder + " && printf '%s' '" + settings +
                            "' >/etc/qx/watch-srv-" + name + ".env && for n in 1 2 3 4 5 6 7 8; do printf 'job %s ' "
                            "$n >" + folder + "/JOB$n.PRN; done && chown " + owner + " " + folder +
                            "/*.PRN && systemctl enable --now qx-watch@srv-" + name + ".path");
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  }

  // The dropping program as a writer should be: the job written under another name, then renamed into place.
  void drop(const std::string& name, const std::string& job) {
    ProgramRun r = box_->run({"runuser", "-u", "kasse", "--", "sh", "-c",
                              "printf '%s' \"$1\" >/srv/" + name + "/.job.tmp && mv /srv/" + name +
                                  "/.job.tmp /srv/" + name + "/qx.dat",
                              "sh", job});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  }

  // The box's own print server (masked at boot, as every daemon of the host is) with a raw queue to the box's
  // loopback printer on port: qx reaches it through the server's local socket.
  void startPrintServerQueue(const std::string& queue, int port) {
    ProgramRun server = box_->sh(
        "rm -f /etc/systemd/system/cups.service /etc/systemd/system/cups.socket /etc/systemd/system/cups.path && "
        "systemctl daemon-reload && systemctl start cups.socket cups.service && "
        "lpadmin -p " + queue + " -E -v socket://127.0.0.1:" + std::to_string(port) + " && [ -S /run/cups/cups.sock ]");
    ASSERT_EQ(server.exitStatus, 0) << server.out << server.err;
  }

  std::string printed(const std::string& name) const {
    return box_->run({"cat", kOut + "/" + name}).out;
  }
  std::string state(const std::string& unit, const std::string& property = "ActiveState") const {
    return box_->run({"systemctl", "show", "-P", property, unit}).out;
  }

  std::unique_ptr<SystemdBox> box_;
};

// Eight jobs, each dropped as soon as the one before was taken, and a printer that is away for several tries at
// the shortest pause: the folder is never disabled, every job prints once.
TEST_F(SystemdBoxTest, ABurstOfJobsAndADeadPrinterNeverDisableTheFolder) {
  ASSERT_NO_FATAL_FAILURE(installFromBuild());
  ASSERT_NO_FATAL_FAILURE(startSocketPrinter(9100, "burst.bin"));
  ASSERT_NO_FATAL_FAILURE(watch("burst", "QX_LPT1=socket://127.0.0.1:9100\nQX_RETRY_PAUSE=0\n"));
  for (int n = 1; n <= 8; ++n) {
    ASSERT_NO_FATAL_FAILURE(drop("burst", jobFor("JOB" + std::to_string(n))));
    ASSERT_TRUE(box_->waitUntil("[ ! -e /srv/burst/qx.dat ]", 30s)) << n << box_->journal("qx-watch@*");
  }
  ASSERT_TRUE(box_->waitUntil("[ \"$(grep -a -o 'job [0-9]' " + kOut + "/burst.bin | wc -l)\" = 8 ]", 30s))
      << box_->journal("qx-watch@*");
  const std::string burst = printed("burst.bin");
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(count(burst, "job " + std::to_string(n) + " "), 1u) << n;

  // The printer goes away: QX_RETRY_PAUSE=0 is raised to the floor, and the tries go on until it is back.
  ASSERT_EQ(box_->run({"systemctl", "stop", "printer-9100"}).exitStatus, 0);
  ASSERT_NO_FATAL_FAILURE(drop("burst", jobFor("JOB1")));
  ASSERT_TRUE(box_->waitUntil("[ \"$(journalctl -b -u qx-watch@srv-burst.service | grep -c 'is tried again in 5 s')\" "
                              "-ge 3 ]",
                              60s))
      << box_->journal("qx-watch@*");
  EXPECT_EQ(state("qx-watch@srv-burst.path"), "active\n");
  ASSERT_NO_FATAL_FAILURE(startSocketPrinter(9100, "burst.bin"));
  ASSERT_TRUE(box_->waitUntil("[ \"$(grep -a -c 'job 1 ' " + kOut + "/burst.bin)\" = 2 ]", 30s))
      << box_->journal("qx-watch@*");
  EXPECT_EQ(state("qx-watch@srv-burst.path"), "active\n");
  EXPECT_EQ(box_->run({"sh", "-c", "ls /srv/burst | grep -c qx-failed"}).out, "0\n");
}

// The README's writer, run for eight jobs as fast as it can: each one waits until the one before was taken, so
// none replaces another, and every job prints once.
TEST_F(SystemdBoxTest, TheReadmeWriterNeverReplacesAJobNotYetTaken) {
  ASSERT_NO_FATAL_FAILURE(installFromBuild());
  ASSERT_NO_FATAL_FAILURE(startSocketPrinter(9100, "writer.bin"));
  ASSERT_NO_FATAL_FAILURE(watch("writer", "QX_LPT1=socket://127.0.0.1:9100\nQX_SETTLE_TIME=0\n"));
  std::string writer;
  for (const std::string& line : readmeBlock(1)) writer += line + "\n";
  ASSERT_TRUE(contains(writer, "RECHNUNG.PRN")) << writer;
  for (std::size_t at; (at = writer.find("RECHNUNG.PRN")) != std::string::npos;) writer.replace(at, 12, "JOB${n}.PRN");
  ProgramRun r = box_->run({"runuser", "-u", "kasse", "--", "sh", "-c",
                            "cd /srv/writer && for n in 1 2 3 4 5 6 7 8; do\n" + writer + "done"},
                           120s);
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  ASSERT_TRUE(box_->waitUntil("[ \"$(grep -a -o 'job [0-9]' " + kOut + "/writer.bin | wc -l)\" = 8 ]", 30s))
      << box_->journal("qx-watch@*");
  const std::string printedJobs = printed("writer.bin");
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(count(printedJobs, "job " + std::to_string(n) + " "), 1u) << n;
  EXPECT_EQ(box_->sh("ls -A /srv/writer | grep -v PRN").out, "");
}

// The journal lines the README quotes come as it quotes them (for /srv/kasse, with the box's printer and a pause
// of 5 s), the steps' own at their priorities; a job moved aside leaves the unit failed until the next job prints.
TEST_F(SystemdBoxTest, TheJournalShowsTheLinesTheReadmeQuotes) {
  ASSERT_NO_FATAL_FAILURE(installFromBuild());
  ASSERT_NO_FATAL_FAILURE(watch("kasse", "QX_LPT1=socket://127.0.0.1:9101\nQX_RETRY_PAUSE=5\nQX_SETTLE_TIME=0\n"));
  const std::string unit = "qx-watch@srv-kasse.service";
  ASSERT_EQ(box_->sh("cd /srv/kasse && printf 'job 1 ' >RECHNUNG.PRN && printf 'job 2 ' >LIEFER.PRN").exitStatus, 0);
  // Nothing listens on 9101 yet: the job waits for its printer, then prints.
  ASSERT_NO_FATAL_FAILURE(drop("kasse", jobFor("RECHNUNG")));
  ASSERT_TRUE(box_->waitUntil("journalctl -b -u " + unit + " | grep -q 'tried again in 5 s'", 30s)) << box_->journal(unit);
  ASSERT_NO_FATAL_FAILURE(startSocketPrinter(9101, "kasse.bin"));
  ASSERT_TRUE(box_->waitUntil("grep -a -q 'job 1 ' " + kOut + "/kasse.bin", 30s)) << box_->journal(unit);
  // The writer holds its lock for 3 s.
  ASSERT_EQ(box_->run({"systemd-run", "--unit=writer-kasse", "-p", "User=kasse", "-p", "WorkingDirectory=/srv/kasse",
                       "sh", "-c", "exec 3>qx.dat; flock 3; printf 'LIEFER.PRN\\r\\n6\\r\\n1\\r\\n' >&3; sleep 3"})
                .exitStatus,
            0);
  ASSERT_TRUE(box_->waitUntil("grep -a -q 'job 2 ' " + kOut + "/kasse.bin", 30s)) << box_->journal(unit);
  // A short job that stays short: kept once, moved aside at the next try.
  ASSERT_NO_FATAL_FAILURE(drop("kasse", "JOB3.PRN\r\n"));
  ASSERT_TRUE(box_->waitUntil("[ -e /srv/kasse/qx-failed-1.dat ]", 30s)) << box_->journal(unit);
  ASSERT_TRUE(box_->waitUntil("systemctl is-failed -q " + unit, 10s)) << state(unit);
  EXPECT_TRUE(contains(box_->run({"systemctl", "--failed", "--no-legend"}).out, unit));

  const std::string journal = box_->journal(unit);
  const std::vector<std::string> quoted = readmeBlock(2);
  ASSERT_GE(quoted.size(), 8u);
  for (std::string line : quoted) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"192.168.1.40:9100", "127.0.0.1:9101"},
                                   {"in 60 s", "in 5 s"}})
      for (std::size_t at; (at = line.find(from)) != std::string::npos;) line.replace(at, from.size(), to);
    EXPECT_TRUE(contains(journal, line)) << line << "\n" << journal;
  }
  // Kept and moved aside stand out by their priority, the lock's wait does not.
  const std::string warnings = box_->run({"journalctl", "-b", "-o", "cat", "-p", "warning", "-u", unit}).out;
  EXPECT_EQ(count(warnings, "qx-watch: "), 3u) << warnings;
  EXPECT_FALSE(contains(warnings, "is locked by another program")) << warnings;
  const std::string errors = box_->run({"journalctl", "-b", "-o", "cat", "-p", "err", "-u", unit}).out;
  EXPECT_EQ(count(errors, "qx-watch: "), 1u) << errors;
  EXPECT_TRUE(contains(errors, "the job is moved aside as /srv/kasse/qx-failed-1.dat")) << errors;

  // The next job prints, and the unit is no longer failed.
  ASSERT_NO_FATAL_FAILURE(drop("kasse", jobFor("JOB4")));
  ASSERT_TRUE(box_->waitUntil("grep -a -q 'job 4 ' " + kOut + "/kasse.bin", 30s)) << box_->journal(unit);
  EXPECT_TRUE(box_->waitUntil("[ \"$(systemctl show -P ActiveState " + unit + ")\" = inactive ]", 10s))
      << state(unit);
}

struct DroppedCase {
  const char* name;    // the folder /srv/NAME
  const char* writer;  // run as the folder's account in the folder, in the background
  int starts;          // how often the service starts in all (twice for a job at fault, once for a refusal); 0:
                       // as often as the writer's pace makes it
  bool printed;        // job 1 is printed, once
  bool failed;         // the unit ends failed, with the job moved aside as qx-failed-1.dat
};

// What a dropping account may leave in its folder, unlucky or hostile: the service starts at most twice for it (a
// fault of the job is tried once more after the pause), follows no link, and loses no job a slow writer completes.
TEST_F(SystemdBoxTest, NothingADropperLeavesMakesTheServiceSpinOrLoseAJob) {
  ASSERT_NO_FATAL_FAILURE(installFromBuild());
  const DroppedCase cases[] = {
      {"link", "printf 'JOB1.PRN\\r\\n6\\r\\n1\\r\\n' >job.txt && ln -s job.txt qx.dat", 1, false, true},
      {"held", "printf 'JOB1.PRN\\r\\n6\\r\\n1\\r\\n' >job.txt && ln -s job.txt .qx-held.dat", 1, false, true},
      {"unreadable", "umask 077 && printf 'JOB1.PRN\\r\\n6\\r\\n1\\r\\n' >.job.tmp && mv .job.tmp qx.dat", 2, false,
       true},
      {"slow", "for item in JOB1.PRN 6 1; do printf '%s\\r\\n' $item >>qx.dat; sleep 3; done", 0, true, false},
      // The job file first, its printer file 3 s later: the job waits for the next try and prints then.
      {"late",
       "printf 'LATE.PRN\\r\\n6\\r\\n1\\r\\n' >.job.tmp && mv .job.tmp qx.dat && sleep 3 && printf 'job 1 ' >LATE.PRN",
       2, true, false},
      // A printer file its writer still holds locked for 4 s is printed at the next try; one the service cannot read
      // (a umask slip) is a fault of the job, moved aside at the next try.
      {"prnlocked",
       "exec 3>>JOB1.PRN && flock 3 && printf 'JOB1.PRN\\r\\n6\\r\\n1\\r\\n' >.job.tmp && mv .job.tmp qx.dat && "
       "sleep 4",
       2, true, false},
      {"prnunreadable", "chmod 600 JOB1.PRN && printf 'JOB1.PRN\\r\\n6\\r\\n1\\r\\n' >.job.tmp && mv .job.tmp qx.dat",
       2, false, true},
      // A job kept beside a newer one starts the service by itself; a name like one that is none goes aside.
      {"kept", "printf 'JOB1.PRN\\r\\n6\\r\\n1\\r\\n' >qx-unprinted-3.dat", 1, true, false},
      {"stray", "printf 'JOB1.PRN\\r\\n6\\r\\n1\\r\\n' >qx-unprinted-4x.dat", 1, false, true},
  };
  for (const DroppedCase& c : cases) {
    // A file printer in the folder itself, which the service may write.
    ASSERT_NO_FATAL_FAILURE(watch(c.name, "QX_LPT1=file:printed.bin\nQX_RETRY_PAUSE=5\n",
                                  c.name == std::string("link") ? "lager" : "kasse"));
    ASSERT_EQ(box_->run({"systemd-run", "--unit=writer-" + std::string(c.name), "-p",
                         std::string("User=") + (c.name == std::string("link") ? "lager" : "kasse"), "-p",
                         "WorkingDirectory=/srv/" + std::string(c.name), "sh", "-c", c.writer})
                  .exitStatus,
              0);
  }
  // Time for the writers, for a second try after the pause, and for any further start that should not come.
  for (const DroppedCase& c : cases) {
    const std::string unit = "qx-watch@srv-" + std::string(c.name) + ".service";
    if (c.failed) {
      EXPECT_TRUE(box_->waitUntil("[ -e /srv/" + std::string(c.name) + "/qx-failed-1.dat ]", 30s))
          << c.name << box_->journal(unit);
    } else {
      EXPECT_TRUE(box_->waitUntil("grep -a -q 'job 1 ' /srv/" + std::string(c.name) + "/printed.bin", 40s))
          << c.name << box_->journal(unit);
    }
  }
  std::this_thread::sleep_for(8s);
  for (const DroppedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string unit = "qx-watch@srv-" + std::string(c.name) + ".service";
    const std::string journal = box_->journal(unit);
    if (c.starts > 0) {
      EXPECT_EQ(count(journal, "Starting " + unit), static_cast<std::size_t>(c.starts)) << journal;
    }
    EXPECT_EQ(count(box_->run({"cat", "/srv/" + std::string(c.name) + "/printed.bin"}).out, "job 1 "),
              c.printed ? 1u : 0u)
        << journal;
    EXPECT_EQ(state(unit), c.failed ? "failed\n" : "inactive\n") << journal;
    EXPECT_EQ(box_->sh("ls -A /srv/" + std::string(c.name) + " | grep -c -e '^qx.dat$' -e '^.qx-held.dat$' "
                       "-e '^qx-unprinted'").out,
              "0\n");
    EXPECT_EQ(box_->sh("ls /srv/" + std::string(c.name) + " | grep -c qx-failed").out, c.failed ? "1\n" : "0\n");
  }
  EXPECT_EQ(box_->run({"cat", "/srv/link/job.txt"}).out, "JOB1.PRN\r\n6\r\n1\r\n") << "what the link named is untouched";
  EXPECT_EQ(box_->run({"test", "-L", "/srv/link/qx-failed-1.dat"}).exitStatus, 0) << "the link itself went aside";
  EXPECT_TRUE(contains(box_->journal("qx-watch@srv-unreadable.service"),
                       "/srv/unreadable/qx.dat cannot be read by the service"));
}

struct ReachCase {
  const char* name;      // the folder /srv/NAME of kasse
  const char* printing;  // the file the job names
  const char* settings;  // further lines of the folder's settings
  bool prints;           // the file's bytes reach the printer
};

// A job of kasse reaches nothing the account could not read alone: not the salary file of lager's folder (0660,
// group qx, as the README recommends), not the service's own environment with a setting from the folder's root-only
// file; such a job is a fault of the job, moved aside once it is unchanged at the next try. A folder the folder's
// settings allow besides it does print.
TEST_F(SystemdBoxTest, AJobOfOneAccountReachesNothingOutsideItsFolder) {
  ASSERT_NO_FATAL_FAILURE(installFromBuild());
  ASSERT_EQ(box_->sh("install -d -o lager -g qx -m 2770 /srv/lager && printf 'Gehalt 4711 ' >/srv/lager/GEHALT.PRN && "
                     "chown lager:qx /srv/lager/GEHALT.PRN && chmod 0660 /srv/lager/GEHALT.PRN && "
                     "install -d -m 755 /srv/formular && printf 'Formular 1 ' >/srv/formular/FORM.PRN")
                .exitStatus,
            0);
  const ReachCase cases[] = {
      {"cross", "..\\LAGER\\GEHALT.PRN", "", false},
      {"environ", "C:\\PROC\\SELF\\ENVIRON", "FOLDER_SECRET=Geheim123\n", false},
      {"allowed", "C:\\SRV\\FORMULAR\\FORM.PRN", "QX_ALLOWED_FOLDERS=/srv/formular\n", true},
  };
  for (const ReachCase& c : cases) {
    ASSERT_NO_FATAL_FAILURE(watch(c.name, std::string("QX_LPT1=file:printed.bin\nQX_RETRY_PAUSE=5\n") + c.settings));
    ASSERT_EQ(box_->sh(std::string("chmod 600 /etc/qx/watch-srv-") + c.name + ".env").exitStatus, 0);
    ASSERT_NO_FATAL_FAILURE(drop(c.name, std::string(c.printing) + "\r\n12\r\n1\r\n"));
  }
  for (const ReachCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string unit = "qx-watch@srv-" + std::string(c.name) + ".service";
    const std::string output = "/srv/" + std::string(c.name) + "/printed.bin";
    if (c.prints) {
      ASSERT_TRUE(box_->waitUntil("grep -a -q 'Formular 1 ' " + output, 30s)) << box_->journal(unit);
      continue;
    }
    ASSERT_TRUE(box_->waitUntil("journalctl -b -u " + unit + " | grep -q 'outside the folders this run may open'", 30s))
        << box_->journal(unit);
    // Kept for the next try, then moved aside as it is still the same job, with the unit left failed.
    ASSERT_TRUE(box_->waitUntil("[ -e /srv/" + std::string(c.name) + "/qx-failed-1.dat ]", 30s)) << box_->journal(unit);
    EXPECT_EQ(box_->run({"cat", "/srv/" + std::string(c.name) + "/qx-failed-1.dat"}).out,
              std::string(c.printing) + "\r\n12\r\n1\r\n");
    EXPECT_TRUE(box_->waitUntil("systemctl is-failed -q " + unit, 10s)) << state(unit);
    const std::string printedBytes = box_->run({"cat", output}).out;
    EXPECT_EQ(printedBytes, "\r\n\r\n") << "the printer test of each try only";
    for (const char* secret : {"Gehalt", "Geheim123", "QX_LPT1", "INVOCATION_ID"})
      EXPECT_FALSE(contains(printedBytes + box_->journal(unit), secret)) << secret;
  }
}

// kasse takes a dropped job back as the service starts qx for it, so that qx makes its listing, and plants a link
// to a file the service may write (its folder's own trust pin) as qx.dat the moment the interpreter runs, at a
// random instant of its first milliseconds, until that has happened twelve times: what the service writes never
// goes through the link.
TEST_F(SystemdBoxTest, APlantedLinkNeverRedirectsWhatTheServiceWrites) {
  ASSERT_NO_FATAL_FAILURE(installFromBuild());
  ASSERT_NO_FATAL_FAILURE(watch("race", "QX_LPT1=file:printed.bin\nQX_RETRY_PAUSE=5\nQX_SETTLE_TIME=0\n"));
  const std::string pin = "/var/lib/qx/srv-race/pin.pem";
  ASSERT_EQ(box_->sh("install -d -o qx -g qx -m 700 /var/lib/qx/srv-race && printf 'pinned' >" + pin +
                     " && chown qx:qx " + pin + " && chmod 600 " + pin)
                .exitStatus,
            0);
  const std::string before = box_->run({"stat", "-c", "%s %Y %i", pin}).out;
  // Each round ends once the interpreter has run (a hit, counted in .hits) or after 3 s.
  const std::string planter =
      "import os, random, subprocess, time\n"
      "def state():\n"
      "  return subprocess.run(['systemctl', 'show', '-P', 'SubState', 'qx-watch@srv-race.service'],\n"
      "                        capture_output=True, text=True).stdout.strip()\n"
      "def interpreter():\n"
      "  for pid in os.listdir('/proc'):\n"
      "    try:\n"
      "      if pid.isdigit() and open('/proc/%s/comm' % pid).read() == 'qxcmd\\n': return True\n"
      "    except OSError: pass\n"
      "  return False\n"
      "def gone(name):\n"
      "  try: os.remove(name)\n"
      "  except FileNotFoundError: pass\n"
      "hits = 0\n"
      "while True:\n"
      "  with open('.job.tmp', 'w') as f: f.write('JOB1.PRN\\r\\n6\\r\\n1\\r\\n')\n"
      "  os.replace('.job.tmp', 'qx.dat')\n"
      "  give_up = time.time() + 3\n"
      "  while state() not in ('start', 'running') and time.time() < give_up: pass\n"
      "  gone('qx.dat')\n"
      "  while not interpreter() and time.time() < give_up: pass\n"
      "  if time.time() < give_up:\n"
      "    time.sleep(random.uniform(0, 0.005))\n"
      "    gone('qx.dat')\n"
      "    os.symlink('" + pin + "', 'qx.dat')\n"
      "    hits += 1\n"
      "    with open('.hits', 'w') as f: f.write(str(hits))\n"
      "  while state() in ('start', 'running') and time.time() < give_up: pass\n"
      "  gone('qx.dat')\n";
  ASSERT_EQ(box_->run({"systemd-run", "--unit=planter", "-p", "User=kasse", "-p", "WorkingDirectory=/srv/race",
                       "python3", "-c", planter})
                .exitStatus,
            0);
  const std::string unit = "qx-watch@srv-race.service";
  const bool reached = box_->waitUntil("[ \"$(cat /srv/race/.hits)\" -ge 12 ]", 60s);
  ASSERT_EQ(box_->run({"systemctl", "stop", "planter"}).exitStatus, 0);
  ASSERT_TRUE(reached) << "the interpreter never ran with the link\n" << box_->journal(unit);
  ASSERT_EQ(box_->run({"rm", "-f", "/srv/race/qx.dat"}).exitStatus, 0);
  ASSERT_TRUE(box_->waitUntil("! systemctl is-active -q " + unit, 30s)) << box_->journal(unit);
  EXPECT_EQ(box_->run({"stat", "-c", "%s %Y %i", pin}).out, before) << box_->journal(unit);
  EXPECT_EQ(box_->run({"cat", pin}).out, "pinned");
  RecordProperty("runs", std::to_string(count(box_->journal(unit), "Starting " + unit)));
}

struct WriterCase {
  const char* name;
  const char* writer;        // run as kasse in the folder, in the background
  const char* whileWriting;  // the journal line that shows the start step waiting, if one does
};

// A job file is taken only once its writer is done: nothing is sent, listed or moved aside before.
TEST_F(SystemdBoxTest, OnlyACompleteJobIsTaken) {
  ASSERT_NO_FATAL_FAILURE(installFromBuild());
  const WriterCase cases[] = {
      {"written in two steps", "printf 'JOB1.PRN\\r\\n' >qx.dat; sleep 1.5; printf '6\\r\\n1\\r\\n' >>qx.dat",
       nullptr},
      {"locked while written", "exec 3>qx.dat; flock 3; printf 'JOB1.PRN\\r\\n6\\r\\n1\\r\\n' >&3; sleep 4",
       "is locked by another program"},
      // A POSIX record lock, as lockf and file servers take: the job waits too, and prints once the lock ends.
      {"record-locked while written",
       "python3 -c 'import fcntl, time\n"
       "with open(\"qx.dat\", \"w\") as f:\n"
       "  fcntl.lockf(f, fcntl.LOCK_EX); f.write(\"JOB1.PRN\\r\\n6\\r\\n1\\r\\n\"); f.flush(); time.sleep(4)'",
       "is locked by another program"},
  };
  int port = 9100;
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "w" + std::to_string(port);
    ASSERT_NO_FATAL_FAILURE(startSocketPrinter(port, name + ".bin"));
    ASSERT_NO_FATAL_FAILURE(watch(name, "QX_LPT1=socket://127.0.0.1:" + std::to_string(port) +
                                            "\nQX_RETRY_PAUSE=5\n"));
    ASSERT_EQ(box_->run({"systemd-run", "--unit=writer-" + name, "-p", "User=kasse",
                         "-p", "WorkingDirectory=/srv/" + name, "sh", "-c", c.writer})
                  .exitStatus,
              0);
    ASSERT_TRUE(box_->waitUntil("systemctl is-active -q writer-" + name, 10s));
    // While the writer is at it qx does not even start: no printer test, no listing, nothing moved.
    const std::string unit = "qx-watch@srv-" + name + ".service";
    while (state("writer-" + name) == "active\n") {
      EXPECT_EQ(printed(name + ".bin"), "");
      EXPECT_FALSE(contains(box_->journal(unit), "Started " + unit));
      EXPECT_EQ(box_->sh("ls /srv/" + name + " | grep -c qx-failed").out, "0\n");
      std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(box_->waitUntil("grep -a -q 'job 1 ' " + kOut + "/" + name + ".bin", 30s))
        << box_->journal("qx-watch@*");
    EXPECT_EQ(count(printed(name + ".bin"), "job 1 "), 1u);
    EXPECT_EQ(box_->sh("ls /srv/" + name + " | grep -c -e qx-failed -e qx.dat").out, "0\n");
    if (c.whileWriting != nullptr) {
      EXPECT_TRUE(contains(box_->journal(unit), c.whileWriting));
    }
    ++port;
  }
}

// A setting qx cannot use ends the run with 64: the job stays for the next try, and prints once corrected.
TEST_F(SystemdBoxTest, ABadSettingKeepsTheJobUntilItIsCorrected) {
  ASSERT_NO_FATAL_FAILURE(installFromBuild());
  ASSERT_NO_FATAL_FAILURE(startSocketPrinter(9100, "bad.bin"));
  ASSERT_NO_FATAL_FAILURE(watch("bad", "QX_LPT1=socket://127.0.0.1:9100\nQX_LPT1_TIMEOUT=soon\nQX_RETRY_PAUSE=5\n"));
  ASSERT_NO_FATAL_FAILURE(drop("bad", jobFor("JOB3")));
  ASSERT_TRUE(box_->waitUntil("journalctl -b -u qx-watch@srv-bad.service | grep -q 'exit status 64'", 30s))
      << box_->journal("qx-watch@*");
  EXPECT_EQ(box_->sh("ls /srv/bad | grep -e qx-failed -e qx.dat").out, "qx.dat\n");
  EXPECT_EQ(printed("bad.bin"), "");
  ASSERT_EQ(box_->sh("sed -i /QX_LPT1_TIMEOUT/d /etc/qx/watch-srv-bad.env").exitStatus, 0);
  ASSERT_TRUE(box_->waitUntil("grep -a -q 'job 3 ' " + kOut + "/bad.bin", 30s)) << box_->journal("qx-watch@*");
  EXPECT_EQ(box_->sh("ls /srv/bad | grep -c -e qx-failed -e qx.dat").out, "0\n");
}

struct TargetCase {
  const char* target;
  const char* refusal;  // what the journal says
};

// A file: printer that the service's sandbox would swallow or cannot write is refused before anything is sent.
TEST_F(SystemdBoxTest, AFileTargetTheSandboxWouldSwallowIsRefused) {
  ASSERT_NO_FATAL_FAILURE(installFromBuild());
  const TargetCase cases[] = {
      {"file:/tmp/out.prn", "lies in the service's private /tmp"},
      {"file:/var/tmp/out.prn", "lies in the service's private /var/tmp"},
      {"file:/srv/out/elsewhere.prn", "cannot be created by the service"},
  };
  int n = 1;
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string name = "f" + std::to_string(n++);
    ASSERT_NO_FATAL_FAILURE(watch(name, std::string("QX_LPT1=") + c.target + "\nQX_RETRY_PAUSE=3600\n"));
    ASSERT_NO_FATAL_FAILURE(drop(name, jobFor("JOB1")));
    const std::string unit = "qx-watch@srv-" + name + ".service";
    ASSERT_TRUE(box_->waitUntil("journalctl -b -u " + unit + " | grep -q 'tried again in 3600 s'", 30s))
        << box_->journal(unit);
    const std::string journal = box_->journal(unit);
    EXPECT_TRUE(contains(journal, c.refusal)) << journal;
    EXPECT_FALSE(contains(journal, "Bis zum")) << "qx never ran: " << journal;
    EXPECT_EQ(box_->sh("ls /srv/" + name + " | grep -e qx-failed -e qx.dat").out, "qx.dat\n");
  }
  EXPECT_EQ(box_->sh("ls /tmp/out.prn /var/tmp/out.prn /srv/out/elsewhere.prn 2>/dev/null").out, "");
}

// Neither a stop nor a poweroff waits for the pause before a retry (an hour here) or for a print that never ends.
TEST_F(SystemdBoxTest, StopAndPoweroffNeverWaitForThePause) {
  ASSERT_NO_FATAL_FAILURE(installFromBuild());
  for (const char* name : {"stop", "off"}) {
    // Nothing listens on 9101: the printer fails, the job waits an hour.
    ASSERT_NO_FATAL_FAILURE(watch(name, "QX_LPT1=socket://127.0.0.1:9101\nQX_RETRY_PAUSE=3600\n"));
    ASSERT_NO_FATAL_FAILURE(drop(name, jobFor("JOB1")));
    const std::string unit = std::string("qx-watch@srv-") + name + ".service";
    // The path unit has started the service again for the job that stays, and the start step waits the pause.
    ASSERT_TRUE(box_->waitUntil("journalctl -b -u " + unit + " | grep -q 'tried again in 3600 s' && "
                                "[ \"$(systemctl show -P SubState " + unit + ")\" = condition ]",
                                30s))
        << box_->journal(unit);
  }
  const auto start = std::chrono::steady_clock::now();
  ProgramRun stop = box_->run({"systemctl", "stop", "qx-watch@srv-stop.path", "qx-watch@srv-stop.service"}, 30s);
  const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(stop.exitStatus, 0) << stop.err;
  EXPECT_FALSE(stop.timedOut);
  RecordProperty("stop_seconds", std::to_string(stopSeconds));
  // Stopped for good: nothing starts it again, and the job is still there for a later start.
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(state("qx-watch@srv-stop.service"), "inactive\n");
  EXPECT_EQ(box_->sh("ls /srv/stop | grep -e qx-failed -e qx.dat").out, "qx.dat\n");
  EXPECT_EQ(count(box_->journal("qx-watch@srv-stop.service"), "Started qx-watch@srv-stop.service"), 1u);

  // The folder "off" is still in its pause when the machine goes down, and "stall" in a print that never ends.
  ASSERT_NO_FATAL_FAILURE(startSocketPrinter(9102, "stall.bin", "stall"));
  ASSERT_NO_FATAL_FAILURE(watch("stall", "QX_LPT1=socket://127.0.0.1:9102\nQX_LPT1_TIMEOUT=0\n"));
  ASSERT_NO_FATAL_FAILURE(drop("stall", jobFor("JOB1")));
  ASSERT_TRUE(box_->waitUntil("[ -s " + kOut + "/stall.bin ]", 30s)) << box_->journal("qx-watch@srv-stall.service");
  EXPECT_EQ(state("qx-watch@srv-stall.service"), "active\n");
  ASSERT_EQ(state("qx-watch@srv-off.service"), "activating\n");
  const auto off = std::chrono::steady_clock::now();
  EXPECT_TRUE(box_->powerOff(20s)) << "the box still runs 20 s after poweroff";
  RecordProperty("poweroff_seconds",
                 std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - off).count()));
}

// A job that the printer failed is put back as it was dropped: the writer's file, owner and mode, not a copy of
// the service's.
TEST_F(SystemdBoxTest, AJobPutBackKeepsItsWritersOwnerAndMode) {
  ASSERT_NO_FATAL_FAILURE(installFromBuild());
  ASSERT_NO_FATAL_FAILURE(startSocketPrinter(9100, "jam.bin", "jam"));
  ASSERT_NO_FATAL_FAILURE(
      watch("own", "QX_LPT1=socket://127.0.0.1:9100\nQX_LPT1_TIMEOUT=3\nQX_RETRY_PAUSE=3600\n"));
  // Far more than the jammed printer's window, so that the run fails in the middle of the job, while it holds it.
  ProgramRun r = box_->run({"runuser", "-u", "kasse", "--", "sh", "-c",
                            "cd /srv/own && umask 027 && head -c 4000000 /dev/zero >BIG.PRN && "
                            "printf 'BIG.PRN\\r\\n4000000\\r\\n1\\r\\n' >.job.tmp && mv .job.tmp qx.dat"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::string unit = "qx-watch@srv-own.service";
  ASSERT_TRUE(box_->waitUntil("journalctl -b -u " + unit + " | grep -q 'tried again in 3600 s'", 60s))
      << box_->journal(unit);
  EXPECT_TRUE(contains(box_->journal(unit), "took no bytes for 3 s")) << box_->journal(unit);
  EXPECT_EQ(printed("jam.bin"), "\r\n") << "the test line went through";
  EXPECT_EQ(box_->sh("ls -A /srv/own | grep -v PRN").out, "qx.dat\n");
  EXPECT_EQ(box_->run({"stat", "-c", "%U:%G %a", "/srv/own/qx.dat"}).out, "kasse:qx 640\n");
}

struct SignalCase {
  const char* name;
  const char* signal;   // sent to the instance
  const char* printer;  // the first printer: "stall" has every byte and never closes, "jam" stops reading at once
  bool printedAgain;    // the folder's next run prints the job (to the second printer, which closes)
  const char* journal;  // the after-run step's line
};

// A run ended while its printer never closes. Before delivery is settled (the jammed printer holds the job up)
// SIGKILL leaves the job held, and the folder prints it once more without a new drop; once the printer has
// acknowledged every byte the job is settled, and neither SIGKILL nor SIGTERM makes anything print again.
TEST_F(SystemdBoxTest, AJobIsPrintedAgainOnlyWhenItsRunWasKilledBeforeItWasSettled) {
  ASSERT_NO_FATAL_FAILURE(installFromBuild());
  const SignalCase cases[] = {
      {"held", "KILL", "jam", true, "ended by a signal (killed KILL)"},
      {"killed", "KILL", "stall", false, "ended by a signal (killed KILL)"},
      {"stopped", "TERM", "stall", false, "once its job was done"},
  };
  // The three folders side by side: each case's own printers (ports 9100 + 2i and the one after), all at once.
  auto portOf = [&cases](const SignalCase& c, int later) { return std::to_string(9100 + 2 * (&c - cases) + later); };
  for (const SignalCase& c : cases) {
    const std::string name = c.name;
    ASSERT_NO_FATAL_FAILURE(startSocketPrinter(std::stoi(portOf(c, 0)), name + "-first.bin", c.printer));
    ASSERT_NO_FATAL_FAILURE(startSocketPrinter(std::stoi(portOf(c, 1)), name + ".bin"));
    ASSERT_NO_FATAL_FAILURE(watch(name, "QX_LPT1=socket://127.0.0.1:" + portOf(c, 0) +
                                            "\nQX_LPT1_TIMEOUT=0\nQX_RETRY_PAUSE=5\n"));
    // Far more than the jammed printer's window, so that its run still holds the job when it is killed.
    ASSERT_EQ(box_->sh("cd /srv/" + name + " && printf 'job 1 ' >BIG.PRN && head -c 2000000 /dev/zero >>BIG.PRN && "
                       "chown kasse BIG.PRN")
                  .exitStatus,
              0);
    ASSERT_NO_FATAL_FAILURE(drop(name, c.printer == std::string("jam") ? "BIG.PRN\r\n2000006\r\n1\r\n"
                                                                        : jobFor("JOB1")));
  }
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const std::string unit = "qx-watch@srv-" + name + ".service";
    // The jammed printer took the test line and holds the job up; the other read every byte (the test line and
    // the job's one block of 200), which settled the job.
    const std::string first = kOut + "/" + name + "-first.bin";
    ASSERT_TRUE(box_->waitUntil(c.printer == std::string("jam")
                                    ? "[ -s " + first + " ] && [ -e /srv/" + name + "/.qx-held.dat ]"
                                    : "[ \"$(stat -c %s " + first + ")\" = 202 ] && [ ! -e /srv/" + name +
                                          "/.qx-held.dat ]",
                                30s))
        << box_->journal(unit);
    ASSERT_EQ(state(unit), "active\n");
    // Any later run goes to the printer that closes.
    ASSERT_EQ(box_->sh("sed -i 's/:" + portOf(c, 0) + "$/:" + portOf(c, 1) + "/' /etc/qx/watch-srv-" + name + ".env")
                  .exitStatus,
              0);
    ASSERT_EQ(box_->run({"systemctl", "kill", "-s", c.signal, unit}).exitStatus, 0);
  }
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string unit = "qx-watch@srv-" + std::string(c.name) + ".service";
    ASSERT_TRUE(box_->waitUntil("journalctl -b -u " + unit + " | grep -q '" + c.journal + "'", 20s))
        << box_->journal(unit);
    if (c.printedAgain) {
      ASSERT_TRUE(box_->waitUntil("grep -a -q 'job 1 ' " + kOut + "/" + c.name + ".bin", 40s)) << box_->journal(unit);
    }
  }
  // Longer than the shortest pause and a settle time: time enough for any further run to print.
  std::this_thread::sleep_for(12s);
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const std::string unit = "qx-watch@srv-" + name + ".service";
    EXPECT_EQ(count(printed(name + ".bin"), "job 1 "), c.printedAgain ? 1u : 0u) << box_->journal(unit);
    EXPECT_EQ(count(printed(name + "-first.bin"), "job 1 "), c.printer == std::string("jam") ? 0u : 1u);
    EXPECT_EQ(box_->sh("ls -A /srv/" + name + " | grep -v PRN").out, "") << box_->journal(unit);
  }
}

// systemctl stop while the print server has the whole document of a job and qx waits for its verdict: nothing
// cancels the job, its job file stays held, and the run the path unit starts next asks the server, which still has
// the job, and sends nothing again. The printer gets the job once.
TEST_F(SystemdBoxTest, AStopWhileTheServerHasTheWholeJobNeverPrintsItTwice) {
  if (!fs::exists("/usr/sbin/cupsd")) GTEST_SKIP() << "cupsd is not installed (scripts/setup.sh)";
  ASSERT_NO_FATAL_FAILURE(installFromBuild());
  // The printer reads every byte and never closes: the server's job stays processing.
  ASSERT_NO_FATAL_FAILURE(startSocketPrinter(9110, "held.bin", "stall"));
  ASSERT_NO_FATAL_FAILURE(startPrintServerQueue("boxheld", 9110));
  ASSERT_NO_FATAL_FAILURE(watch("ippstop", "QX_LPT1=cups:boxheld\nQX_LPT1_TIMEOUT=0\nQX_RETRY_PAUSE=3\n"));
  ASSERT_NO_FATAL_FAILURE(drop("ippstop", jobFor("JOB1")));
  const std::string unit = "qx-watch@srv-ippstop.service";
  ASSERT_TRUE(box_->waitUntil("grep -qx accepted /srv/ippstop/.qx-held-job && grep -a -q 'job 1 ' " + kOut +
                                  "/held.bin",
                              30s))
      << box_->journal(unit);
  ASSERT_EQ(box_->run({"systemctl", "stop", unit}).exitStatus, 0);
  ASSERT_TRUE(box_->waitUntil("journalctl -b -u " + unit + " | grep -q 'not sent again'", 40s)) << box_->journal(unit);
  // Time for any further run to print.
  std::this_thread::sleep_for(6s);
  const std::string journal = box_->journal(unit);
  EXPECT_TRUE(contains(journal, "before the printer's verdict")) << journal;
  EXPECT_EQ(count(printed("held.bin"), "job 1 "), 1u) << journal;
  EXPECT_EQ(box_->sh("lpstat -o boxheld | wc -l").out, "1\n") << "the server still has the one job\n" << journal;
  EXPECT_EQ(box_->sh("ls -A /srv/ippstop | grep -v PRN").out, "") << journal;
  // The records: the stopped run's job kept, held, then done with by the next run, the server's job named in both.
  const std::string records =
      box_->sh("journalctl -q -b -o cat -u " + unit + " --output-fields=QX_OUTCOME,QX_JOB_FILE,QX_IPP_JOB -o json "
               "MESSAGE_ID=26a142b4e1484ff3b83132441da84530")
          .out;
  EXPECT_EQ(count(records, "\"QX_OUTCOME\":\"kept\""), 1u) << records;
  EXPECT_EQ(count(records, "\"QX_OUTCOME\":\"printed\""), 1u) << records;
  EXPECT_EQ(count(records, "\"QX_IPP_JOB\":\"ipp://localhost/jobs/"), 2u) << records;
  EXPECT_EQ(count(records, "\"QX_JOB_FILE\":\".qx-held.dat\""), 1u) << records;
}

// The package as a user installs it: the account made and systemd told, the README's recipe run as written, a job
// from the account that shares the folder printed, the folder stopped and the units forgotten on removal, and
// nothing of the drop folders left but the folders after a purge.
TEST_F(SystemdBoxTest, ThePackageMakesTheAccountAndTheReadmeRecipeWorksAsWritten) {
  if (!haveProgram("cpack") || !haveProgram("dpkg-deb")) GTEST_SKIP() << "cpack or dpkg-deb is not installed";
  // Built in a folder of its own: a cpack in the build under test would build its programs again during the run.
  TempDir work;
  const BuiltPackage package = buildPackage(work.path());
  ASSERT_FALSE(package.deb.empty()) << package.log;
  const std::string deb = package.deb;

  const std::string service = "qx-watch@srv-kasse.service", path = "qx-watch@srv-kasse.path";
  ASSERT_NE(box_->run({"getent", "passwd", "qx"}).exitStatus, 0) << "the box has an account qx already";
  EXPECT_EQ(state(service, "LoadState"), "not-found\n");
  ProgramRun install = box_->run({"dpkg", "-i", deb}, 120s);
  ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;
  EXPECT_EQ(box_->run({"getent", "passwd", "qx"}).out, "qx:x:" + box_->run({"id", "-u", "qx"}).out.substr(0, 3) +
                                                          ":" + box_->run({"id", "-g", "qx"}).out.substr(0, 3) +
                                                          ":QX drop-folder printing:/:/usr/sbin/nologin\n");
  EXPECT_TRUE(contains(box_->run({"id", "-nG", "qx"}).out, " lp")) << box_->run({"id", "qx"}).out;
  // Known to the running systemd without a reload by hand.
  EXPECT_EQ(state(service, "LoadState"), "loaded\n");

  ASSERT_NO_FATAL_FAILURE(startSocketPrinter(9100, "kasse.bin"));
  const std::vector<std::string> recipe = readmeRecipe();
  ASSERT_EQ(recipe.size(), 3u);
  for (const std::string& line : recipe) {
    ProgramRun r = box_->sh(line);
    ASSERT_EQ(r.exitStatus, 0) << line << "\n" << r.out << r.err;
  }
  EXPECT_EQ(state(path), "active\n");
  // The dropping program writes the printer file, then the job under another name, renamed into place.
  ProgramRun written = box_->run({"runuser", "-u", "kasse", "--", "sh", "-c",
                                  "cd /srv/kasse && printf 'job 4 ' >JOB4.PRN && printf 'JOB4.PRN\\r\\n6\\r\\n1\\r\\n' "
                                  ">.job.tmp && mv .job.tmp qx.dat"});
  ASSERT_EQ(written.exitStatus, 0) << written.err;
  EXPECT_TRUE(box_->waitUntil("grep -a -q 'job 4 ' " + kOut + "/kasse.bin", 30s)) << box_->journal("qx-watch@*");
  EXPECT_TRUE(box_->waitUntil("[ ! -e /srv/kasse/qx.dat ]", 10s));

  // A machine image may forbid maintainer scripts to start or stop anything (policy-rc.d answering 101, as build
  // containers do); the box is a machine in service, where nothing forbids it.
  ASSERT_EQ(box_->run({"rm", "-f", "/usr/sbin/policy-rc.d"}).exitStatus, 0);
  ProgramRun remove = box_->run({"dpkg", "-r", "qx"}, 120s);
  ASSERT_EQ(remove.exitStatus, 0) << remove.out << remove.err;
  EXPECT_EQ(state(path), "inactive\n");
  EXPECT_EQ(state(path, "LoadState"), "not-found\n");
  EXPECT_EQ(box_->run({"getent", "passwd", "qx"}).exitStatus, 0) << "the account stays";
  // A removal keeps the settings and the state; a purge leaves nothing of the drop folders but the folders.
  const std::string left = "ls -d /var/lib/qx /var/log/qx /run/qx-watch /etc/qx 2>/dev/null; "
                           "find /etc/systemd/system -name 'qx-watch@*' 2>/dev/null";
  EXPECT_EQ(box_->sh("ls -d /var/lib/qx/srv-kasse /etc/qx/watch-srv-kasse.env").exitStatus, 0);
  EXPECT_NE(box_->sh(left).out, "");
  ProgramRun purge = box_->run({"dpkg", "--purge", "qx"}, 120s);
  ASSERT_EQ(purge.exitStatus, 0) << purge.out << purge.err;
  EXPECT_EQ(box_->sh(left).out, "");
  EXPECT_EQ(box_->run({"systemctl", "list-unit-files", "--no-legend", "qx-watch@*"}).out, "");
  EXPECT_EQ(box_->run({"cat", "/srv/kasse/JOB4.PRN"}).out, "job 4 ") << "the drop folder stays";
}

struct PrinterCase {
  const char* name;
  std::string target;   // QX_LPT1
  std::string printed;  // the file the bytes end in
};

// The sandbox rates at most 2.0 by systemd's own measure, and still lets a device, a socket printer, a print
// command and a print server's queue print, and the trust folder be written, while /dev/shm stays read-only.
TEST_F(SystemdBoxTest, TheSandboxIsTightAndEveryKindOfPrinterStillPrints) {
  ASSERT_NO_FATAL_FAILURE(installFromBuild());
  ProgramRun analyze = box_->sh(
      "mkdir -p /run/qx-units && ln -sf /usr/local/lib/systemd/system/qx-watch@.service "
      "/run/qx-units/qx-watch@srv-kasse.service && systemd-analyze security --offline=true "
      "/run/qx-units/qx-watch@srv-kasse.service");
  std::smatch exposure;
  ASSERT_TRUE(std::regex_search(analyze.out, exposure, std::regex(R"(Overall exposure level for \S+: ([0-9.]+))")))
      << analyze.out << analyze.err;
  RecordProperty("exposure", exposure[1].str());
  EXPECT_LE(std::stod(exposure[1].str()), 2.0) << analyze.out;

  ASSERT_NO_FATAL_FAILURE(startSocketPrinter(9100, "socket.bin"));
  // The state folder of another drop folder, which the account could write if the sandbox let it.
  ASSERT_EQ(box_->sh("install -d -o qx -g qx /var/lib/qx/srv-other").exitStatus, 0);
  ASSERT_EQ(box_->run({"systemd-run", "--unit=printer-device", "python3", kPrinters, "device", "/dev/usb/lp0",
                       kOut + "/device.bin"})
                .exitStatus,
            0);
  ASSERT_TRUE(box_->waitUntil("[ -c /dev/usb/lp0 ]", 20s));
  std::vector<PrinterCase> cases = {
      {"device", "/dev/usb/lp0", kOut + "/device.bin"},
      {"socket", "socket://127.0.0.1:9100", kOut + "/socket.bin"},
      // The command also tries /dev/shm, the trust folder of ipps:// printers that the service is given, another
      // folder's state folder, a process of another account and the system's part of /proc.
      {"command",
       "\"|touch /dev/shm/probe; touch \\$QX_TRUST_DIR/writable; touch /var/lib/qx/srv-other/probe; "
       "cat /proc/1/cmdline /proc/meminfo >proc.txt; cat >printed.bin\"",
       "/srv/command/printed.bin"},
  };
  if (fs::exists("/usr/sbin/cupsd")) {
    ASSERT_NO_FATAL_FAILURE(startSocketPrinter(9103, "queue.bin"));
    ASSERT_NO_FATAL_FAILURE(startPrintServerQueue("boxraw", 9103));
    cases.push_back({"queue", "cups:boxraw", kOut + "/queue.bin"});
  }
  for (const PrinterCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(watch(c.name, "QX_LPT1=" + c.target + "\nQX_RETRY_PAUSE=3600\n"));
    ASSERT_NO_FATAL_FAILURE(drop(c.name, jobFor("JOB2")));
    EXPECT_TRUE(box_->waitUntil("grep -a -q 'job 2 ' " + c.printed, 30s))
        << box_->journal("qx-watch@srv-" + std::string(c.name) + ".service");
  }
  EXPECT_FALSE(box_->run({"test", "-e", "/dev/shm/probe"}).exitStatus == 0) << "/dev/shm was writable";
  EXPECT_EQ(box_->run({"stat", "-c", "%U", "/var/lib/qx/srv-command/writable"}).out, "qx\n")
      << "QX_TRUST_DIR is not the folder's own, or not writable";
  EXPECT_FALSE(box_->run({"test", "-e", "/var/lib/qx/srv-other/probe"}).exitStatus == 0)
      << "another folder's state was writable";
  EXPECT_EQ(box_->run({"cat", "/srv/command/proc.txt"}).out, "") << "/proc showed more than the service's own";
}

}  // namespace
}  // namespace qx::testing
