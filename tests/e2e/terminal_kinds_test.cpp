// Terminals other than a UTF-8 xterm, each in tmux with its TERM and locale: the raw bytes the pane receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "support/e2e.h"
#include "support/route_checks.h"
#include "support/tmux_pane.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

const std::string kFarewellUtf8 = "Bis zum n\xc3\xa4" "chsten Mal ...";
const std::string kBlock = "\xe2\x96\x88";
const std::string kDoubleLine = "\xe2\x95\x90";

// The parameter lists of every SGR sequence sent.
std::vector<std::string> sgrParameters(const std::string& bytes) {
  std::vector<std::string> found;
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 2)) {
    std::size_t end = at + 2;
    while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) ++end;
    if (end < bytes.size() && bytes[end] == 'm') found.push_back(bytes.substr(at + 2, end - at - 2));
  }
  return found;
}

bool has(const std::string& bytes, const std::string& part) { return bytes.find(part) != std::string::npos; }

// A Latin-1 German locale of its own, built once for the test run (the machine's list of locales may lack it).
const std::string& latin1Locales() {
  static TempDir dir;
  static const bool built =
      std::system(("localedef -i de_DE -f ISO-8859-1 '" + dir.file("de_DE.ISO-8859-1") + "' >/dev/null 2>&1").c_str()) == 0;
  static const std::string none;
  return built ? dir.path() : none;
}

// One run of the program in a pane of its own, with a file to print and a file for the printer.
struct PaneRun {
  TempDir folder, side;
  std::unique_ptr<Pane> pane;

  PaneRun(Env env, const std::string& prefix) {
    folder.write("A.PRN", "abc");
    env["QX_LPT1"] = "file:" + side.file("printer.bin");
    pane = std::make_unique<Pane>(folder.path(), env, 26, 80, prefix + qxCommand());
  }
  bool printedOneCopy() const { return side.read("printer.bin") == "\r\n" + printedCopies("abc", 1); }
};

struct Kind {
  const char* what;
  Env env;
  std::string prefix;  // before the program's command: "env -u TERM " to have none at all
  // What the question's screen shows (cells) and what was sent in all (raw bytes, the farewell at the end).
  std::function<void(const PtyScreen& question, const std::string& sent)> check;
};

void expectBoxInAscii(const PtyScreen& q) {
  EXPECT_EQ(q.at(10, 5).ch, U'+');
  EXPECT_EQ(q.at(10, 6).ch, U'-');
  EXPECT_EQ(q.at(11, 5).ch, U'|');
}

TEST(TerminalKinds, GlyphsColoursAndBlocksFollowTheTerminalAndTheLocale) {
  const std::vector<Kind> kinds = {
      {"UTF-8 xterm, 16 colours", {{"TERM", "xterm-256color"}}, "",
       [](const PtyScreen& q, const std::string& sent) {
         EXPECT_TRUE(has(sent, kDoubleLine));
         EXPECT_TRUE(has(sent, kFarewellUtf8));
         EXPECT_FALSE(has(sent, kBlock)) << "the dark grey blocks go as blanks on bright black";
         EXPECT_TRUE(has(sent, ";100m") || has(sent, "[100m"));
         for (int c = 1; c <= 80; ++c) EXPECT_EQ(q.solidColour(2, c), 8) << c;
       }},
      {"UTF-8 xterm, truecolor", {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, "",
       [](const PtyScreen& q, const std::string& sent) {
         EXPECT_FALSE(has(sent, kBlock));
         EXPECT_TRUE(has(sent, "48;2;85;85;85"));
         EXPECT_EQ(q.solidColour(2, 1), 8);
       }},
      {"a console without bright backgrounds", {{"TERM", "linux"}}, "",
       [](const PtyScreen& q, const std::string& sent) {
         EXPECT_TRUE(has(sent, kBlock)) << "bright black cannot be a background here";
         for (const std::string& p : sgrParameters(sent)) EXPECT_EQ(p.find(";10"), std::string::npos) << p;
         EXPECT_EQ(q.at(2, 1).ch, U'\u2588');
       }},
      {"ASCII (the C locale)", {{"TERM", "xterm"}, {"LANG", "C"}}, "",
       [](const PtyScreen& q, const std::string& sent) {
         EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
         EXPECT_TRUE(has(sent, "Bis zum n?chsten Mal ..."));
         expectBoxInAscii(q);
       }},
      {"Latin-1", {{"TERM", "xterm"}, {"LANG", "de_DE.ISO-8859-1"}, {"LOCPATH", latin1Locales()}}, "",
       [](const PtyScreen& q, const std::string& sent) {
         EXPECT_TRUE(has(sent, "Bis zum n\xe4" "chsten Mal ..."));
         EXPECT_FALSE(has(sent, kFarewellUtf8));
         EXPECT_FALSE(has(sent, "\xe2\x95")) << "no UTF-8 box lines";
         EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](char c) {
           return static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(c) < 0xa0;
         }));
         expectBoxInAscii(q);
       }},
      {"NO_COLOR", {{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}, "",
       [](const PtyScreen& q, const std::string& sent) {
         const auto sgr = sgrParameters(sent);
         for (const std::string& p : sgr) EXPECT_TRUE(p == "0" || p == "0;7" || p == "0;5" || p == "0;5;7" || p.empty()) << p;
         EXPECT_NE(std::find(sgr.begin(), sgr.end(), "0;7"), sgr.end());
         EXPECT_TRUE(has(sent, kBlock)) << "the shapes still show";
         EXPECT_TRUE(q.at(4, 3).reverse) << "the question in reverse video";
         EXPECT_FALSE(q.at(2, 1).reverse);
         EXPECT_EQ(q.at(2, 1).ch, U'\u2588');
       }},
  };
  ASSERT_FALSE(latin1Locales().empty()) << "localedef could not build de_DE.ISO-8859-1 (package locales)";
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    const PaneRun run(k.env, k.prefix);
    const Pane& pane = *run.pane;
    const Tmux& t = pane.tmux();
    ASSERT_TRUE(waitForCells(t, 4, 3, " Dateiname ? ")) << joined(t.screen());
    const PtyScreen question = t.cellScreen();
    t.type("A.PRN");
    t.keys({"Enter"});
    ASSERT_TRUE(waitForCells(t, 6, 3, " Anzahl der Seiten? ")) << joined(t.screen());
    t.type("1");
    t.keys({"Enter"});
    ASSERT_EQ(pane.ended(15s), 0) << joined(t.screen());
    EXPECT_TRUE(run.printedOneCopy());
    k.check(question, pane.output());
  }
}

// TERM dumb, empty or unset: nothing can be placed, so the run is the one without a terminal: no control
// sequences, keys as lines from the terminal in its own modes, the final screen as text.
TEST(TerminalKinds, ATerminalThatCannotPlaceTheCursorGetsTheFinalScreenAsText) {
  const struct {
    const char* what;
    Env env;
    std::string prefix;
  } cases[] = {
      {"TERM=dumb", {{"TERM", "dumb"}}, ""},
      {"TERM empty", {{"TERM", ""}}, ""},
      {"TERM unset", {}, "env -u TERM "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PaneRun run(c.env, c.prefix);
    const Pane& pane = *run.pane;
    const Tmux& t = pane.tmux();
    t.type("A.PRN");
    t.keys({"Enter"});
    t.type("1");
    t.keys({"Enter"});
    ASSERT_EQ(pane.ended(15s), 0) << joined(t.screen());
    EXPECT_TRUE(run.printedOneCopy());
    const std::string sent = pane.output();
    EXPECT_FALSE(has(sent, "\x1b")) << sent;
    EXPECT_TRUE(has(sent, kFarewellUtf8 + "\r\n")) << sent;
    pane.release();
    EXPECT_EQ(t.waitExit(10s), 0);
    EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
  }
}

}  // namespace
}  // namespace qx::testing
