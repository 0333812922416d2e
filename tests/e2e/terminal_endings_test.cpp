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

#include "platform/base/cp437.h"
#include "support/e2e.h"
#include "support/printer_peers.h"
#include "support/route_checks.h"
#include "support/tmux_pane.h"
#include "support/signal_process.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

// Where the glyph in the 1-based column starts in a UTF-8 row.
std::size_t byteOfGlyph(const std::string& utf8, int column) {
  int seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xc0) == 0x80) continue;
    if (++seen == column) return i;
  }
  return utf8.size();
}

int glyphs(const std::string& utf8) {
  int n = 0;
  for (unsigned char c : utf8) n += (c & 0xc0) != 0x80;
  return n;
}

// Row paneRow of the pane as the dump writes its row `row`: a blank in the colour of the dump's full block there is
// that block.
std::string asDumped(const PtyScreen& cells, int paneRow, const ScreenDump& dump, int row) {
  static const std::string kBlock = "█";
  std::string out;
  for (int c = 1; c <= std::min(cells.columns(), 80); ++c) {
    const bool block = cells.at(paneRow, c).ch == U' ' && cells.solidColour(paneRow, c) >= 0 &&
                       cells.solidColour(paneRow, c) == (dump.attribute(row, c) & 0x0F) &&
                       dump.row(row).compare(byteOfGlyph(dump.row(row), c), kBlock.size(), kBlock) == 0;
    if (block) {
      out += kBlock;
    } else {
      platform::cp437::appendUtf8(out, cells.at(paneRow, c).ch);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// What every ending must leave: the modes as they were, the cursor mark shown below the kept screen, the colours
// reset, and on the terminal exactly the screen of the dump. After an error screen the failure line follows the
// screen, which moves it up by a row: `diagnostic` is then a part of that line.
void expectTerminalHandedBack(const Pane& pane, const std::string& what, const std::string& diagnostic) {
  EXPECT_EQ(pane.query("#{cursor_flag}"), "1") << what << ": the cursor mark is shown";
  EXPECT_EQ(pane.query("#{cursor_x},#{cursor_y}"), "0,25") << what << ": the shell starts below the screen";
  const std::vector<std::string> shown = pane.tmux().screen();
  const PtyScreen cells = pane.tmux().cellScreen();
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
    EXPECT_EQ(asDumped(cells, r - moved, dump, r), dump.trimmedRow(r))
        << what << ": row " << r << " is still on the terminal";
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

// The folder, the printer and the environment an ending needs.
struct Stage {
  TempDir folder, side;
  std::optional<FifoPrinter> fifo;
  Env env = {{"QX_LPT1_TIMEOUT", "30"}};

  explicit Stage(const Ending& e) {
    folder.write("A.PRN", "abc");
    folder.write(kBig, std::string(1 << 20, 'x'));
    if (!e.job.empty()) folder.write("qx.dat", e.job);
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
  }
};

// Types the ending's keys and sends its signals, each once its text is on the terminal.
void play(const Pane& pane, const Ending& e) {
  for (const Step& s : e.steps) {
    ASSERT_TRUE(pane.tmux().waitFor(s.waitFor, 10s)) << joined(pane.tmux().screen());
    // A FIFO holds 64 KiB: near there the program waits in a write that the printer never takes.
    if (s.stalled) {
      ASSERT_TRUE(waitUntil([&] { return shownPosition(pane.tmux()) > 60000; }, 8s)) << joined(pane.tmux().screen());
    }
    if (!s.keys.empty()) pane.tmux().keys(s.keys);
    if (s.signal != 0) {
      ASSERT_TRUE(signalProcess(pane.tmux().pid(), s.signal));
    }
  }
}

// One ending from start to the terminal handed back; a failed step ends only this case.
void runEnding(const Ending& e) {
  Stage stage(e);
  Pane pane(stage.folder.path(), stage.env);
  play(pane, e);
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
  EXPECT_EQ(pane.query("#{cursor_flag},#{cursor_x},#{cursor_y}"), "1,0,0") << "nothing is left on the screen";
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

namespace qx::testing {
namespace {

// On a terminal of 24 or 25 rows the shell goes on right below the last text, so that the message stays in
// sight, with the line for standard error after it; a taller terminal has room below the screen.
TEST(TerminalEndings, TheLastMessageStaysInSightAboveTheShell) {
  const std::vector<Ending> endings = {
      {"farewell", "A.PRN\r\n3\r\n2\r\n", Printer::File, {}, 0, 1, 1, kFarewell},
      {"cancel by Escape", kBigJob, Printer::SlowCommand, {{"Drucke Byte", {"Escape"}, 0}}, 0, 1, 1, "Abgebrochen !"},
      {"the printer message", "", Printer::Missing, {}, 2, 1, 1, "Druckerfehler !"},
      {"the unknown-error screen", "GONE.PRN\r\n100\r\n1\r\n", Printer::File, {}, 1, 1, 1, " Unbekannter Fehler Nr."},
  };
  for (int rows : {24, 25, 30}) {
    for (const Ending& e : endings) {
      SCOPED_TRACE(std::string(e.what) + " on " + std::to_string(rows) + " rows");
      Stage stage(e);
      Pane pane(stage.folder.path(), stage.env, rows, 80, "", "printf 'PROMPT> '");
      play(pane, e);
      ASSERT_EQ(pane.ended(20s), e.status) << joined(pane.tmux().screen());
      const std::vector<std::string> shown = pane.tmux().screen();
      const PtyScreen cells = pane.tmux().cellScreen();
      const ScreenDump dump = ScreenDump::load(pane.tmux().dumpPath());
      ASSERT_TRUE(dump.ok);
      ASSERT_EQ(shown.size(), static_cast<std::size_t>(rows));
      int last = 0;  // the final screen's last row with text
      for (int r = 1; r <= 25; ++r) {
        if (!dump.trimmedRow(r).empty()) last = r;
      }
      ASSERT_GE(last, e.row);
      EXPECT_EQ(qx::testing::cells(shown, e.row, e.column, glyphs(e.shown)), e.shown) << joined(shown);
      for (int r = 1; r <= last; ++r) EXPECT_EQ(asDumped(cells, r, dump, r), dump.trimmedRow(r)) << "row " << r;
      // The row after the text (or the text cursor's, when lower), below a taller terminal's screen: there come
      // the lines for standard error, if any, and then the prompt.
      std::size_t next = rows > 25 ? 25 : static_cast<std::size_t>(std::max(last, dump.cursorRow - 1));
      while (next < shown.size() && shown[next].rfind("qx: ", 0) == 0) ++next;
      ASSERT_LT(next, shown.size()) << joined(shown);
      EXPECT_EQ(shown[next].rfind("PROMPT>", 0), 0u) << "row " << next + 1 << "\n" << joined(shown);
    }
  }
}

}  // namespace
}  // namespace qx::testing
