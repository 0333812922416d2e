// QX_DEBUG_LOG with the built qx: the log tells about the printer and the interpreter, and changes nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/e2e.h"
#include "support/printer_peers.h"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A set, so that the folders left by two runs compare equal whatever order the directory gives.
std::set<std::string> names(const std::string& folder) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
  return found;
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a caller that
// needs the file must check for that.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every line is "SECONDS.MICROSECONDS PID AREA: TEXT", all from one process, in time order.
void expectWellFormed(const std::string& log) {
  // The fraction must have exactly six digits. Without the leading zeros, 20 microseconds would be
  // read as .20 of a second when the two parts are joined below.
  const std::regex line(R"(([0-9]+)\.([0-9]{6}) ([0-9]+) (printer|interpreter|keys): .+)");
  long double last = 0;
  std::set<std::string> pids;
  std::istringstream in(log);
  int count = 0;
  for (std::string text; std::getline(in, text); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    // Ten digits of seconds and six of fraction are about as many as a double can hold, so the
    // wider type keeps neighbouring times apart.
    const long double at = std::stold(m[1].str() + "." + m[2].str());
    // Equal times are allowed, since two lines can fall within the same microsecond.
    EXPECT_GE(at, last) << text;
    last = at;
    pids.insert(m[3]);
  }
  // An empty log would pass the loop without a single check.
  EXPECT_GT(count, 0);
  // The runs start child processes, a print command or the interpreter, and none of them may add
  // lines of its own.
  EXPECT_EQ(pids.size(), 1u) << log;
}

// One printer setting, run through the job file twice: without the log and with it.
struct Setting {
  std::string what;
  std::string lpt1;                 // "@" stands for the run's own side folder
  std::vector<std::string> logged;  // lines the log must hold ("@" as above)
};

// Puts a backslash before each character with a meaning in a regular expression, so "a.b" becomes
// "a\.b" and a path matches as plain text.
std::string literal(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The search starts again from the front after each replacement, so side must not contain "@"
// itself, or the loop would not end.
std::string placed(std::string text, const std::string& side) {
  for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, side);
  return text;
}

// The reverse of placed: the run's side folder back to "@".
std::string unplaced(const std::string& text, const std::string& side) {
  std::string out;
  // Copies the text up to each match, writes "@" and goes on behind the match; with side "/tmp/a",
  // "x/tmp/a/y" becomes "x@/y". side must not be empty, as from would then stand still.
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(side, from);
    out.append(text, from, at == std::string::npos ? std::string::npos : at - from);
    if (at == std::string::npos) return out;
    out.push_back('@');
    from = at + side.size();
  }
}

struct JobRun {
  TempDir folder, side;
  RunResult result;
  std::string printed, log;
  std::set<std::string> left;

  // The constructor does the whole run and keeps the results as plain fields. Each run has new
  // folders, so the logged one cannot find anything left by the plain one.
  JobRun(const Setting& s, bool withLog) {
    folder.write("DOC.PRN", "abc");
    // Three bytes, two copies. This gives the 402 bytes named in the log: 2 for the CR LF of the
    // printer test and twice 200, the size each copy is filled up to.
    folder.write("qx.dat", "DOC.PRN,3,2\r\n");
    Env env = {{"QX_LPT1", placed(s.lpt1, side.path())}};
    if (withLog) env["QX_DEBUG_LOG"] = side.file("debug.log");
    result = runQx(folder.path(), env, "", 30s);
    // The placeholder keeps a printer file that was not made distinct from one that is empty when
    // the runs are compared.
    printed = side.read("printer.bin").value_or("(none)");
    log = side.read("debug.log").value_or("");
    left = names(folder.path());
  }
};

TEST(DebugLog, NamesThePrinterTargetAndItsConditionsAndChangesNothing) {
  // Picked once, so that both runs and the expected log line name the same port.
  const int closedPort = closedLoopbackPort();
  const std::vector<Setting> settings = {
      {"a file", "file:@/printer.bin",
       {"printer: opening file @/printer.bin", "printer: opened file @/printer.bin",
        "printer: closed after 402 bytes"}},
      {"a missing device", "@/missing/lp0",
       {"printer: opening device @/missing/lp0", "printer: no device node @/missing/lp0: errno 2 ENOENT"}},
      {"a network printer that refuses", "socket://127.0.0.1:" + std::to_string(closedPort),
       {"printer: cannot connect to 127.0.0.1 port " + std::to_string(closedPort) + ": errno 111 ECONNREFUSED"}},
      {"a command that fails", "|cat > @/printer.bin; exit 3",
       {"printer: started command, process ", "printer: command ended: exit status 3"}},
  };
  for (const Setting& s : settings) {
    JobRun plain(s, false), logged(s, true);
    EXPECT_FALSE(logged.result.timedOut) << s.what;
    EXPECT_EQ(logged.result.exitStatus, plain.result.exitStatus) << s.what;
    EXPECT_EQ(logged.printed, plain.printed) << s.what;
    EXPECT_EQ(logged.result.out, plain.result.out) << s.what;
    // The failure line names each run's own side folder.
    EXPECT_EQ(unplaced(logged.result.err, logged.side.path()), unplaced(plain.result.err, plain.side.path())) << s.what;
    ASSERT_TRUE(logged.result.screen.ok) << s.what;
    EXPECT_EQ(logged.result.screen.rows, plain.result.screen.rows) << s.what;
    EXPECT_EQ(logged.result.screen.attributes, plain.result.screen.attributes) << s.what;
    EXPECT_EQ(logged.left, plain.left) << s.what;
    EXPECT_EQ(plain.log, "") << s.what << ": a log without QX_DEBUG_LOG";
    expectWellFormed(logged.log);
    // The expected texts are searched for as parts of the log, since times and process numbers
    // differ from run to run. That is why "started command, process " stops before the number.
    for (const std::string& line : s.logged)
      EXPECT_NE(logged.log.find(placed(line, logged.side.path())), std::string::npos)
          << s.what << ": " << placed(line, logged.side.path()) << "\n" << logged.log;
  }
}

TEST(DebugLog, NamesTheInterpreterAndItsStatusInAnInteractiveRun) {
  // One folder for both runs, so that the path line is the same.
  TempDir folder;
  folder.write("REPORT.PRN", "report");
  // Index 0 is the run without the log, index 1 the run with it.
  std::string dumps[2], printed[2], log;
  std::vector<std::string> catalogues[2];
  for (int withLog = 0; withLog < 2; ++withLog) {
    TempDir side;
    Env env = {{"QX_LPT1", "file:" + side.file("printer.bin")}};
    if (withLog) env["QX_DEBUG_LOG"] = side.file("debug.log");
    Tmux t(folder.path(), env, "'" + qxBinary() + "'");
    ASSERT_TRUE(t.waitFor("REPORT  .PRN")) << joined(t.screen());
    // Both runs are captured at the question, after the listing, so that the two screens are
    // compared at the same point.
    ASSERT_TRUE(t.waitFor("Dateiname ?")) << joined(t.screen());
    // The log has been written to by now: the printer test and the listing came before the question.
    catalogues[withLog] = t.screen();
    // This answer ends the program with status 0 and no file is chosen.
    t.type("e");
    t.keys({"Enter"});
    ASSERT_EQ(t.waitExit(15s), 0);
    dumps[withLog] = fileText(t.dumpPath());
    printed[withLog] = side.read("printer.bin").value_or("");
    if (withLog) log = side.read("debug.log").value_or("");
  }
  EXPECT_EQ(catalogues[1], catalogues[0]) << "what the terminal shows";
  // A missing dump reads as an empty string, and two of those would pass the comparison that
  // follows.
  EXPECT_FALSE(dumps[0].empty());
  EXPECT_EQ(dumps[1], dumps[0]) << "the final screen, its colours and its cursor";
  EXPECT_EQ(printed[1], printed[0]);
  expectWellFormed(log);
  // The listing comes from the interpreter, whose output is redirected into qx.dat. The process
  // number is captured so that the exit status looked for below must belong to the same process.
  // The interpreter's path goes through literal because its dots would otherwise match any
  // character.
  const std::regex started("interpreter: started " + literal(qxcmdBinary()) +
                           R"( "/C dir \*\.prn >qx\.dat", process ([0-9]+))");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, started)) << log;
  EXPECT_NE(log.find("interpreter: process " + m[1].str() + " exit status 0"), std::string::npos) << log;
  EXPECT_NE(log.find("printer: opened file "), std::string::npos) << log;
}

}  // namespace
}  // namespace qx::testing
