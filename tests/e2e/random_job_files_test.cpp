// Job files of random and hostile bytes through the job-file route: every run ends on one of the program's screens.
#include <gtest/gtest.h>

#include <random>

#include "support/e2e.h"
#include "support/folder_snapshot.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

const std::string kPrinted = "Bis zum nächsten Mal ...";
const std::string kCancelled = "Abgebrochen ! ";
const std::string kPrinterMessage = "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob";
const std::string kUnknownError = " Unbekannter Fehler Nr. ";
const std::string kFile = "abc";  // A.PRN, the one file a job can name and print

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Forty keys that are not Escape, then Escape: a job that would print for ever is cancelled after about forty
// blocks, one that asks for fewer copies of A.PRN ends before it.
const std::string kKeys = std::string(40, 'x') + "\x1b";

struct Outcome {
  bool ok;
  std::string why;
};

// What one run must show: a defined ending whose exit status matches its screen (or exit 65 for a job that asks
// for no whole copy), the printer given whole blocks after its test line, the job file gone once the job ran, and
// nothing else in the folder touched.
Outcome runJob(const std::string& job, bool printerPresent) {
  TempDir folder, side;
  folder.write("A.PRN", kFile);
  folder.write("qx.dat", job);
  const FolderSnapshot before = without(snapshotOf(folder.path()), "qx.dat");
  const Env env = {{"QX_LPT1", printerPresent ? "file:" + side.file("printer.bin") : side.file("none/lp0")}};
  const RunResult r = runQx(folder.path(), env, kKeys, 10s);
  if (r.timedOut) return {false, "timed out"};
  if (r.signal != 0) return {false, "ended by signal " + std::to_string(r.signal)};
  if (!r.screen.ok) return {false, "no screen dump, exit status " + std::to_string(r.exitStatus)};
  const std::string first = r.screen.trimmedRow(1);
  const std::string printed = side.read("printer.bin").value_or("");
  // A page count that asks for no whole copy: the cleared screen, nothing sent, the job file as it was.
  if (r.exitStatus == 65) {
    if (!first.empty() || !printed.empty() || folder.read("qx.dat") != job)
      return {false, "exit status 65 after '" + first + "', the printer got " + std::to_string(printed.size()) +
                         " bytes, or the job file changed"};
    if (without(snapshotOf(folder.path()), "qx.dat") != before) return {false, "the folder was changed"};
    return {true, ""};
  }
  int expected = -1;
  if (first == kPrinted || startsWith(first, kCancelled)) expected = 0;
  if (startsWith(first, kUnknownError)) expected = 1;
  if (first == kPrinterMessage) expected = 2;
  if (expected < 0) return {false, "row 1 is not an ending: '" + first + "'"};
  if (r.exitStatus != expected)
    return {false, "exit status " + std::to_string(r.exitStatus) + " after '" + first + "'"};

  if (!printed.empty() && (!startsWith(printed, "\r\n") || (printed.size() - 2) % 200 != 0))
    return {false, "the printer got " + std::to_string(printed.size()) + " bytes"};
  if (expected == 0 && (!startsWith(printed, "\r\n") || folder.exists("qx.dat")))
    return {false, "a job that ran kept its job file or skipped the printer test"};
  if (without(snapshotOf(folder.path()), "qx.dat") != before || folder.read("A.PRN") != kFile)
    return {false, "the folder was changed"};
  return {true, ""};
}

std::string printable(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes.substr(0, 120)) {
    if (c >= 32 && c < 127) {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    }
  }
  return bytes.size() > 120 ? s + "... (" + std::to_string(bytes.size()) + " bytes)" : s;
}

TEST(RandomJobFiles, HostileJobFilesEndOnAScreenOfTheProgram) {
  using namespace std::string_literals;
  const std::string longName(300, 'N');
  const std::vector<std::string> jobs = {
      // numbers past every range, at both places
      "A.PRN,1E38,1", "A.PRN,1,1E38", "A.PRN,1,-1E38", "A.PRN,3,1D400", "A.PRN,1,1E-45",
      "A.PRN," + std::string(60, '9') + ",1", "A.PRN,3," + std::string(60, '9'), "A.PRN,3," + std::string(70000, '7'),
      // NUL bytes and the end-of-file byte
      "A.PRN\0,3,1"s, "\"A.\0PRN\",3,1"s, "\0\0\0\0"s, "A.PRN,\0 3,1"s, "A.PRN,3,\0"s,
      "\x1a", "A.PRN\x1a,3,1", "A.PRN,3\x1a,1",
      // separators only, and nothing
      "", ",", ",,,,,,,,", "\r\n\r\n\r\n", ",\r\n,\r\n,",
      // quotes
      "\"A.PRN,3,1", "\"", "\"\"\"\"", "\"A.PRN\",3,1", "\"A.PRN\"x,3,1", "\"A,PRN\",3,\"1\"",
      // wildcards, devices, folders and odd names
      "*.PRN,3,1", "A?.PRN,3,1", "*,1,1", "?,1,1", "CON,3,1", "NUL,3,1", "LPT1,3,1", "PRN,3,1", "AUX,3,1",
      ".,3,1", "..,3,1", "\\,3,1", "C:\\,3,1", "Z:A.PRN,3,1", "qx.dat,3,1", "A.PRN\\,3,1", "A.PRN.,3,1",
      // long names and long lines
      longName + ",3,1", longName + ".PRN,3,1", std::string(150, 'D') + "\\" + longName + ",3,1",
      "C:\\" + std::string(297, 'B') + ",3,1", std::string(70000, 'A'), std::string(70000, '\n'),
  };
  int failures = 0;
  for (std::size_t i = 0; i < jobs.size() && failures < 3; ++i) {
    const Outcome o = runJob(jobs[i], true);
    if (!o.ok) ++failures;
    EXPECT_TRUE(o.ok) << o.why << "\njob file: " << printable(jobs[i]);
  }
}

// A few hundred job files of random bytes from a fixed seed: some of any byte, some of the bytes the item reader
// gives meaning to, some that name the file to print and leave the numbers to chance.
TEST(RandomJobFiles, RandomJobFilesEndOnAScreenOfTheProgram) {
  std::mt19937 random(20260115u);
  using namespace std::string_literals;
  const std::string alphabet = "0123456789,,,..--++eEdD  \"\"\r\n\t\x1a\0AP.RN*?\\:/"s;
  auto pick = [&](std::size_t n, bool anyByte) {
    std::string s;
    for (std::size_t k = 0; k < n; ++k)
      s += anyByte ? static_cast<char>(random() & 0xff) : alphabet[random() % alphabet.size()];
    return s;
  };
  int failures = 0;
  for (int run = 0; run < 300 && failures < 3; ++run) {
    std::string job;
    switch (run % 4) {
      case 0:
        job = pick(random() % 400, true);
        break;
      case 1:
        job = pick(random() % 120, false);
        break;
      case 2:
        job = (random() % 2 ? "A.PRN," : "A.PRN\r\n") + pick(random() % 40, false);
        break;
      default:
        job = pick(random() % 30, false) + "\r\n" + pick(random() % 30, false) + "\r\n" + pick(random() % 30, false);
        break;
    }
    const bool printerPresent = run % 7 != 3;
    const Outcome o = runJob(job, printerPresent);
    if (!o.ok) ++failures;
    EXPECT_TRUE(o.ok) << "run " << run << ": " << o.why << "\njob file: " << printable(job)
                      << (printerPresent ? "" : "\nwithout a printer");
  }
}

}  // namespace
}  // namespace qx::testing
