// What a run may open and write, through the built programs: a drop folder's jobs reach that folder and the
// folders allowed besides it only, a drive's names stay on the drive, and a listing never writes through a link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/route_checks.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kFarewell = "Bis zum nächsten Mal ...";
const std::string kOutside = "outside the folders this run may open";

// Two folders side by side as two dropping accounts have them: kasse, the drop folder the run serves, and lager,
// another account's, with its salary file; kasse holds links into lager and one that stays at home.
struct TwoFolders {
  TempDir base, side;
  std::string kasse = base.file("kasse"), lager = base.file("lager");
  const std::string salary = "Gehalt: 4711 EUR\r\n";

  TwoFolders() {
    fs::create_directory(kasse);
    fs::create_directory(lager);
    base.write("lager/GEHALT.PRN", salary);
    base.write("kasse/OWN.PRN", "own job\r\n");
    fs::create_symlink("../lager/GEHALT.PRN", kasse + "/LINK.PRN");
    fs::create_symlink(lager + "/GEHALT.PRN", kasse + "/ABS.PRN");
    fs::create_symlink("../lager", kasse + "/SUB");
    fs::create_symlink("OWN.PRN", kasse + "/HOME.PRN");
  }
  void job(const std::string& name) const { base.write("kasse/qx.dat", name + "\r\n20\r\n1\r\n"); }
  Env env(const Env& extra = {}) const {
    Env env = {{"QX_LPT1", "file:" + side.file("printer.bin")}, {"QX_DROP_FOLDER", kasse},
               {"QX_SECRET_OF_THE_SERVICE", "Geheim123"}};
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }
  std::string printed() const { return side.read("printer.bin").value_or(""); }
};

TEST(Confinement, AJobNamingAFileOutsideItsDropFolderPrintsNothingAndSaysWhy) {
  for (const char* name : {"..\\LAGER\\GEHALT.PRN", "LINK.PRN", "ABS.PRN", "SUB\\GEHALT.PRN", "C:\\PROC\\SELF\\ENVIRON",
                           "C:\\ETC\\HOSTNAME", "C:\\DEV\\ZERO"}) {
    TwoFolders f;
    f.job(name);
    RunResult r = runQx(f.kasse, f.env());
    EXPECT_EQ(r.exitStatus, 1) << name;
    EXPECT_EQ(r.screen.trimmedRow(1).rfind(" Unbekannter Fehler Nr.  75 / ", 0), 0u) << name << r.screen.row(1);
    EXPECT_NE(r.err.find(std::string(name) + ": " + kOutside), std::string::npos) << name << r.err;
    // The printer test, and nothing of the file named.
    EXPECT_EQ(f.printed(), "\r\n") << name;
    EXPECT_EQ(*f.base.read("lager/GEHALT.PRN"), f.salary);
  }
}

TEST(Confinement, TheDropFolderAndTheFoldersAllowedBesidesItPrint) {
  struct Case {
    const char* name;
    bool allowLager;
    std::string expected;
  };
  const Case cases[] = {
      {"OWN.PRN", false, "own job\r\n"},
      {"HOME.PRN", false, "own job\r\n"},
      {"..\\LAGER\\GEHALT.PRN", true, TwoFolders().salary},
  };
  for (const Case& c : cases) {
    TwoFolders f;
    f.job(c.name);
    RunResult r = runQx(f.kasse, f.env(c.allowLager ? Env{{"QX_ALLOWED_FOLDERS", f.lager}} : Env{}));
    EXPECT_EQ(r.exitStatus, 0) << c.name << r.err;
    EXPECT_EQ(r.screen.trimmedRow(1), kFarewell) << c.name;
    EXPECT_EQ(f.printed(), "\r\n" + printedCopies(c.expected, 1)) << c.name;
  }
  // A folder that is not there is a setting that cannot be used, said before anything is drawn.
  TwoFolders f;
  f.job("OWN.PRN");
  RunResult r = runQx(f.kasse, f.env({{"QX_ALLOWED_FOLDERS", "/nowhere-at-all:" + f.lager}}));
  EXPECT_EQ(r.exitStatus, 64);
  EXPECT_EQ(r.err, "qx: QX_ALLOWED_FOLDERS: /nowhere-at-all is not an absolute path to a folder\n");
  EXPECT_EQ(f.printed(), "");
}

TEST(Confinement, WithoutADropFolderNamesStayOnTheirDrive) {
  TwoFolders f;
  // Drive C: is the folder itself: a link out of it is refused, a ".." above its root is a bad name.
  const Env drive = {{"QX_DRIVE_C", f.kasse}, {"QX_DROP_FOLDER", ""}};
  for (const char* name : {"LINK.PRN", "ABS.PRN"}) {
    f.job(name);
    RunResult r = runQx(f.kasse, f.env(drive));
    EXPECT_EQ(r.exitStatus, 1) << name;
    EXPECT_NE(r.err.find(std::string(name) + ": " + kOutside), std::string::npos) << r.err;
  }
  f.job("..\\LAGER\\GEHALT.PRN");
  RunResult r = runQx(f.kasse, f.env(drive));
  EXPECT_EQ(r.screen.trimmedRow(1).rfind(" Unbekannter Fehler Nr.  64 / ", 0), 0u) << r.screen.row(1);
  EXPECT_EQ(f.printed().find("Gehalt"), std::string::npos);
  // The host's root as drive C: (no setting) reaches the other folder, as the user running it could.
  f.job("..\\LAGER\\GEHALT.PRN");
  r = runQx(f.kasse, f.env({{"QX_DROP_FOLDER", ""}}));
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(f.printed().find("Gehalt"), std::string::npos);
}

TEST(Confinement, ANameTypedAtTheQuestionThatLeadsOutIsAFileThatCannotBeOpened) {
  TwoFolders f;
  Tmux t(f.kasse, f.env(), qxCommand());
  ASSERT_TRUE(waitForCells(t, 4, 3, " Dateiname ? ")) << joined(t.screen());
  t.type("LINK.PRN");
  t.keys({"Enter"});
  // A fresh listing and the question again, without the second question.
  ASSERT_TRUE(t.waitFor("Dateien auf")) << joined(t.screen());
  ASSERT_TRUE(waitForCells(t, 4, 3, " Dateiname ?             ")) << joined(t.screen());
  t.keys({"C-c"});
  EXPECT_EQ(t.waitExit(), 0);
  EXPECT_EQ(f.printed(), "\r\n");
}

// The listing's ">qx.dat" in a folder others write too: a link planted at qx.dat at any moment of the run, in
// particular between the look that finds no qx.dat and the open that makes it, never leads the listing into
// the file it points to.
TEST(Confinement, ALinkPlantedAsTheListingIsMadeNeverRedirectsIt) {
  TempDir folder;
  folder.write("victim", "another user's file\n");
  folder.write("A.PRN", "a");
  const std::string listing = folder.file("qx.dat");
  std::atomic<bool> stop{false};
  std::atomic<long> planted{0};
  // Plants and removes the link as fast as it can, with pauses that move on by a step each round, so that the
  // moments it is there, and those it is not, fall at every point of qxcmd's run in turn, however slow the run.
  std::thread planter([&] {
    for (unsigned round = 0; !stop.load(); ++round) {
      if (::symlink(folder.file("victim").c_str(), listing.c_str()) == 0) ++planted;
      std::this_thread::sleep_for(std::chrono::microseconds(round % 200));
      ::unlink(listing.c_str());
      std::this_thread::sleep_for(std::chrono::microseconds((round * 7) % 200));
    }
  });
  constexpr int kRuns = 300;
  int refused = 0, written = 0;
  for (int i = 0; i < kRuns; ++i) {
    ProgramRun run = runProgram({qxcmdBinary(), "/C", "dir *.prn >qx.dat"}, folder.path(), cleanEnvironment({}),
                                std::chrono::seconds(20));
    ASSERT_FALSE(run.timedOut);
    (run.exitStatus == 0 ? written : refused) += 1;
  }
  stop = true;
  planter.join();
  EXPECT_EQ(*folder.read("victim"), "another user's file\n");
  // The link was met by some runs (their listing refused) and missed by others.
  EXPECT_GT(planted.load(), 0);
  EXPECT_GT(refused, 0);
  EXPECT_GT(written, 0);
}

}  // namespace
}  // namespace qx::testing
