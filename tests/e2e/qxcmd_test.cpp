// The built qxcmd in real folders: its listings read back with the program's own item reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "io/files.h"
#include "platform/files/posix_host_files.h"
#include "support/e2e.h"
#include "support/fakes.h"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using QxcmdRun = ProgramRun;

// Runs qxcmd with these arguments in folder, with a clean environment plus env, stdin from stdinBytes.
QxcmdRun runQxcmd(const std::string& folder, const std::vector<std::string>& arguments, const Env& env,
                  const std::string& stdinBytes = "") {
  // Each argument stays a separate argv entry behind the program's path, so a test can pass a
  // whole command line as one argument or spread it over several words.
  std::vector<std::string> argv = {qxcmdBinary()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv, folder, cleanEnvironment(env), std::chrono::seconds(30), stdinBytes);
}

// The ASSERT leaves just this helper when utime fails; the calling test goes on with the failure
// recorded.
void setModified(const std::string& path, std::time_t when) {
  utimbuf times{when, when};
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

// 1994-08-24 10:30 UTC and 2000-03-07 13:45 UTC.
constexpr std::time_t kAug24_1994 = 777724200;
// A one-digit day, so the listing has to pad it with a blank; the August date could not show that.
constexpr std::time_t kMar7_2000 = 952436700;

// The catalogue's date key: columns 23 to 30 as dd.mm.yy, a blank first character repaired, read as yymmdd.
long dateKey(const std::string& item) {
  // Worked through: " 7.03.00" becomes "07.03.00", its parts join to "000307" and the key is 307,
  // while "24.08.94" gives 940824. An item of 22 characters or fewer has no date and gives 0.
  std::string date = item.size() > 22 ? item.substr(22, 8) : "";
  if (!date.empty() && date[0] == ' ') date = "0" + date.substr(1);
  // substr throws when its start lies past the end, so a date cut short yields an empty part here
  // instead.
  auto part = [&date](std::size_t from) { return from < date.size() ? date.substr(from, 2) : std::string(); };
  std::string key = part(6) + part(3) + part(0);
  // stol reads base ten, so leading zeros just drop out; a key that does not start with a number
  // makes it throw, which fails the test.
  return key.empty() ? 0 : std::stol(key);
}

// A drive C: in a temporary folder, with the interpreter run in a folder below it.
class QxcmdTest : public ::testing::Test {
 protected:
  // The runs start one level below the root of C:, so the folder shown in listings and prompts is
  // C:\WORK.
  void SetUp() override {
    fs::create_directory(work());
    env_ = {{"QX_DRIVE_C", drive_.path()}};
  }

  std::string work() const { return drive_.file("work"); }
  std::string workFile(const std::string& name) const { return work() + "/" + name; }

  void put(const std::string& name, const std::string& bytes, std::time_t modified) {
    std::FILE* file = std::fopen(workFile(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    // The time is set after fclose, because the buffered bytes may reach the file only then and
    // would replace it with the current time.
    setModified(workFile(name), modified);
  }

  // env_ is read at each call, so a test may change it between two runs.
  QxcmdRun qxcmd(const std::vector<std::string>& arguments, const std::string& stdinBytes = "") {
    return runQxcmd(work(), arguments, env_, stdinBytes);
  }

  // Every item of a file as the program's reader gives them, the file named by a full DOS path.
  std::vector<std::string> items(const std::string& dosPath) {
    // The reader works in this process and gets its variables from the lambda, not from the real
    // environment. It maps C: to the same folder that env_ gives the runs, so both sides mean the
    // same files.
    std::string root = drive_.path();
    platform::PosixHostFiles host([root](const std::string& name) -> std::optional<std::string> {
      if (name == "QX_DRIVE_C") return root;
      return std::nullopt;
    });
    FakePrinterPort printer;
    io::Files files(host, printer);
    std::vector<std::string> result;
    files.openInput(dosPath, 1);
    while (!files.atEnd(1)) result.push_back(files.readTextItem(1));
    files.closeChannel(1);
    return result;
  }

  // Stands for the root of C:, so the host file work/qx.dat is C:\WORK\QX.DAT to the reader.
  TempDir drive_;
  Env env_;
};

// Three of the entries belong in the listing. The other three must stay out: a different
// extension, a name with a leading dot, and a folder whose name fits the pattern.
TEST_F(QxcmdTest, ListingHasTheColumnsTheCatalogueReads) {
  put("report.prn", "123456", kAug24_1994);
  put("a.prn", "", kMar7_2000);
  // Ten days after 24 August is 3 September, hence the key 940903 expected below.
  put("UPPER.PRN", std::string(1234, 'x'), kAug24_1994 + 86400 * 10);
  put("notes.txt", "not a print file", kAug24_1994);
  put(".hidden.prn", "hidden", kAug24_1994);
  fs::create_directory(workFile("folder.prn"));

  // The redirection stands inside the argument, so qxcmd itself has to carry it out; that is why
  // its standard output must be empty.
  QxcmdRun run = qxcmd({"/C dir *.prn >qx.dat"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, "");

  // The raw bytes are checked as well, since the items no longer show which separators stood
  // between them.
  std::string raw = drive_.read("work/qx.dat").value_or("");
  EXPECT_EQ(raw.find(','), std::string::npos) << "a comma would split a line into two items";
  for (std::size_t i = raw.find('\n'); i != std::string::npos; i = raw.find('\n', i + 1)) {
    // Keeps i - 1 from wrapping round when the file starts with a line feed.
    ASSERT_GT(i, 0u);
    EXPECT_EQ(raw[i - 1], '\r') << "line end at byte " << i;
  }

  std::vector<std::string> got = items("C:\\WORK\\QX.DAT");
  // Four header items, one for each matching file, and the count line. The same sum, 4 + files +
  // 1, returns in the later tests.
  ASSERT_EQ(got.size(), 4u + 3u + 1u) << raw;
  EXPECT_EQ(got[0], "");
  EXPECT_EQ(got[3], "");
  // substr(23) throws on a shorter item. The 23 characters before the folder name are left
  // uncompared.
  ASSERT_GE(got[2].size(), 23u);
  EXPECT_EQ(got[2].substr(23), "C:\\WORK");

  struct Expected {
    std::string nameField;
    std::string sizeColumns;  // columns 13 to 22
    long key;
    std::string time;
  };
  std::vector<Expected> expected = {
      {"A        PRN", "        0 ", 307, "  13:45"},
      {"REPORT   PRN", "        6 ", 940824, "  10:30"},
      {"UPPER    PRN", "     1234 ", 940903, "  10:30"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Files start at item 4, after the header. Counted from 0, a line holds the name at 0 to 11,
    // the size at 12 to 21, the date at 22 to 29 and the time from 30.
    const std::string& line = got[4 + i];
    SCOPED_TRACE(line);
    EXPECT_EQ(line.substr(0, 12), expected[i].nameField);
    EXPECT_EQ(line.substr(12, 10), expected[i].sizeColumns);
    EXPECT_EQ(dateKey(line), expected[i].key);
    EXPECT_EQ(line.substr(30), expected[i].time);
  }
  EXPECT_EQ(got[4].substr(22, 8), " 7.03.00");  // the day blank-padded
  // Item 7 is 4 header items plus 3 files. The rest of the line, with the free space, depends on
  // the machine.
  EXPECT_EQ(got[7].substr(0, 11), "3 Datei(en)");
}

TEST_F(QxcmdTest, NothingMatchingGivesOneItemAfterTheHeader) {
  put("report.prn", "x", kAug24_1994);
  QxcmdRun run = qxcmd({"/C", "dir", "*.xyz", ">qx.dat"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  std::vector<std::string> got = items("C:\\WORK\\QX.DAT");
  // The message replaces both the file lines and the count line, so 4 + 1 items remain, and
  // finding nothing still counts as success.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[2].substr(23), "C:\\WORK");
  EXPECT_EQ(got[4], "Keine Datei gefunden");
}

// The alias has to hold in both directions: qxcmd writes it into the listing, and the reader must
// find the same host folder and file by it.
TEST_F(QxcmdTest, LongHostNamesAreListedUnderAliasesThatOpenTheHostFile) {
  fs::path folder = fs::path(work()) / "Buchhaltung Dezember 2026";
  fs::create_directory(folder);
  std::FILE* file = std::fopen((folder / "Rechnung Januar.final.prn").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("Inhalt der Rechnung\r\n", file);
  std::fclose(file);

  // Calls runQxcmd directly because the fixture's qxcmd() starts in work(), not in the long-named
  // folder.
  QxcmdRun run = runQxcmd(folder.string(), {"/C dir *.prn >qx.dat"}, env_);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  std::vector<std::string> got = items("C:\\WORK\\BUCHHA~1\\QX.DAT");
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[2].substr(23), "C:\\WORK\\BUCHHA~1");
  ASSERT_GE(got[4].size(), 12u);
  std::string nameField = got[4].substr(0, 12);
  EXPECT_EQ(nameField, "RECHNU~1 PRN");

  // The name the selection screen shows, with "." in place of the ninth character, opens the host file.
  std::string shown = nameField.substr(0, 8) + "." + nameField.substr(9, 3);
  // Blanks are dropped because the name field is padded: "A       .PRN" would become "A.PRN". Here
  // "RECHNU~1.PRN" has none to drop.
  std::string trimmed;
  for (char c : shown) {
    if (c != ' ') trimmed += c;
  }
  EXPECT_EQ(items("C:\\WORK\\BUCHHA~1\\" + trimmed), std::vector<std::string>{"Inhalt der Rechnung"});
}

// The listings are written beside the files they list, but end in .lst, so *.prn does not pick up
// those of earlier forms and each has 4 + 2 + 1 items.
TEST_F(QxcmdTest, CommandLineAsOneArgumentOrAsWordsListsTheSame) {
  put("b.prn", "bb", kAug24_1994);
  put("a.prn", "a", kMar7_2000);
  struct Form {
    std::vector<std::string> arguments;
    std::string listing;  // DOS name of the file it writes
  };
  std::vector<Form> forms = {
      {{"/C dir *.prn >one.lst"}, "ONE.LST"},
      {{"/C", "dir", "*.prn", ">two.lst"}, "TWO.LST"},
      {{"/c", "DIR", "*.PRN", ">", "Three.lst"}, "THREE.LST"},
      {{"/Cdir *.prn>four.lst"}, "FOUR.LST"},
  };
  std::vector<std::vector<std::string>> listings;
  for (const Form& form : forms) {
    SCOPED_TRACE(form.listing);
    QxcmdRun run = qxcmd(form.arguments);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    std::vector<std::string> got = items("C:\\WORK\\" + form.listing);
    ASSERT_EQ(got.size(), 7u);
    // "2 Datei(en)" is exactly 11 characters, so the count is still compared.
    got.back() = got.back().substr(0, 11);  // the free space may change between runs
    listings.push_back(got);
  }
  for (std::size_t i = 1; i < listings.size(); ++i) EXPECT_EQ(listings[i], listings[0]) << "form " << i;
  EXPECT_TRUE(drive_.exists("work/Three.lst")) << "a new file keeps the name as written";
}

TEST_F(QxcmdTest, RedirectionFindsAnExistingFileWithoutRegardToCase) {
  put("report.prn", "x", kAug24_1994);
  put("QX.DAT", "vorher\r\n", kAug24_1994);

  ASSERT_EQ(qxcmd({"/C dir *.prn >>qx.dat"}).exitStatus, 0);
  EXPECT_FALSE(drive_.exists("work/qx.dat"));
  // The old line with its line end is 8 bytes; the next two are the empty line that opens the
  // listing, so nothing was overwritten or put in between.
  std::string appended = drive_.read("work/QX.DAT").value_or("");
  EXPECT_EQ(appended.substr(0, 10), "vorher\r\n\r\n");
  // The old line, four header items, one file and the count line.
  EXPECT_EQ(items("C:\\WORK\\QX.DAT").size(), 1u + 4u + 1u + 1u);

  ASSERT_EQ(qxcmd({"/C dir >qx.dat"}).exitStatus, 0);
  EXPECT_FALSE(drive_.exists("work/qx.dat"));
  // Without a pattern dir lists both files in the folder, the output file among them.
  std::vector<std::string> replaced = items("C:\\WORK\\QX.DAT");
  ASSERT_EQ(replaced.size(), 4u + 2u + 1u);
  // The emptied file is already there, with nothing in it, when dir looks.
  EXPECT_EQ(replaced[4].substr(0, 22), "QX       DAT        0 ");
  EXPECT_EQ(replaced[5].substr(0, 12), "REPORT   PRN");

  // Appending to a file that does not exist creates it, with just the one listing inside.
  ASSERT_EQ(qxcmd({"/C dir *.prn >>neu.lst"}).exitStatus, 0);
  EXPECT_TRUE(drive_.exists("work/neu.lst"));
  EXPECT_EQ(items("C:\\WORK\\NEU.LST").size(), 4u + 1u + 1u);
}

TEST_F(QxcmdTest, RefusedCommandsAndNamesGiveAMessageAndNoListing) {
  put("report.prn", "x", kAug24_1994);
  // Each refused line is paired with the part of it that the message must quote, so the user can
  // see what was wrong.
  struct Case {
    std::string line;
    std::string inMessage;
  };
  std::vector<Case> cases = {
      {"/C foo *.prn", "foo"},
      {"/C dir a+b.prn", "a+b.prn"},
      {"/C dir Q:*.prn", "Q:*.prn"},
      {"/C dir nirgends\\*.prn", "nirgends"},
      {"/C dir *.prn >x+y.dat", "x+y.dat"},
      {"/C dir *.prn >", ">"},
      {"/C dir /W", "/W"},
      {"/C dir a.prn b.prn", "b.prn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    QxcmdRun run = qxcmd({c.line});
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.inMessage), std::string::npos) << run.err;
  }
  // Looked at once after all the cases: a target file left behind by one of them, even an empty
  // one, would show up here.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(work())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"report.prn"});
}

TEST_F(QxcmdTest, EmptyCommandLineReadsCommandsUntilExitOrEndOfInput) {
  put("report.prn", "x", kAug24_1994);
  // The three ways to give no command: no argument, /C alone and an empty argument. Between them
  // the inputs end by exit, by end of input and by exit with a status, and use both kinds of line
  // end. The unknown foo must not stop the lines after it.
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    int status;
  };
  std::vector<Case> cases = {
      {{}, "dir *.prn >i.lst\r\nfoo\nexit\ndir >nie.lst\n", 0},
      {{"/C"}, "dir *.prn >i.lst\n", 0},
      {{""}, "dir *.prn >i.lst\nexit 3\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Removed so that each case has to write the listing itself and cannot pass on the previous
    // one.
    fs::remove(workFile("i.lst"));
    QxcmdRun run = qxcmd(c.arguments, c.input);
    EXPECT_EQ(run.exitStatus, c.status) << run.err;
    EXPECT_NE(run.out.find("C:\\WORK>"), std::string::npos) << run.out;
    EXPECT_EQ(items("C:\\WORK\\I.LST").size(), 4u + 1u + 1u);
    EXPECT_FALSE(drive_.exists("work/nie.lst")) << "nothing runs after exit";
  }
  EXPECT_NE(qxcmd({}, "foo\n").err.find("foo"), std::string::npos);
}

TEST_F(QxcmdTest, DirOfAFolderListsItsFiles) {
  fs::create_directory(workFile("sub"));
  std::FILE* file = std::fopen(workFile("sub/inner.prn").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  // Shares the folder's base name, so a dir that took "sub" for a file pattern could list it.
  put("sub.txt", "a file beside the folder", kAug24_1994);

  // The folder is named plainly, in capitals with a closing backslash, and by its full path. The
  // output goes to the folder above, so it does not list itself.
  for (const char* line : {"/C dir sub >qx.dat", "/C dir SUB\\ >qx.dat", "/C dir C:\\WORK\\SUB >qx.dat"}) {
    SCOPED_TRACE(line);
    ASSERT_EQ(qxcmd({line}).exitStatus, 0);
    std::vector<std::string> got = items("C:\\WORK\\QX.DAT");
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[2].substr(23), "C:\\WORK\\SUB");
    EXPECT_EQ(got[4].substr(0, 12), "INNER    PRN");
  }
}

TEST_F(QxcmdTest, LocalTimeDecidesTheDate) {
  // A positive number in TZ means west of Greenwich: EST5 turns 21:30 into 16:30 the same day,
  // while JST-9 adds nine hours and reaches 06:30 on the 25th.
  put("late.prn", "x", 777763800);  // 1994-08-24 21:30 UTC
  for (const auto& [tz, date] : std::vector<std::pair<std::string, std::string>>{
           {"UTC", "24.08.94  21:30"}, {"EST5", "24.08.94  16:30"}, {"JST-9", "25.08.94  06:30"}}) {
    SCOPED_TRACE(tz);
    env_["TZ"] = tz;
    ASSERT_EQ(qxcmd({"/C dir *.prn >qx.dat"}).exitStatus, 0);
    std::vector<std::string> got = items("C:\\WORK\\QX.DAT");
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[4].substr(22), date);
  }
}

// The size has ten columns. Nine digits leave a blank, ten fill them, and eleven no longer fit, so
// the size is given in units of 1024 rounded up: 12345678901 / 1024 is a little over 12056327,
// shown as 12056328K.
TEST_F(QxcmdTest, LargeSizesKeepTheDateColumns) {
  struct Case {
    std::string name;
    std::uintmax_t size;
    std::string columns;  // 13 to 22
  };
  std::vector<Case> cases = {
      {"nine.prn", 123456789, "123456789 "},
      {"ten.prn", 1234567890, "1234567890"},
      {"eleven.prn", 12345678901, "12056328K "},
  };
  for (const Case& c : cases) {
    std::FILE* file = std::fopen(workFile(c.name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    std::error_code error;
    fs::resize_file(workFile(c.name), c.size, error);  // sparse: no real space taken
    if (error) GTEST_SKIP() << "the file system refuses a sparse file of " << c.size << " bytes";
    // Set after resize_file, since changing the size also changes the modification time.
    setModified(workFile(c.name), kAug24_1994);
  }
  ASSERT_EQ(qxcmd({"/C dir *.prn >qx.dat"}).exitStatus, 0);
  std::vector<std::string> got = items("C:\\WORK\\QX.DAT");
  ASSERT_EQ(got.size(), 4u + 3u + 1u);
  // For i = 0, 1, 2 the lookup takes cases 2, 0 and 1, which turns the table's order into the
  // listing's.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Listed by name: ELEVEN, NINE, TEN.
    const Case& c = cases[i == 0 ? 2 : i - 1];
    const std::string& line = got[4 + i];
    SCOPED_TRACE(line);
    EXPECT_EQ(line.substr(12, 10), c.columns);
    EXPECT_EQ(dateKey(line), 940824);
  }
}

TEST_F(QxcmdTest, ThousandsOfFilesAreAllListedInNameOrder) {
  constexpr int kFiles = 2000;
  // Created from the last name to the first, so an order taken from creation would not pass as
  // name order.
  for (int i = kFiles; i >= 1; --i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.prn", i);
    std::FILE* file = std::fopen(workFile(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  QxcmdRun run = qxcmd({"/C dir *.prn >qx.dat"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  std::vector<std::string> got = items("C:\\WORK\\QX.DAT");
  ASSERT_EQ(got.size(), 4u + kFiles + 1u);
  for (int i = 1; i <= kFiles; ++i) {
    char field[16];
    std::snprintf(field, sizeof field, "F%04d    PRN", i);
    // File 1 is item 4, right after the header, hence 3 + i.
    ASSERT_EQ(got[static_cast<std::size_t>(3 + i)].substr(0, 12), field);
  }
  EXPECT_EQ(got.back().substr(0, 14), "2000 Datei(en)");
}

// What a listing costs the host, as strace sees it: one status call for each file listed and none for the files
// the pattern leaves out (the zone file is read once, not for every date), and writes of many lines at a time, to a
// file and to standard output alike.
TEST_F(QxcmdTest, AListingMakesOneStatusCallPerFileAndFewWrites) {
  if (!haveProgram("strace")) GTEST_SKIP() << "no strace on this machine";
  constexpr int kFiles = 3000;
  // As many files miss the pattern as match it; the first letters f and g tell them apart in the
  // trace.
  for (int i = 1; i <= kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.prn", i);
    put(name, "x", kAug24_1994);
    std::snprintf(name, sizeof name, "g%04d.txt", i);
    put(name, "x", kAug24_1994);
  }
  // Quoted for /bin/sh, which runs the commands below, so a blank in the path does not split it.
  const std::string program = "'" + qxcmdBinary() + "'";
  struct Case {
    std::string what;
    std::string command;  // the listing, after strace's own options
  } cases[] = {
      {"into a file", program + " '/C dir *.prn >qx.dat'"},
      {"to standard output", program + " '/C dir *.prn' >listing.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string trace = drive_.file("trace.txt");
    // Without TZ, as on most hosts, the zone comes from its file: the case where each date could look at it.
    // (A sanitizer build's leak check cannot run under strace; the other checks still do.)
    QxcmdRun run = runProgram({"/bin/sh", "-c", "env -u TZ ASAN_OPTIONS=detect_leaks=0 strace -qq -f -o '" + trace +
                                                   "' -e trace=%%stat,write,pwrite64,writev " + c.command},
                              work(), cleanEnvironment(env_), std::chrono::seconds(60));
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string lines = drive_.read("trace.txt").value_or("");
    std::map<std::string, int> statusCalls;  // by file listed
    int zoneFile = 0, writes = 0, leftOut = 0;
    std::size_t at = 0;
    while (at < lines.size()) {
      std::size_t end = lines.find('\n', at);
      if (end == std::string::npos) end = lines.size();
      const std::string line = lines.substr(at, end - at);
      at = end + 1;
      // Write lines are dealt with first and then skipped, so text inside a write is not taken for
      // a status call.
      if (line.find("write") != std::string::npos) {
        // Only those that carry the listing (as its lines begin): a sanitizer's runtime writes on its own too.
        for (const char* text : {"Datentr", "PRN", "Datei(en)"}) {
          if (line.find(text) != std::string::npos) {
            ++writes;
            // One write may hold several of these texts but counts once.
            break;
          }
        }
        continue;
      }
      if (line.find("/etc/localtime") != std::string::npos) ++zoneFile;
      const std::size_t name = line.find("/work/f");
      // Adding 6 skips "/work/", and the nine characters after it are the name, such as
      // "f0001.prn".
      if (name != std::string::npos) ++statusCalls[line.substr(name + 6, 9)];
      if (line.find("/work/g") != std::string::npos) ++leftOut;
    }
    EXPECT_EQ(leftOut, 0) << "status calls for files the pattern leaves out";
    // First that each matching file was seen at all, then that none was asked about twice.
    ASSERT_EQ(statusCalls.size(), static_cast<std::size_t>(kFiles)) << lines.substr(0, 2000);
    for (const auto& [name, calls] : statusCalls) ASSERT_EQ(calls, 1) << name;
    EXPECT_LE(zoneFile, 3);
    // About 120,000 bytes of lines: a few writes of 64 KiB, not one a line.
    EXPECT_LE(writes, 6);
    const std::string listed = c.what == "into a file" ? "work/qx.dat" : "work/listing.txt";
    const std::string listing = drive_.read(listed).value_or("");
    // The four header lines and the count line make the 5.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), kFiles + 5);
  }
}

// Lines are written as they are made, so a listing cut short ends at its first failed write with one message.
TEST_F(QxcmdTest, AListingThatCannotBeWrittenWholeFails) {
  // A hundred lines of more than 30 bytes each are far beyond the 512 that the second case allows.
  for (int i = 0; i < 100; ++i) put("file" + std::to_string(i) + ".prn", "x", kAug24_1994);
  const std::string program = "'" + qxcmdBinary() + "'";
  struct Case {
    std::string what;
    std::string command;
  };
  // /dev/full refuses every write for lack of space. In the second case XFSZ is ignored, which the
  // started program inherits, so a write past the limit returns an error instead of killing the
  // process.
  std::vector<Case> cases = {
      {"standard output full", program + " '/C dir *.prn' >/dev/full"},
      // 512 bytes may be written: the file ends within the file lines.
      {"file limit reached", "trap '' XFSZ; ulimit -f 1; " + program + " '/C dir *.prn >cut.dat'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QxcmdRun run = runProgram({"/bin/sh", "-c", c.command}, work(), cleanEnvironment(env_), std::chrono::seconds(30));
    EXPECT_EQ(run.exitStatus, 1);
    // Compared whole, so a second message for a later failed write would fail the test.
    EXPECT_EQ(run.err, "Fehler beim Schreiben der Ausgabe\n");
  }
  // What was written before the failure stays in the file, right up to the limit.
  EXPECT_EQ(fs::file_size(workFile("cut.dat")), 512u);
}

}  // namespace
}  // namespace qx::testing
