// Both routes of the built program end to end under valgrind: no memory error and no definite leak.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/program_run.h"
#include "support/route_checks.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// Runs the built qx under valgrind twice, first with a job file and no terminal, then typed into
// inside a tmux pane, and checks valgrind's report along with what was printed and shown. Each
// test keeps two temporary folders: one that qx works in and `side` for the log and the printer
// output, so these do not turn up among qx's own files. The report is read only after the program
// has ended, because valgrind writes its error summary at exit.
const std::string kFarewell = "Bis zum nächsten Mal ...";
const std::string kData = "Zeile 1\r\nZeile 2\r\n\x0c";

// valgrind's arguments before the program, with its report in `log`; its own exit status 99 marks an error it found.
std::vector<std::string> valgrindArguments(const std::string& log) {
  // Without an exit code of its own valgrind passes on the program's status, and an error would
  // look like success. Blocks still reachable at exit do not count.
  return {"valgrind", "--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite",
          "--log-file=" + log};
}

// Why valgrind cannot run here, or empty.
std::string valgrindMissing() {
#if defined(__SANITIZE_ADDRESS__)
  return "qx is built with AddressSanitizer, which does not run under valgrind";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  // Clang's query sits in a nested #if, since a compiler without __has_feature could not parse the
  // call.
  return "qx is built with AddressSanitizer, which does not run under valgrind";
#endif
#endif
  if (!haveProgram("valgrind")) return "valgrind is not installed";
  return "";
}

void expectCleanReport(const TempDir& side) {
  // A missing log reads as empty, so the search below fails instead of passing unnoticed.
  const std::string report = side.read("valgrind.log").value_or("");
  EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
}

TEST(Valgrind, TheJobFileRoute) {
  if (const std::string why = valgrindMissing(); !why.empty()) GTEST_SKIP() << why;
  TempDir folder, side;
  folder.write("DOC.PRN", kData);
  // Name, size in bytes and number of copies, one per line: here DOC.PRN, 19 and 2.
  folder.write("qx.dat", "DOC.PRN\r\n" + std::to_string(kData.size()) + "\r\n2\r\n");
  // Without a terminal, as from a scheduler.
  std::vector<std::string> argv = valgrindArguments(side.file("valgrind.log"));
  argv.push_back(qxBinary());
  const ProgramRun run =
      runProgram(argv, folder.path(),
                 cleanEnvironment({{"QX_LPT1", "file:" + side.file("printer.bin")},
                                   {"QX_SCREEN_DUMP", side.file("screen.txt")}}),
                 std::chrono::seconds(180));
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  expectCleanReport(side);
  // The leading CR LF is the empty line sent before the first copy.
  EXPECT_EQ(side.read("printer.bin"), "\r\n" + printedCopies(kData, 2));
  EXPECT_FALSE(folder.exists("qx.dat"));
  EXPECT_EQ(ScreenDump::load(side.file("screen.txt")).trimmedRow(1), kFarewell);
  EXPECT_NE(run.out.find(kFarewell), std::string::npos);
}

// The catalogue, both questions, printing and the farewell, with qx under valgrind inside the pane.
TEST(Valgrind, TheInteractiveRoute) {
  if (const std::string why = valgrindMissing(); !why.empty()) GTEST_SKIP() << why;
  TempDir root, side;
  const std::string folder = root.file("Druck");
  std::filesystem::create_directory(folder);
  root.write("Druck/DOC.PRN", kData);
  root.write("Druck/ALT.PRN", "alt");
  std::string command;
  // The pane takes one command string, so each argument is quoted and followed by a space.
  for (const std::string& a : valgrindArguments(side.file("valgrind.log"))) command += quoted(a) + " ";
  Tmux t(folder, {{"QX_DRIVE_C", root.path()}, {"QX_LPT1", "file:" + side.file("printer.bin")}},
         command + qxCommand());
  ASSERT_TRUE(waitForCells(t, 4, 3, " Dateiname ? ", 90s)) << joined(t.screen());
  // The host folder Druck under the mapped drive C appears as the DOS path C:\DRUCK.
  EXPECT_EQ(cells(t.screen(), 11, 7, 27), "Dateien auf C:\\DRUCK\\*.PRN ");
  EXPECT_NE(joined(t.screen()).find("DOC     .PRN"), std::string::npos) << joined(t.screen());
  t.type("doc.prn");
  t.keys({"Enter"});
  ASSERT_TRUE(waitForCells(t, 6, 3, " Anzahl der Seiten? ", 60s)) << joined(t.screen());
  t.type("2");
  t.keys({"Enter"});

  EXPECT_EQ(t.waitExit(180s), 0) << joined(t.screen());
  expectCleanReport(side);
  EXPECT_EQ(side.read("printer.bin"), "\r\n" + printedCopies(kData, 2));
  EXPECT_EQ(ScreenDump::load(t.dumpPath()).trimmedRow(1), kFarewell);
  EXPECT_FALSE(root.exists("Druck/qx.dat")) << "the listing file is deleted";
  EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
}

}  // namespace
}  // namespace qx::testing
