// The interactive route of the built program in a real terminal: catalogue, questions, printing and every way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/route_checks.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

const std::string kFarewell = "Bis zum nächsten Mal ...";
// The backdrop is dark grey full blocks, which the terminal gets as blanks on dark grey: a row of it shows
// that one colour in every cell, as a hex digit each.
const std::string kBackdrop(80, '8');
std::string solidColours(const Tmux& t, int row) {
  const PtyScreen cells = t.cellScreen();
  std::string out;
  for (int c = 1; c <= 80; ++c) {
    const int colour = cells.solidColour(row, c);
    out += colour < 0 ? '?' : "0123456789abcdef"[colour];
  }
  return out;
}

// Drive C: is a fresh folder, and the program runs in its subfolder C:\DRUCK, so the path line is known.
struct RouteFolder {
  TempDir root, side;
  std::string folder = root.file("Druck");

  RouteFolder() { std::filesystem::create_directory(folder); }
  Env env(const std::string& printer) const { return {{"QX_DRIVE_C", root.path()}, {"QX_LPT1", "file:" + printer}}; }
  std::unique_ptr<Tmux> start() const {
    return std::make_unique<Tmux>(folder, env(side.file("printer.bin")), qxCommand());
  }
  void put(const std::string& name, const std::string& bytes, const std::string& day) const {
    root.write("Druck/" + name, bytes);
    setDate(root.file("Druck/" + name), day);
  }
  bool has(const std::string& name) const { return root.exists("Druck/" + name); }
  std::string printed() const { return side.read("printer.bin").value_or(""); }
};

// The catalogue has been drawn and the first question waits; the second question waits.
bool asked(const Tmux& t) { return waitForCells(t, 4, 3, " Dateiname ? "); }
bool askedPages(const Tmux& t) { return waitForCells(t, 6, 3, " Anzahl der Seiten? "); }

TEST(InteractiveRoute, PrintsTheFileChosenFromTheCatalogue) {
  RouteFolder f;
  // Listed by name, shown by date: oldest first, four to a row.
  f.put("ALPHA.PRN", "alpha", "2025-11-15");
  f.put("BRAVO.PRN", "bravo", "2026-02-02");
  f.put("CHARLIE.PRN", "charlie", "2026-02-20");
  f.put("DELTA.PRN", std::string(450, 'd') + std::string("\r\n\x1a\0end", 7), "2026-01-07");
  f.put("ECHO.PRN", "echo", "2025-03-01");
  f.put("NOTE.TXT", "not a print file", "2026-03-01");
  const std::string delta = *f.root.read("Druck/DELTA.PRN");
  auto t = f.start();
  ASSERT_TRUE(asked(*t)) << joined(t->screen());

  const auto screen = t->screen();
  EXPECT_EQ(cells(screen, 11, 7, 27), "Dateien auf C:\\DRUCK\\*.PRN ");
  struct Place {
    int row, column;
    std::string field;
  };
  for (const Place& p : {Place{13, 7, "ECHO    .PRN"}, Place{13, 24, "ALPHA   .PRN"}, Place{13, 41, "DELTA   .PRN"},
                         Place{13, 58, "BRAVO   .PRN"}, Place{14, 7, "CHARLIE .PRN"}, Place{14, 24, "            "}})
    EXPECT_EQ(cells(screen, p.row, p.column, 12), p.field) << p.row << "," << p.column;
  EXPECT_EQ(joined(screen).find("NOTE"), std::string::npos);
  EXPECT_EQ(cells(screen, 24, 28, 24), "Abbrechen mit E - Return");

  t->type("delta.prn");
  t->keys({"Enter"});
  ASSERT_TRUE(askedPages(*t)) << joined(t->screen());
  EXPECT_EQ(cells(t->screen(), 24, 28, 24), "Abbrechen mit 0 - Return");
  t->type("2");
  t->keys({"Enter"});

  EXPECT_EQ(t->waitExit(15s), 0);
  EXPECT_EQ(f.printed(), "\r\n" + printedCopies(delta, 2));
  const ScreenDump dump = ScreenDump::load(t->dumpPath());
  ASSERT_TRUE(dump.ok);
  EXPECT_EQ(dump.trimmedRow(1), kFarewell);
  EXPECT_EQ(dump.attribute(1, 1), 0x07);
  for (int r = 2; r <= 25; ++r) EXPECT_EQ(dump.trimmedRow(r), "") << r;
  EXPECT_FALSE(f.has("qx.dat")) << "the listing file is deleted";
  EXPECT_EQ(f.root.read("Druck/DELTA.PRN"), delta);
}

TEST(InteractiveRoute, ARejectedPageEntryIsCorrectedTwoRowsBelowAndAskedAgain) {
  RouteFolder f;
  f.put("A.PRN", "abc", "2026-01-01");
  auto t = f.start();
  ASSERT_TRUE(asked(*t)) << joined(t->screen());
  t->type("A.PRN");
  t->keys({"Enter"});
  ASSERT_TRUE(askedPages(*t)) << joined(t->screen());
  t->type("abc");
  t->keys({"Enter"});

  ASSERT_TRUE(waitForCells(*t, 9, 1, " Anzahl der Seiten? ")) << joined(t->screen());
  const auto screen = t->screen();
  EXPECT_EQ(cells(screen, 6, 3, 23), " Anzahl der Seiten? abc");
  EXPECT_EQ(solidColours(*t, 7), kBackdrop) << "the row below the entry stays as it was";
  EXPECT_EQ(cells(screen, 8, 1, 27), "Korrigieren Sie die Eingabe");

  t->type("1");
  t->keys({"Enter"});
  EXPECT_EQ(t->waitExit(15s), 0);
  EXPECT_EQ(f.printed(), "\r\n" + printedCopies("abc", 1));
  EXPECT_EQ(ScreenDump::load(t->dumpPath()).trimmedRow(1), kFarewell);
}

// Each of these answers leads to a fresh listing: a file put in the folder meanwhile is shown, and no message.
TEST(InteractiveRoute, AnswersThatLeadToAFreshListing) {
  struct Case {
    const char* what;
    std::string name, pages;  // pages empty: the first answer already leads back
  };
  for (const Case& c : {Case{"a name that cannot be opened", "GIBTSNICHT.PRN", ""}, Case{"an empty name", "", ""},
                        Case{"a page count between 0 and 1", "A.PRN", "0.5"},
                        Case{"a negative page count", "A.PRN", "-1"}}) {
    RouteFolder f;
    f.put("A.PRN", "abc", "2026-01-01");
    auto t = f.start();
    ASSERT_TRUE(asked(*t)) << c.what << "\n" << joined(t->screen());
    f.put("NEU.PRN", "new", "2026-01-02");
    t->type(c.name);
    t->keys({"Enter"});
    if (!c.pages.empty()) {
      ASSERT_TRUE(askedPages(*t)) << c.what << "\n" << joined(t->screen());
      t->type(c.pages);
      t->keys({"Enter"});
    }

    EXPECT_TRUE(waitForCells(*t, 13, 24, "NEU     .PRN")) << c.what << "\n" << joined(t->screen());
    const auto screen = t->screen();
    EXPECT_EQ(cells(screen, 4, 3, 76), " Dateiname ? " + std::string(63, ' ')) << c.what;
    EXPECT_EQ(solidColours(*t, 6), kBackdrop) << c.what << ": the whole screen is drawn again";
    EXPECT_EQ(joined(screen).find("Korrigieren"), std::string::npos) << c.what;
    t->type("e");
    t->keys({"Enter"});
    EXPECT_EQ(t->waitExit(15s), 0) << c.what;
    EXPECT_EQ(f.printed(), "\r\n") << c.what << ": the printer test is not repeated";
    EXPECT_FALSE(f.has("qx.dat")) << c.what;
  }
}

// The ways the user ends the program from the questions: the screen is cleared to light grey on black.
TEST(InteractiveRoute, AnswersThatEndTheProgram) {
  struct Case {
    std::string name, pages;  // pages empty: no second question
    bool asksPages;
  };
  for (const Case& c : {Case{"e", "", false}, Case{"E", "", false}, Case{"A.PRN", "0", true},
                        Case{"A.PRN", "", true}}) {
    const std::string what = "name '" + c.name + "', pages '" + c.pages + "'";
    RouteFolder f;
    f.put("A.PRN", "abc", "2026-01-01");
    auto t = f.start();
    ASSERT_TRUE(asked(*t)) << what << "\n" << joined(t->screen());
    t->type(c.name);
    t->keys({"Enter"});
    if (c.asksPages) {
      ASSERT_TRUE(askedPages(*t)) << what << "\n" << joined(t->screen());
      if (!c.pages.empty()) t->type(c.pages);
      t->keys({"Enter"});
    }

    EXPECT_EQ(t->waitExit(15s), 0) << what;
    const ScreenDump dump = ScreenDump::load(t->dumpPath());
    ASSERT_TRUE(dump.ok) << what;
    for (int r = 1; r <= 25; ++r) {
      EXPECT_EQ(dump.trimmedRow(r), "") << what << ", row " << r;
      for (int col = 1; col <= 80; ++col) EXPECT_EQ(dump.attribute(r, col), 0x07) << what << ", " << r << "," << col;
    }
    EXPECT_EQ(f.printed(), "\r\n") << what;
    EXPECT_FALSE(f.has("qx.dat")) << what;
    EXPECT_EQ(f.root.read("Druck/A.PRN"), "abc") << what;
  }
}

TEST(InteractiveRoute, CtrlCAtAQuestionWritesBreakWhereTheCursorMarkStood) {
  struct Case {
    const char* what;
    bool atPages;
    std::string typed;
    std::vector<std::string> keys;
    int row;
    std::string shown;  // from column 3
  };
  // At the name question the cursor mark is first moved back onto the "B".
  for (const Case& c : {Case{"name question", false, "AB", {"Left"}, 4, " Dateiname ? A*Break*"},
                        Case{"page question", true, "12", {}, 6, " Anzahl der Seiten? 12*Break*"}}) {
    RouteFolder f;
    f.put("A.PRN", "abc", "2026-01-01");
    auto t = f.start();
    ASSERT_TRUE(asked(*t)) << c.what << "\n" << joined(t->screen());
    if (c.atPages) {
      t->type("A.PRN");
      t->keys({"Enter"});
      ASSERT_TRUE(askedPages(*t)) << c.what << "\n" << joined(t->screen());
    }
    t->type(c.typed);
    if (!c.keys.empty()) t->keys(c.keys);
    t->keys({"C-c"});

    EXPECT_EQ(t->waitExit(15s), 0) << c.what;
    const ScreenDump dump = ScreenDump::load(t->dumpPath());
    ASSERT_TRUE(dump.ok) << c.what;
    const int length = static_cast<int>(c.shown.size());
    EXPECT_EQ(cells(dump.row(c.row), 3, length + 1), c.shown + " ") << c.what;
    EXPECT_EQ(cells(dump.row(11), 7, 27), "Dateien auf C:\\DRUCK\\*.PRN ") << c.what << ": the screen is kept";
    EXPECT_EQ(f.printed(), "\r\n") << c.what;
    EXPECT_FALSE(f.has("qx.dat")) << c.what;
  }
}

// Ctrl+T puts the function-key legend on row 25; the next screen's frame must not trip over it.
TEST(InteractiveRoute, TheFunctionKeyLegendDoesNotBreakTheNextScreen) {
  RouteFolder f;
  f.put("A.PRN", "abc", "2026-01-01");
  auto t = f.start();
  ASSERT_TRUE(asked(*t)) << joined(t->screen());
  t->keys({"C-t"});
  ASSERT_TRUE(waitForCells(*t, 25, 1, "1       2       3")) << joined(t->screen());
  f.put("NEU.PRN", "new", "2026-01-02");
  t->keys({"Enter"});
  ASSERT_TRUE(waitForCells(*t, 13, 24, "NEU     .PRN")) << "a fresh catalogue\n" << joined(t->screen());
  EXPECT_EQ(cells(t->screen(), 25, 31, 32), "Version 1.0    vom    24.08.1994");

  t->type("A.PRN");
  t->keys({"Enter"});
  ASSERT_TRUE(askedPages(*t)) << joined(t->screen());
  t->keys({"C-t"});
  ASSERT_TRUE(waitForCells(*t, 25, 73, "10")) << joined(t->screen());
  t->type("1");
  t->keys({"Enter"});

  EXPECT_EQ(t->waitExit(15s), 0);
  EXPECT_EQ(f.printed(), "\r\n" + printedCopies("abc", 1));
  const ScreenDump dump = ScreenDump::load(t->dumpPath());
  EXPECT_EQ(dump.trimmedRow(1), kFarewell);
  EXPECT_EQ(dump.trimmedRow(25), "");
}

// A printer behind a FIFO that reads freely up to `holdAt` bytes, takes nothing more until it is resumed, and then
// reads slowly (4 KiB every 10 ms) until the writer closes. Every wait is bounded.
class HeldFifoPrinter {
 public:
  HeldFifoPrinter(std::string path, std::size_t holdAt) : path_(std::move(path)), holdAt_(holdAt) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open the FIFO");
    thread_ = std::thread([this] { run(); });
  }
  ~HeldFifoPrinter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool waitHeld(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count_ < holdAt_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return count_ >= holdAt_;
  }
  void resume() { resumed_ = true; }
  std::string received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void run() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    char buffer[65536];
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      const bool holding = count_ >= holdAt_;
      if (holding && !resumed_) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const std::size_t want = holding ? 4096 : std::min(sizeof buffer, holdAt_ - count_);
      const ssize_t n = ::read(fd_, buffer, want);
      if (n == 0) return;  // the writer has closed (poll does not wake before a writer came)
      if (n < 0) continue;
      received_.append(buffer, static_cast<std::size_t>(n));
      count_ += static_cast<std::size_t>(n);
      if (holding) std::this_thread::sleep_for(10ms);
    }
  }

  std::string path_;
  std::size_t holdAt_;
  int fd_ = -1;
  std::atomic<std::size_t> count_{0};
  std::atomic<bool> resumed_{false}, stop_{false};
  std::string received_;
  std::thread thread_;
};

TEST(InteractiveRoute, EscapeDuringTheSecondCopyReportsOnePagePrinted) {
  RouteFolder f;
  std::string data(2 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 251) % 256);
  f.put("BIG.PRN", data, "2026-01-01");
  const std::string copy = printedCopies(data, 1);
  // Held in the middle of the second copy: the program waits in a write when Escape arrives.
  HeldFifoPrinter printer(f.side.file("printer.fifo"), 2 + copy.size() + copy.size() / 2);
  Tmux t(f.folder, f.env(f.side.file("printer.fifo")), qxCommand());
  ASSERT_TRUE(asked(t)) << joined(t.screen());
  t.type("BIG.PRN");
  t.keys({"Enter"});
  ASSERT_TRUE(askedPages(t)) << joined(t.screen());
  t.type("3");
  t.keys({"Enter"});

  ASSERT_TRUE(printer.waitHeld(20s));
  EXPECT_TRUE(t.waitFor(" Seite  2  von  3 ", 2s)) << joined(t.screen());
  t.keys({"Escape"});
  std::this_thread::sleep_for(250ms);  // past the wait that tells a lone Escape from a key sequence
  printer.resume();

  EXPECT_EQ(t.waitExit(20s), 0);
  const ScreenDump dump = ScreenDump::load(t.dumpPath());
  EXPECT_EQ(dump.trimmedRow(1), "Abgebrochen !  1  Seite(n) gedruckt !");
  EXPECT_EQ(dump.attribute(1, 1), 0x07);
  const std::string got = printer.received();
  EXPECT_GT(got.size(), 2 + copy.size() + copy.size() / 2);
  EXPECT_LT(got.size(), 2 + 2 * copy.size()) << "the second copy was cut short";
  EXPECT_EQ((got.size() - 2) % 200, 0u) << "whole blocks only";
  EXPECT_TRUE(got == ("\r\n" + copy + copy).substr(0, got.size())) << "the bytes are the file's, in order";
  EXPECT_FALSE(f.has("qx.dat"));
}

}  // namespace
}  // namespace qx::testing
