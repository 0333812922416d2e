// Both routes of the built program in working folders with host names that are no DOS names, and in very deep ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/route_checks.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kFarewell = "Bis zum nächsten Mal ...";

// The path line as the terminal shows it, from column 7 of row 11 up to the box's right border.
std::string pathLine(const std::vector<std::string>& screen) {
  std::string line = cells(screen, 11, 7, 68);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// A folder below a fresh one in /tmp (drive C: is the host's root, as for a user): long parts, blanks, several
// dots, mixed case. It holds a file with a long name, a plain one and a subfolder.
struct AccountsFolder {
  TempDir base, side;
  std::string folder = base.path() + "/Buchhaltung Dezember 2026/Ablage.v2.Alt";
  const std::string longName = "Rechnung Januar 2026.prn", reminder = "Mahnung.PRN", letter = "Alt/Brief.prn";

  AccountsFolder() {
    fs::create_directories(folder + "/Alt");
    put(reminder, "Mahnung: bitte zahlen\r\n", "2026-01-10");
    put(longName, std::string(300, 'R') + "\f", "2026-02-10");
    put(letter, "Brief", "2026-03-10");
  }
  void put(const std::string& name, const std::string& bytes, const std::string& day) const {
    base.write(relative(name), bytes);
    setDate(folder + "/" + name, day);
  }
  std::string relative(const std::string& name) const { return folder.substr(base.path().size() + 1) + "/" + name; }
  std::optional<std::string> read(const std::string& name) const { return base.read(relative(name)); }
  Env env() const { return {{"QX_LPT1", "file:" + side.file("printer.bin")}}; }
  std::string printed() const { return side.read("printer.bin").value_or(""); }
};

TEST(FolderNames, AJobFileInAFolderWithAHostNameIsReadPrintedAndDeleted) {
  AccountsFolder f;
  f.put("qx.dat", "mahnung.prn\r\n23\r\n2\r\n", "2026-03-11");
  RunResult r = runQx(f.folder, f.env());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.screen.trimmedRow(1), kFarewell);
  EXPECT_EQ(f.printed(), "\r\n" + printedCopies(*f.read(f.reminder), 2));
  EXPECT_FALSE(f.read("qx.dat"));
  EXPECT_FALSE(f.read("QX.DAT"));
}

// The catalogue shows the folder in its DOS form, and a listed name, a name in a subfolder and one that climbs
// through the folder's own short alias all print.
TEST(FolderNames, TheCatalogueInAFolderWithAHostNameShowsItAndPrintsNamesRelativeToIt) {
  struct Case {
    std::string typed, file;
  };
  for (const Case& c : {Case{"RECHNU~1.PRN", "Rechnung Januar 2026.prn"}, Case{"alt\\brief.prn", "Alt/Brief.prn"},
                        Case{"..\\ABLAGE~1.ALT\\Mahnung.prn", "Mahnung.PRN"}}) {
    AccountsFolder f;
    Tmux t(f.folder, f.env(), qxCommand());
    ASSERT_TRUE(waitForCells(t, 4, 3, " Dateiname ? ")) << c.typed << "\n" << joined(t.screen());
    const auto screen = t.screen();
    static const std::regex path(R"(Dateien auf C:\\TMP\\QXT[A-Z0-9]*~[0-9]+\\BUCHHA~1\\ABLAGE~1\.ALT\\\*\.PRN)");
    EXPECT_TRUE(std::regex_match(pathLine(screen), path)) << pathLine(screen);
    EXPECT_EQ(cells(screen, 13, 7, 12), "MAHNUNG .PRN") << c.typed;
    EXPECT_EQ(cells(screen, 13, 24, 12), "RECHNU~1.PRN") << c.typed;
    EXPECT_EQ(cells(screen, 13, 41, 12), std::string(12, ' ')) << c.typed << ": folders are not listed";

    t.type(c.typed);
    t.keys({"Enter"});
    ASSERT_TRUE(waitForCells(t, 6, 3, " Anzahl der Seiten? ")) << c.typed << "\n" << joined(t.screen());
    t.type("1");
    t.keys({"Enter"});
    EXPECT_EQ(t.waitExit(15s), 0) << c.typed;
    EXPECT_EQ(ScreenDump::load(t.dumpPath()).trimmedRow(1), kFarewell) << c.typed;
    EXPECT_EQ(f.printed(), "\r\n" + printedCopies(*f.read(c.file), 1)) << c.typed;
    EXPECT_FALSE(f.read("qx.dat")) << c.typed << ": the listing file is deleted";
  }
}

// A folder `depth` levels of `part` below a fresh one in /tmp, holding one print file.
struct DeepFolder {
  TempDir base, side;
  std::string folder = base.path();

  DeepFolder(int depth, const std::string& part) {
    for (int i = 0; i < depth; ++i) folder += "/" + part;
    fs::create_directories(folder);
    std::ofstream(folder + "/BERICHT.PRN", std::ios::binary) << "Bericht";
  }
  Env env() const { return {{"QX_LPT1", "file:" + side.file("printer.bin")}}; }
  std::string printed() const { return side.read("printer.bin").value_or(""); }
  std::optional<std::string> read(const std::string& name) const {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Only the DOS form of a path counts towards its limit: a host path far beyond it is no obstacle.
TEST(FolderNames, AHostPathOver129CharactersWithAShortDosFormWorksOnBothRoutes) {
  {
    DeepFolder d(5, "Verzeichnis mit langem Namen");
    ASSERT_GT(d.folder.size(), 129u);
    std::ofstream(d.folder + "/qx.dat", std::ios::binary) << "BERICHT.PRN\r\n7\r\n1\r\n";
    RunResult r = runQx(d.folder, d.env());
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.screen.trimmedRow(1), kFarewell);
    EXPECT_EQ(d.printed(), "\r\n" + printedCopies("Bericht", 1));
    EXPECT_FALSE(d.read("qx.dat"));
  }
  DeepFolder d(5, "Verzeichnis mit langem Namen");
  Tmux t(d.folder, d.env(), qxCommand());
  ASSERT_TRUE(waitForCells(t, 4, 3, " Dateiname ? ")) << joined(t.screen());
  // C:\TMP\QXT...~1 and five times \VERZEI~1 make 60 characters: the line keeps 46 of them.
  static const std::regex path(R"(Dateien auf C:\\TMP\\QXT[A-Z0-9]*~[0-9]+(\\VERZEI~1){3}\\VER \.\.\.\\\*\.PRN)");
  EXPECT_TRUE(std::regex_match(pathLine(t.screen()), path)) << pathLine(t.screen());
  EXPECT_EQ(cells(t.screen(), 13, 7, 12), "BERICHT .PRN");
  t.type("BERICHT.PRN");
  t.keys({"Enter"});
  ASSERT_TRUE(waitForCells(t, 6, 3, " Anzahl der Seiten? ")) << joined(t.screen());
  t.type("1");
  t.keys({"Enter"});
  EXPECT_EQ(t.waitExit(15s), 0);
  EXPECT_EQ(d.printed(), "\r\n" + printedCopies("Bericht", 1));
}

// A DOS form beyond 129 characters: the job file's name is too long, so it counts as missing, and the listing file
// cannot be named either. The user sees error 64 in the listing's section; the job file stays for a later start.
TEST(FolderNames, ADosFormOver129CharactersEndsWithError64InSection6) {
  for (bool withJob : {true, false}) {
    DeepFolder d(15, "Verzeichnis Nummer 7");
    const std::string job = "BERICHT.PRN\r\n7\r\n1\r\n";
    if (withJob) std::ofstream(d.folder + "/qx.dat", std::ios::binary) << job;
    RunResult r = runQx(d.folder, d.env());
    EXPECT_EQ(r.exitStatus, 1) << withJob;
    EXPECT_EQ(r.screen.trimmedRow(1), " Unbekannter Fehler Nr.  64 / 6") << withJob;
    EXPECT_EQ(d.printed(), "\r\n") << withJob << ": only the printer test";
    EXPECT_EQ(d.read("qx.dat"), withJob ? std::optional<std::string>(job) : std::nullopt) << withJob;
    EXPECT_EQ(d.read("BERICHT.PRN"), "Bericht") << withJob;
  }
}

}  // namespace
}  // namespace qx::testing
