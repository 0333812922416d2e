// The terminal after every way the program ends, and on terminals smaller or resized while a question waits.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "support/e2e.h"
#include "support/printer_peers.h"
#include "support/route_checks.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

int parentOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  int parent = 0;
  rest >> state >> parent;
  return parent;
}

// A Tmux pane whose program waits for a start signal, so that everything it sends is recorded by pipe-pane, and
// whose pane stays alive after the program has ended until release(), so that the terminal's state (cursor mark,
// cursor place, screen) can be read as the program left it, before tmux marks the pane as dead.
class Pane {
 public:
  Pane(const std::string& folder, const Env& env, int rows = 26, int columns = 80)
      : tmux_(folder, env, command(), rows) {
    // The pane's shell is the parent of whatever it runs now (the waiting loop's sleep).
    EXPECT_TRUE(waitUntil([&] { return findServer(); }, 10s)) << "no tmux server found for the pane";
    if (columns != 80) run("resize-window -t s -x " + std::to_string(columns) + " -y " + std::to_string(rows));
    run("pipe-pane -t s -o " + quoted("cat >> " + quoted(side_.file("output"))));
    side_.write("start", "");
  }
  ~Pane() { release(); }

  const Tmux& tmux() const { return tmux_; }
  std::string run(const std::string& args) const { return shell("tmux -S " + quoted(socket_) + " " + args); }
  std::string query(const std::string& format) const {
    std::string s = run("display -p -t s " + quoted(format));
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // The program's exit status once it has ended (the pane still alive), nullopt if it did not end in time.
  std::optional<int> ended(std::chrono::milliseconds timeout) const {
    if (!waitUntil([&] { return side_.exists("ended"); }, timeout)) return std::nullopt;
    std::this_thread::sleep_for(50ms);
    return std::atoi(side_.read("ended").value_or("-1").c_str());
  }
  // Everything the program sent to the terminal, once pipe-pane has caught up with it.
  std::string output() const {
    std::size_t last = static_cast<std::size_t>(-1);
    for (int i = 0; i < 60; ++i) {
      const std::size_t now = side_.read("output").value_or("").size();
      if (now == last) break;
      last = now;
      std::this_thread::sleep_for(100ms);
    }
    return side_.read("output").value_or("");
  }
  void release() const {
    if (!side_.exists("release")) side_.write("release", "");
  }

 private:
  std::string command() const {
    // Each wait gives up after 20 seconds, so a test that fails early leaves no pane behind.
    auto wait = [&](const std::string& file) {
      return "i=0; while [ ! -e " + quoted(side_.file(file)) +
             " ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; ";
    };
    return wait("start") + qxCommand() + "; st=$?; echo $st > " + quoted(side_.file("ended")) + "; " +
           wait("release") + "(exit $st)";
  }
  bool findServer() {
    const int child = tmux_.pid();
    if (child == 0) return false;
    const std::string shellPid = std::to_string(parentOf(child));
    const char* base = std::getenv("TMUX_TMPDIR");
    const fs::path dir = fs::path(base ? base : "/tmp") / ("tmux-" + std::to_string(::getuid()));
    const std::string mine = "qxtest" + std::to_string(::getpid()) + "_";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (entry.path().filename().string().rfind(mine, 0) != 0) continue;
      socket_ = entry.path().string();
      if (query("#{pane_pid}") == shellPid) return true;
    }
    socket_.clear();
    return false;
  }

  TempDir side_;  // before tmux_: the command names its files
  Tmux tmux_;
  std::string socket_;
};

// The parameters of the control sequences (CSI) with the final byte `final` and no intermediate bytes, in order.
std::vector<std::string> controlSequences(const std::string& bytes, char final) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != '\x1b' || bytes[i + 1] != '[') continue;
    std::size_t j = i + 2;
    while (j < bytes.size() && bytes[j] >= 0x30 && bytes[j] <= 0x3f) ++j;
    const std::size_t parameterEnd = j;
    while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x2f) ++j;
    if (j < bytes.size() && bytes[j] == final && j == parameterEnd) found.push_back(bytes.substr(i + 2, j - i - 2));
    i = j;
  }
  return found;
}

int glyphs(const std::string& utf8) {
  int n = 0;
  for (unsigned char c : utf8) n += (c & 0xc0) != 0x80;
  return n;
}

// What every ending must leave: the modes as they were, the cursor mark shown below the kept screen, the colours
// reset, and on the terminal exactly the screen of the dump. After an error screen the failure line follows the
// screen, which moves it up by a row: `diagnostic` is then a part of that line.
void expectTerminalHandedBack(const Pane& pane, const std::string& what, const std::string& diagnostic) {
  EXPECT_EQ(pane.query("#{cursor_flag}"), "1") << what << ": the cursor mark is shown";
  EXPECT_EQ(pane.query("#{cursor_x},#{cursor_y}"), "0,25") << what << ": the shell starts below the screen";
  const std::vector<std::string> shown = pane.tmux().screen();
  const std::string sent = pane.output();
  // The last word on the cursor mark is to show it.
  const auto lastShow = sent.rfind("\x1b[?25h"), lastHide = sent.rfind("\x1b[?25l");
  ASSERT_NE(lastShow, std::string::npos) << what << ": the cursor mark is shown again";
  EXPECT_TRUE(lastHide == std::string::npos || lastHide < lastShow) << what;
  const auto sgr = controlSequences(sent, 'm');
  ASSERT_FALSE(sgr.empty()) << what;
  EXPECT_TRUE(sgr.back() == "0" || sgr.back().empty()) << what << ": the last colours sent are '" << sgr.back() << "'";

  pane.release();
  EXPECT_EQ(pane.tmux().waitExit(10s), pane.ended(0ms)) << what;
  EXPECT_FALSE(pane.tmux().sttyBefore().empty()) << what;
  EXPECT_EQ(pane.tmux().sttyAfter(), pane.tmux().sttyBefore()) << what << ": the terminal modes";

  const ScreenDump dump = ScreenDump::load(pane.tmux().dumpPath());
  ASSERT_TRUE(dump.ok) << what;
  ASSERT_GE(shown.size(), 25u) << what;
  const int moved = diagnostic.empty() ? 0 : 1;
  for (int r = 1 + moved; r <= 25; ++r) {
    std::string row = shown[static_cast<std::size_t>(r - 1 - moved)];
    while (!row.empty() && row.back() == ' ') row.pop_back();
    EXPECT_EQ(row, dump.trimmedRow(r)) << what << ": row " << r << " is still on the terminal";
  }
  if (moved != 0) {
    const std::string& line = shown[24];
    EXPECT_EQ(line.rfind("qx: ", 0), 0u) << what << ": " << line;
    EXPECT_NE(line.find(diagnostic), std::string::npos) << what << ": " << line;
  }
}

enum class Printer { File, Missing, SlowCommand, StalledFifo };

struct Step {
  std::string waitFor;            // text on the terminal before the keys or the signal go
  std::vector<std::string> keys;  // tmux key names
  int signal = 0;                 // sent to the program instead
  bool stalled = false;           // wait until the printer has stopped taking bytes
};


struct Ending {
  const char* what;
  std::string job;  // qx.dat; empty: the interactive route
  Printer printer;
  std::vector<Step> steps;
  int status;
  int row, column;
  std::string shown;  // on the final screen at row, column; empty: the whole row is blank
  std::string diagnostic = "";  // a part of the line on standard error after the screen; empty: no line
};

const std::string kBig = "BIG.PRN";
const std::string kBigJob = "BIG.PRN\r\n1048576\r\n1\r\n";
const std::string kQuestion = " Dateiname ? ";
const std::string kFarewell = "Bis zum nächsten Mal ...";

// One ending from start to the terminal handed back; a failed step ends only this case.
void runEnding(const Ending& e) {
  TempDir folder, side;
  folder.write("A.PRN", "abc");
  folder.write(kBig, std::string(1 << 20, 'x'));
  if (!e.job.empty()) folder.write("qx.dat", e.job);
  std::optional<FifoPrinter> fifo;
  Env env = {{"QX_LPT1_TIMEOUT", "30"}};
  switch (e.printer) {
    case Printer::File:
      env["QX_LPT1"] = "file:" + side.file("printer.bin");
      break;
    case Printer::Missing:
      env["QX_LPT1"] = side.file("missing/lp0");
      break;
    case Printer::SlowCommand:
      env["QX_LPT1"] = "|sleep 2; cat >/dev/null";
      break;
    case Printer::StalledFifo:
      fifo.emplace(side.file("printer.fifo"), PeerBehaviour::Stall);
      env["QX_LPT1"] = "file:" + side.file("printer.fifo");
      break;
  }
  Pane pane(folder.path(), env);
  for (const Step& s : e.steps) {
    ASSERT_TRUE(pane.tmux().waitFor(s.waitFor, 10s)) << joined(pane.tmux().screen());
    // A FIFO holds 64 KiB: near there the program waits in a write that the printer never takes.
    if (s.stalled) {
      ASSERT_TRUE(waitUntil([&] { return shownPosition(pane.tmux()) > 60000; }, 8s)) << joined(pane.tmux().screen());
    }
    if (!s.keys.empty()) pane.tmux().keys(s.keys);
    if (s.signal != 0) {
      ASSERT_EQ(::kill(pane.tmux().pid(), s.signal), 0);
    }
  }
  ASSERT_EQ(pane.ended(20s), e.status) << joined(pane.tmux().screen());
  const ScreenDump dump = ScreenDump::load(pane.tmux().dumpPath());
  ASSERT_TRUE(dump.ok);
  if (e.shown.empty()) {
    EXPECT_EQ(dump.trimmedRow(e.row), "");
  } else {
    EXPECT_EQ(cells(dump.row(e.row), e.column, glyphs(e.shown)), e.shown);
  }
  expectTerminalHandedBack(pane, e.what, e.diagnostic);
}

TEST(TerminalEndings, EveryEndingHandsTheTerminalBackAsItWas) {
  const std::vector<Ending> endings = {
      {"farewell", "A.PRN\r\n3\r\n2\r\n", Printer::File, {}, 0, 1, 1, kFarewell},
      {"cancel by Escape", kBigJob, Printer::SlowCommand, {{"Drucke Byte", {"Escape"}, 0}}, 0, 1, 1,
       "Abgebrochen !  0  Seite(n) gedruckt !"},
      {"e at the name question", "", Printer::File, {{kQuestion, {"e", "Enter"}, 0}}, 0, 1, 1, ""},
      {"page count 0", "", Printer::File,
       {{kQuestion, {"A", ".", "P", "R", "N", "Enter"}, 0}, {" Anzahl der Seiten? ", {"0", "Enter"}, 0}}, 0, 1, 1,
       ""},
      {"Ctrl+C at the name question", "", Printer::File, {{kQuestion, {"x", "C-c"}, 0}}, 0, 4, 3,
       " Dateiname ? x*Break*"},
      {"the printer message", "", Printer::Missing, {}, 2, 1, 1,
       "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob",
       "missing/lp0: no such file or directory"},
      {"the unknown-error screen in light grey on blue", "GONE.PRN\r\n100\r\n1\r\n", Printer::File, {}, 1, 1, 1,
       " Unbekannter Fehler Nr.  53 / 50", "qx: error 53 in section 50: GONE.PRN: no such file"},
      {"SIGTERM at a question", "", Printer::File, {{kQuestion, {}, SIGTERM}}, 128 + SIGTERM, 4, 3, kQuestion},
      {"SIGHUP at a question", "", Printer::File, {{kQuestion, {}, SIGHUP}}, 128 + SIGHUP, 4, 3, kQuestion},
      {"SIGTERM while printing", kBigJob, Printer::StalledFifo, {{"Drucke Byte", {}, SIGTERM, true}}, 128 + SIGTERM, 9,
       31, " Seite  1  von  1 "},
      {"SIGHUP while printing", kBigJob, Printer::StalledFifo, {{"Drucke Byte", {}, SIGHUP, true}}, 128 + SIGHUP, 9, 31,
       " Seite  1  von  1 "},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.what);
    runEnding(e);
  }
}

// The widest row, in glyphs.
int widest(const std::vector<std::string>& rows) {
  int most = 0;
  for (const std::string& r : rows) most = std::max(most, glyphs(r));
  return most;
}

// A terminal of 60 by 20 shows the top-left part of the screen; the question works as on a full one.
TEST(TerminalEndings, ASmallTerminalShowsTheTopLeftPartAndTheQuestionsStillWork) {
  TempDir folder, side;
  folder.write("A.PRN", "abc");
  Pane pane(folder.path(), {{"QX_LPT1", "file:" + side.file("printer.bin")}}, 20, 60);
  const Tmux& t = pane.tmux();
  ASSERT_TRUE(waitForCells(t, 4, 3, kQuestion)) << joined(t.screen());
  const auto screen = t.screen();
  EXPECT_EQ(screen.size(), 20u);
  EXPECT_LE(widest(screen), 60) << joined(screen);
  EXPECT_EQ(cells(screen, 1, 11, 14), "BOGENLAUF (QX)");
  EXPECT_EQ(cells(screen, 11, 5, 14), "║ Dateien auf ");
  EXPECT_EQ(cells(screen, 13, 7, 12), "A       .PRN");
  EXPECT_EQ(cells(screen, 20, 5, 2), "║ ") << "row 20 is the last row of the box that fits";
  EXPECT_EQ(cells(screen, 10, 60, 1), "═") << "the box's top border runs on past the edge";

  t.type("e");
  t.keys({"Enter"});
  ASSERT_EQ(pane.ended(10s), 0) << joined(t.screen());
  const ScreenDump dump = ScreenDump::load(t.dumpPath());
  ASSERT_TRUE(dump.ok);
  EXPECT_EQ(dump.trimmedRow(1), "");
  EXPECT_EQ(pane.query("#{cursor_flag},#{cursor_x},#{cursor_y}"), "1,0,19") << "below the rows that were shown";
  pane.release();
  EXPECT_EQ(t.waitExit(10s), 0);
  EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
  EXPECT_EQ(side.read("printer.bin"), "\r\n");
}

// Shrunk and then grown while the name question waits: each size shows the whole screen again at once, the typed
// part of the entry is kept, and the questions go on to print.
TEST(TerminalEndings, AResizeDuringAQuestionRedrawsAndTheQuestionGoesOn) {
  TempDir folder, side;
  folder.write("A.PRN", "abc");
  Pane pane(folder.path(), {{"QX_LPT1", "file:" + side.file("printer.bin")}});
  const Tmux& t = pane.tmux();
  ASSERT_TRUE(waitForCells(t, 4, 3, kQuestion)) << joined(t.screen());
  t.type("A.P");

  pane.run("resize-window -t s -x 50 -y 15");
  ASSERT_TRUE(waitForCells(t, 4, 3, kQuestion + "A.P")) << joined(t.screen());
  auto screen = t.screen();
  EXPECT_EQ(screen.size(), 15u);
  EXPECT_LE(widest(screen), 50) << joined(screen);
  EXPECT_EQ(cells(screen, 11, 7, 12), "Dateien auf ");
  EXPECT_EQ(pane.query("#{cursor_flag},#{cursor_x},#{cursor_y}"), "1,18,3") << "the cursor mark behind the entry";

  pane.run("resize-window -t s -x 100 -y 30");
  ASSERT_TRUE(waitForCells(t, 25, 31, "Version 1.0    vom    24.08.1994")) << joined(t.screen());
  screen = t.screen();
  EXPECT_EQ(screen.size(), 30u);
  EXPECT_EQ(cells(screen, 24, 28, 24), "Abbrechen mit E - Return");
  EXPECT_EQ(cells(screen, 4, 3, 16), kQuestion + "A.P");
  EXPECT_EQ(cells(screen, 13, 7, 12), "A       .PRN");
  EXPECT_LE(widest(screen), 80) << "nothing right of the screen\n" << joined(screen);
  for (int r = 26; r <= 30; ++r) EXPECT_EQ(cells(screen, r, 1, 80), std::string(80, ' ')) << "row " << r;

  t.type("RN");
  t.keys({"Enter"});
  ASSERT_TRUE(waitForCells(t, 6, 3, " Anzahl der Seiten? ")) << joined(t.screen());
  t.type("1");
  t.keys({"Enter"});
  ASSERT_EQ(pane.ended(15s), 0) << joined(t.screen());
  EXPECT_EQ(side.read("printer.bin"), "\r\n" + printedCopies("abc", 1));
  EXPECT_EQ(ScreenDump::load(t.dumpPath()).trimmedRow(1), kFarewell);
  EXPECT_EQ(pane.query("#{cursor_flag},#{cursor_x},#{cursor_y}"), "1,0,25") << "below the screen of 25 rows";
  pane.release();
  EXPECT_EQ(t.waitExit(10s), 0);
  EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
}

}  // namespace
}  // namespace qx::testing
