// The built qx with arguments: help, version and refusals end at once and leave folder, printer and screen alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/printer/printer_target.h"
#include "support/e2e.h"
#include "support/program_run.h"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Splits at each newline. A final newline adds no empty last element, so "a\nb\n" and "a\nb" both
// give two lines; a caller that cares about the final newline has to check it separately. Empty
// text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The iterator gives entries in no particular order; the set makes the result comparable with a
// fixed list. Hidden files are included, subfolders are not entered.
std::set<std::string> names(const std::string& folder) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
  return found;
}

// A folder with a job ready to print, so that anything the arguments set off would show.
struct ArgumentRun : ::testing::Test {
  // The program runs in folder; whatever the settings let it write goes to side, so the listing of
  // folder can be compared with exactly two names.
  TempDir folder, side;
  const std::string job = "DOC.PRN\r\n3\r\n2\r\n";

  void SetUp() override {
    folder.write("DOC.PRN", "abc");
    folder.write("qx.dat", job);
  }
  // The printer, the screen dump and the debug log each get a file in side that does not exist
  // yet. If one appears, that part of the program was reached, which is what expectNothingTouched
  // looks for.
  Env env() const {
    return {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"TZ", "UTC"},
            {"QX_LPT1", "file:" + side.file("printer.bin")}, {"QX_SCREEN_DUMP", side.file("screen.txt")},
            {"QX_DEBUG_LOG", side.file("debug.log")}};
  }
  // Takes the arguments by value because the program's own path is inserted in front as the first
  // one.
  ProgramRun run(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), qxBinary());
    return runProgram(arguments, folder.path(), env(), 20s);
  }
  // Looks at what is there now, so one call covers all the runs made in the test up to that point.
  void expectNothingTouched(const std::string& what) const {
    EXPECT_EQ(names(folder.path()), (std::set<std::string>{"DOC.PRN", "qx.dat"})) << what;
    EXPECT_EQ(folder.read("qx.dat"), job) << what;
    EXPECT_FALSE(side.exists("printer.bin")) << what << ": the printer was opened";
    EXPECT_FALSE(side.exists("screen.txt")) << what << ": a screen was written";
    EXPECT_FALSE(side.exists("debug.log")) << what << ": the platform layer started";
  }
};

TEST_F(ArgumentRun, HelpAndVersionAnswerOnStandardOutputAndTouchNothing) {
  ProgramRun help = run({"--help"});
  ASSERT_TRUE(help.started);
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.err, "");
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(help.out.rfind("Usage: qx [-h | --help | -V | --version | --check]\n", 0), 0u) << help.out;
  EXPECT_EQ(help.out.find('\x1b'), std::string::npos) << "no terminal control in the help";
  // Counts bytes, not columns: a character of several bytes in UTF-8 uses up more of the 80.
  for (const std::string& line : lines(help.out)) EXPECT_LE(line.size(), 80u) << line;
  expectNothingTouched("--help");

  ProgramRun version = run({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.err, "");
  // Has to stop the test on failure: one line means the output is not empty, which back() below
  // relies on.
  ASSERT_EQ(lines(version.out).size(), 1u) << version.out;
  EXPECT_EQ(version.out.rfind("qx (BOGENLAUF) ", 0), 0u) << version.out;
  EXPECT_EQ(version.out.back(), '\n');
  expectNothingTouched("--version");

  // The short forms, an unambiguous abbreviation, and "--" before nothing say the same.
  for (const std::vector<std::string>& same : {std::vector<std::string>{"-h"}, {"--he"}, {"--help", "--"}}) {
    ProgramRun r = run(same);
    EXPECT_EQ(r.exitStatus, 0) << same.at(0);
    EXPECT_EQ(r.out, help.out) << same.at(0);
  }
  ProgramRun shortVersion = run({"-V"});
  EXPECT_EQ(shortVersion.exitStatus, 0);
  EXPECT_EQ(shortVersion.out, version.out);
  expectNothingTouched("-h, -V");
}

TEST_F(ArgumentRun, HelpNamesTheSettingsTheJobFileAndTheExitStatuses) {
  const std::string help = run({"--help"}).out;
  // "QX_LPT1 " ends in a space so that QX_LPT1_TIMEOUT alone does not satisfy it.
  for (const char* needle :
       {"QX_LPT1 ", "socket://HOST:PORT", "9100", "|COMMAND", "file:PATH", "/dev/usb/lp0", "/dev/lp0",
        "QX_LPT1_TIMEOUT", "COMSPEC", "QX_DRIVE_C", "QX_SCREEN_DUMP", "QX_DEBUG_LOG", "qx.dat", "QX_DOCUMENT_FORMAT",
        "QX_JOB_LOG", "QX_TRUST_DIR", "QX_COMMAND_TIMEOUT", "QX_DROP_FOLDER", "QX_ALLOWED_FOLDERS",
        "the name of the file to print", "byte count", "number of pages"})
    EXPECT_NE(help.find(needle), std::string::npos) << needle;

  // The exit statuses listed are those the program has.
  std::set<std::string> statuses;
  bool inStatuses = false;
  // A status stands at column 2 and ends at the next space: "  128+N  ended by signal N" has its
  // space at 7, so 7 - 2 = 5 characters, "128+N", are taken. A line with a space at column 2 as
  // well continues the text before it, and a line that is not indented, or is too short, ends the
  // list.
  for (const std::string& line : lines(help)) {
    if (line == "Exit status:") inStatuses = true;
    else if (inStatuses && line.size() > 2 && line[0] == ' ' && line[2] == ' ') continue;  // a status's next line
    else if (inStatuses && line.size() > 2 && line[0] == ' ') statuses.insert(line.substr(2, line.find(' ', 2) - 2));
    else inStatuses = false;
  }
  // Comparing whole sets fails on a status missing from the help as well as on one too many.
  EXPECT_EQ(statuses, (std::set<std::string>{"0", "1", "2", "64", "65", "74", "128+N"}));
}

// Every example printer setting of the help is read as the kind of printer it says.
TEST_F(ArgumentRun, TheHelpsPrinterExamplesMeanWhatTheySay) {
  struct Example {
    std::string said;
    platform::TargetKind kind;
    std::string detail;
  };
  const std::vector<Example> expected = {{"a USB printer", platform::TargetKind::Device, "/dev/usb/lp0"},
                                         {"a network printer on port 9100", platform::TargetKind::Socket, "9100"},
                                         {"a raw print queue", platform::TargetKind::Command, "lp -d office -o raw"}};
  const std::string help = run({"--help"}).out;
  for (const Example& e : expected) {
    std::string found;
    // The example is found by its start and by its description at the end. The size check comes
    // first because the subtraction in compare would wrap around on a shorter line.
    for (const std::string& line : lines(help)) {
      if (line.rfind("  QX_LPT1=", 0) == 0 && line.size() > e.said.size() &&
          line.compare(line.size() - e.said.size(), e.said.size(), e.said) == 0)
        found = line;
    }
    ASSERT_FALSE(found.empty()) << "no example for " << e.said;
    // Cuts the value out of the shell line: from behind the first '=' up to " qx". Quotes around
    // it are the shell's, and as no shell reads it here they are taken off by hand before parsing.
    std::string setting = found.substr(found.find('=') + 1);
    setting = setting.substr(0, setting.find(" qx"));
    if (setting.size() >= 2 && setting.front() == '\'' && setting.back() == '\'')
      setting = setting.substr(1, setting.size() - 2);
    const platform::PrinterTarget target = platform::parsePrinterTarget(setting);
    EXPECT_EQ(target.kind, e.kind) << found;
    // The detail sits in a different field for each kind of target.
    const std::string detail = e.kind == platform::TargetKind::Device   ? target.devices.at(0)
                               : e.kind == platform::TargetKind::Socket ? target.service
                                                                        : target.command;
    EXPECT_EQ(detail, e.detail) << found;
  }
}

// The job file example of the help, run by a shell, makes a job that prints three copies.
TEST_F(ArgumentRun, TheHelpsJobFileExampleWorks) {
  std::string command;
  // The loop keeps the vector of lines alive, and its strings are copies, so the run's result may
  // go away at once. The two spaces of indentation are dropped.
  for (const std::string& line : lines(run({"--help"}).out))
    if (line.rfind("  printf ", 0) == 0) command = line.substr(2);
  ASSERT_NE(command.find("> qx.dat; qx"), std::string::npos) << command;
  // Only the part that writes the job file goes to the shell; the program is started separately
  // below, with the test's own printer.
  command = command.substr(0, command.find("; qx"));

  TempDir jobFolder, printer;
  const std::string data(450, 'r');
  jobFolder.write("RECHNUNG.PRN", data);
  ProgramRun shell = runProgram({"/bin/sh", "-c", command}, jobFolder.path(), Env{{"PATH", "/usr/bin:/bin"}}, 20s);
  ASSERT_EQ(shell.exitStatus, 0) << shell.err;
  EXPECT_EQ(jobFolder.read("qx.dat"), "RECHNUNG.PRN,450,3\r\n");

  RunResult r = runQx(jobFolder.path(), {{"QX_LPT1", "file:" + printer.file("out")}});
  EXPECT_EQ(r.exitStatus, 0);
  // 450 bytes are two blocks of 200 and 50 bytes more; the third block is filled up with 150 zero
  // bytes, so each copy is 600 bytes long.
  std::string copy = data + std::string(150, '\0');
  // The leading line end is the printer test, sent once and not per copy.
  EXPECT_EQ(printer.read("out"), "\r\n" + copy + copy + copy);
}

TEST_F(ArgumentRun, OtherArgumentsAreRefusedWithOneLineAndStatus64) {
  struct Case {
    std::vector<std::string> arguments;
    std::string named;  // the word the message quotes
  };
  // The first argument that does not fit is the one named: "-hx" gets past h and stops at x, and
  // after "--" even "--help" is a plain argument.
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-hx"}, "unknown option '-x'"},
      {{"--help=yes"}, "option '--help' takes no value"},
      {{"help"}, "unexpected argument 'help'"},
      {{""}, "unexpected argument ''"},
      {{"-"}, "unexpected argument '-'"},
      {{"--help", "now"}, "unexpected argument 'now'"},
      {{"--", "--help"}, "unexpected argument '--help'"},
      {{"--version", "--help"}, "option '--help' cannot follow '--version'"},
      {{"-hV"}, "option '-V' cannot follow '-h'"},
      {{"--check", "--check"}, "option '--check' cannot follow '--check'"},
      {{"report.prn", "--help"}, "unexpected argument 'report.prn'"},
      // Control characters would break the line or steer the terminal.
      {{"a\nb\x1b[2J"}, "'a?b?[2J'"},
      {{"--a\nb"}, "'--a?b'"},
  };
  for (const Case& c : cases) {
    const std::string what = "argument " + c.arguments.at(0);
    ProgramRun r = run(c.arguments);
    EXPECT_EQ(r.exitStatus, 64) << what;
    EXPECT_EQ(r.out, "") << what;
    // Stops here on empty output, because back() below needs at least one character.
    ASSERT_FALSE(r.err.empty()) << what;
    // One newline in all, together with the check that it comes last, means exactly one complete
    // line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
    EXPECT_EQ(r.err.back(), '\n') << what;
    EXPECT_EQ(r.err.rfind("qx: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; usage: qx [-h | --help | -V | --version | --check]\n"), std::string::npos) << r.err;
    expectNothingTouched(what);
  }
}

// A help that cannot be delivered is a failure, not a success.
TEST_F(ArgumentRun, HelpThatCannotBeWrittenEndsWithStatus74) {
  // /dev/full opens but refuses every write for lack of space; ">&-" starts the program with
  // standard output closed.
  for (const std::string& redirection : {std::string("> /dev/full"), std::string(">&-")}) {
    // The shell is needed for the redirection and passes on the program's exit status as its own.
    // The quotes keep a path with spaces in one piece.
    ProgramRun r = runProgram({"/bin/sh", "-c", "'" + qxBinary() + "' --help " + redirection}, folder.path(), env(),
                              20s);
    EXPECT_EQ(r.exitStatus, 74) << redirection;
    EXPECT_EQ(r.err, "qx: cannot write to standard output\n") << redirection;
    expectNothingTouched(redirection);
  }
}

// In a real terminal the help leaves the modes as they were and draws no screen.
TEST_F(ArgumentRun, HelpInATerminalLeavesItAsItWas) {
  Tmux t(folder.path(), {{"QX_LPT1", "file:" + side.file("printer.bin")}, {"QX_DEBUG_LOG", side.file("debug.log")},
                         {"QX_SCREEN_DUMP", side.file("screen.txt")}},
         "'" + qxBinary() + "' --help");
  EXPECT_EQ(t.waitExit(15s), 0);
  // The terminal may show the text a little after the program has ended, so this waits for it.
  EXPECT_TRUE(t.waitFor("128+N  ended by signal N", 5s)) << joined(t.screen());
  // Without this, two empty readings would count as unchanged modes.
  EXPECT_FALSE(t.sttyBefore().empty());
  EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
  expectNothingTouched("--help in a terminal");
}

}  // namespace
}  // namespace qx::testing
