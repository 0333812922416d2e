// Installing and packaging the program, and its manual page: what a user gets from cmake --install and cpack.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/e2e.h"
#include "support/package_build.h"
#include "support/program_run.h"

namespace qx::testing {
namespace {

// The compiler may store a literal string in pieces, and lintian reads a piece cut inside a word ("anothe") as a
// misspelling of the whole word. A "misspelling" that the suggested word merely continues is such a piece.
bool isStringFragment(const std::string& line) {
  std::istringstream words(line);
  std::string level, package, tag, word, suggestion;
  words >> level >> package >> tag >> word >> suggestion;
  return level == "I:" && tag == "spelling-error-in-binary" && suggestion.size() > word.size() &&
         suggestion.compare(0, word.size(), word) == 0;
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kManPage = std::string(QX_SOURCE_DIR) + "/man/qx.1";

std::optional<std::string> fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool executable(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

std::optional<std::string> gunzipped(const std::string& path) {
  ProgramRun r = runProgram({"gzip", "-dc", path}, "/", std::nullopt, 20s);
  if (r.exitStatus != 0) return std::nullopt;
  return r.out;
}

// "1.0.0" from "qx (BOGENLAUF) 1.0.0".
std::string versionOf(const std::string& program) {
  ProgramRun r = runProgram({program, "--version"}, "/", Env{{"PATH", "/usr/bin:/bin"}}, 20s);
  std::smatch m;
  const std::string out = r.out;
  if (r.exitStatus != 0 || !std::regex_search(out, m, std::regex(R"(^qx \(BOGENLAUF\) ([0-9][0-9.]*)\n$)"))) return "";
  return m[1];
}

TEST(Install, TheInstalledProgramFindsItsInterpreterAndShowsTheCatalogue) {
  TempDir prefix, folder, side;
  ProgramRun install = runProgram({"cmake", "--install", QX_BINARY_DIR, "--prefix", prefix.path()}, "/",
                                  std::nullopt, 120s);
  ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;
  EXPECT_TRUE(executable(prefix.file("bin/qx")));
  EXPECT_TRUE(executable(prefix.file("libexec/qx/qxcmd")));
  EXPECT_TRUE(executable(prefix.file("libexec/qx/qx-watch-job")));
  EXPECT_FALSE(fs::exists(prefix.file("lib/qx"))) << "helpers belong in libexec";
  // What the install cannot do itself it says, with the paths of this prefix.
  EXPECT_NE(install.out.find("systemd-sysusers " + prefix.file("lib/sysusers.d/qx.conf")), std::string::npos)
      << install.out;
  EXPECT_NE(install.out.find("systemctl daemon-reload"), std::string::npos) << install.out;
  EXPECT_FALSE(fs::exists(prefix.file("bin/qxcmd"))) << "the interpreter is a helper, not a command";
  EXPECT_EQ(gunzipped(prefix.file("share/man/man1/qx.1.gz")), fileText(kManPage));
  EXPECT_TRUE(fs::exists(prefix.file("share/doc/qx/copyright")));
  EXPECT_NE(gunzipped(prefix.file("share/doc/qx/changelog.gz")).value_or("").find("qx (" + versionOf(qxBinary()) + ")"),
            std::string::npos);
  EXPECT_EQ(versionOf(prefix.file("bin/qx")), versionOf(qxBinary()));

  // Run from the prefix, with COMSPEC unset (the test environment never sets it): the listing must come from the
  // installed qxcmd in libexec/qx, which the log names.
  folder.write("REPORT.PRN", "report");
  const std::string log = side.file("debug.log");
  Tmux t(folder.path(), {{"QX_LPT1", "file:" + side.file("printer.bin")}, {"QX_DEBUG_LOG", log}},
         "'" + prefix.file("bin/qx") + "'");
  ASSERT_TRUE(t.waitFor("Dateiname ?")) << joined(t.screen());
  EXPECT_TRUE(t.waitFor("REPORT  .PRN", 2s)) << joined(t.screen());
  t.type("e");
  t.keys({"Enter"});
  EXPECT_EQ(t.waitExit(15s), 0);
  EXPECT_EQ(side.read("printer.bin"), "\r\n") << "only the printer test";
  EXPECT_FALSE(folder.exists("qx.dat")) << "the listing is deleted after reading";
  const std::string logged = side.read("debug.log").value_or("");
  EXPECT_NE(logged.find("interpreter: started " + prefix.file("libexec/qx/qxcmd") + " "), std::string::npos)
      << logged;
}

TEST(ManualPage, GroffFindsNothingToWarnAbout) {
  if (!haveProgram("groff")) GTEST_SKIP() << "groff is not installed";
  ProgramRun r = runProgram({"groff", "-ww", "-z", "-man", kManPage}, "/", std::nullopt, 60s);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
}

// What man shows: the usual sections, and the same settings and exit statuses as the help.
TEST(ManualPage, ManRendersItWithTheSettingsAndStatusesOfTheHelp) {
  if (!haveProgram("man")) GTEST_SKIP() << "man is not installed";
  ProgramRun r = runProgram({"man", "--warnings", "--nh", "--nj", "-l", kManPage}, "/",
                            Env{{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"MANWIDTH", "100"},
                                {"MANPAGER", "cat"}, {"HOME", "/tmp"}},
                            60s);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string page = r.out;

  std::vector<std::string> sections;
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z' && line.find("QX(1)") == std::string::npos)
      sections.push_back(line);
  EXPECT_EQ(sections, (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "FILES",
                                                 "EXIT STATUS", "DIAGNOSTICS", "SCREEN TEXTS", "EXAMPLES",
                                                 "SEE ALSO"}));

  const std::string help = runProgram({qxBinary(), "--help"}, "/", Env{}, 20s).out;
  std::set<std::string> settings;
  const std::regex setting(R"(\bQX_[A-Z0-9_]+|\bCOMSPEC\b)");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), setting); it != std::sregex_iterator(); ++it)
    settings.insert(it->str());
  EXPECT_GE(settings.size(), 6u);
  for (const std::string& s : settings) EXPECT_NE(page.find(s), std::string::npos) << s << " is not in the page";
  for (const char* needle : {"socket://HOST:PORT", "9100", "|COMMAND", "file:PATH", "/dev/usb/lp0", "qx.dat"})
    EXPECT_NE(page.find(needle), std::string::npos) << needle;

  // Every text the screens show is given with its meaning in English, for a reader of the journal.
  const std::size_t screenTexts = page.find("\nSCREEN TEXTS\n");
  ASSERT_NE(screenTexts, std::string::npos);
  const std::string texts = page.substr(screenTexts, page.find("\nEXAMPLES\n") - screenTexts);
  for (const char* shown : {"Bis zum n\u00e4chsten Mal ...", "Abgebrochen ! N Seite(n) gedruckt !",
                            "Korrigieren Sie die Eingabe", "\u00dcberlauf", "Druckerfehler ! Kontrollieren Sie",
                            "Unbekannter Fehler Nr. N / S", "Bitte rufen Sie den Autor an",
                            "Abbrechen mit E - Return", "Abbrechen mit 0 - Return", "Abbrechen mit ESC",
                            "Dateiname ?", "Anzahl der Seiten?", "Drucke Byte B von L", "*Break*"})
    EXPECT_NE(texts.find(shown), std::string::npos) << shown;
  for (const char* meaning : {"Until next time", "Cancelled! N page(s) printed!", "Correct your entry",
                              "Printer error!", "Unknown error no. N / S", "Cancel with E, then Return",
                              "Printing byte B of L", "Ctrl+C or Ctrl+Break at a question"})
    EXPECT_NE(texts.find(meaning), std::string::npos) << meaning;

  // The exit statuses: each in the help ("  64     ...") is a tag of EXIT STATUS ("       64     ...").
  std::string statuses = page.substr(page.find("EXIT STATUS"));
  statuses = statuses.substr(0, statuses.find("DIAGNOSTICS"));
  for (const char* status : {"0", "1", "2", "64", "74", "128+N"}) {
    EXPECT_NE(help.find("\n  " + std::string(status) + " "), std::string::npos) << status;
    EXPECT_NE(statuses.find("\n       " + std::string(status) + " "), std::string::npos) << status;
  }
}

// Every error number the code knows and every section number it stamps is explained in DIAGNOSTICS, read from
// the headers that define them, so that a number added there without a word in the page is caught.
TEST(ManualPage, DiagnosticsExplainEveryErrorNumberAndSection) {
  if (!haveProgram("man")) GTEST_SKIP() << "man is not installed";
  ProgramRun r = runProgram({"man", "--nh", "--nj", "-l", kManPage}, "/",
                            Env{{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"MANWIDTH", "100"},
                                {"MANPAGER", "cat"}, {"HOME", "/tmp"}},
                            60s);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::size_t start = r.out.find("\nDIAGNOSTICS\n");
  ASSERT_NE(start, std::string::npos);
  const std::string page = r.out.substr(start, r.out.find("\nEXAMPLES\n") - start);
  const std::size_t sectionsStart = page.find("The sections");
  ASSERT_NE(sectionsStart, std::string::npos);
  const std::string numbers = page.substr(0, sectionsStart), sections = page.substr(sectionsStart);
  for (const char* needle : {"Druckerfehler", "Unbekannter Fehler", "socket://HOST:PORT", "|COMMAND", "file:PATH"})
    EXPECT_NE(page.find(needle), std::string::npos) << needle;

  // A tag stands alone at the margin, or opens a line of tags ("54, 55").
  auto tagged = [](const std::string& text, const std::string& number) {
    return std::regex_search(text, std::regex("\n {7}(\\d+, )*" + number + "(,|\\s)"));
  };
  auto valuesIn = [](const std::string& file, const std::regex& pattern) {
    std::vector<std::string> values;
    const std::string source = fileText(std::string(QX_SOURCE_DIR) + file).value_or("");
    for (auto it = std::sregex_iterator(source.begin(), source.end(), pattern); it != std::sregex_iterator(); ++it)
      values.push_back((*it)[1]);
    return values;
  };
  const auto errors = valuesIn("/src/io/error_number.h", std::regex(R"(\b[A-Z]\w+ = (\d+),)"));
  EXPECT_GE(errors.size(), 20u);
  for (const std::string& number : errors) EXPECT_TRUE(tagged(numbers, number)) << "error " << number;
  const auto stamped = valuesIn("/src/state/program.h", std::regex(R"(inline constexpr int \w+ = (\d+);)"));
  EXPECT_GE(stamped.size(), 13u);
  for (const std::string& number : stamped) EXPECT_TRUE(tagged(sections, number)) << "section " << number;
}

TEST(ManualPage, CarriesTheVersionOfTheProgram) {
  const std::string source = fileText(kManPage).value_or("");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(source, m, std::regex(R"re(\n\.TH QX 1 "[^"]*" "qx ([^"]*)")re")));
  EXPECT_EQ(m[1], versionOf(qxBinary()));
}

// Without a maintainer, configure says what a package needs, and cpack refuses at once with the same words rather
// than after the install with its own ("Problem compressing the directory").
TEST(Package, WithoutAMaintainerConfigureAndCpackSaySoAtOnce) {
  if (!haveProgram("cpack")) GTEST_SKIP() << "cpack is not installed";
  TempDir work;
  const std::string build = work.file("build");
  const std::string needed = "configure with -DQX_MAINTAINER='Name <address>'";
  ProgramRun configure = runProgram({"cmake", "-S", QX_SOURCE_DIR, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                                     "-DQX_TESTS=OFF"},
                                    "/", std::nullopt, 120s);
  ASSERT_EQ(configure.exitStatus, 0) << configure.out << configure.err;
  EXPECT_NE(configure.out.find(needed), std::string::npos) << configure.out;
  ProgramRun pack = runProgram({"cpack", "-G", "DEB", "-B", work.file("out")}, build, std::nullopt, 120s);
  EXPECT_NE(pack.exitStatus, 0);
  const std::string said = pack.out + pack.err;
  EXPECT_NE(said.find("The Debian package needs its maintainer"), std::string::npos) << said;
  EXPECT_EQ(said.find("Problem compressing"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(build + "/qx")) << "nothing was built for a package that cannot be made";
}

// The Debian package, built from a fresh Release build folder as a packager would: the installed files under /usr,
// the dependencies dpkg-shlibdeps found, a program that runs, and nothing lintian warns about.
TEST(Package, CpackBuildsADebianPackageThatLintianPasses) {
  if (!haveProgram("dpkg-deb") || !haveProgram("cpack")) GTEST_SKIP() << "dpkg-deb or cpack is not installed";
  TempDir work;
  const BuiltPackage package = buildPackage(work.path());
  ASSERT_FALSE(package.deb.empty()) << package.log;
  const std::string deb = package.deb;

  ProgramRun contents = runProgram({"dpkg-deb", "-c", deb}, "/", std::nullopt, 60s);
  ASSERT_EQ(contents.exitStatus, 0) << contents.err;
  std::set<std::string> files;
  std::istringstream in(contents.out);
  for (std::string line; std::getline(in, line);)
    if (line[0] != 'd') files.insert(line.substr(line.rfind(' ') + 1));
  for (const char* file : {"./usr/bin/qx", "./usr/libexec/qx/qxcmd", "./usr/share/man/man1/qx.1.gz",
                           "./usr/share/doc/qx/copyright", "./usr/share/doc/qx/changelog.gz",
                           "./usr/lib/systemd/system/qx-watch@.service", "./usr/lib/systemd/system/qx-watch@.path",
                           "./usr/libexec/qx/qx-watch-job", "./usr/lib/sysusers.d/qx.conf"})
    EXPECT_EQ(files.count(file), 1u) << file << " is missing:\n" << contents.out;
  EXPECT_EQ(files.count("./usr/bin/qxcmd"), 0u) << contents.out;

  ProgramRun fields = runProgram({"dpkg-deb", "-f", deb, "Package", "Version", "Maintainer", "Depends",
                                  "Recommends", "Description"},
                                 "/", std::nullopt, 60s);
  EXPECT_NE(fields.out.find("Package: qx\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Version: " + versionOf(qxBinary()) + "\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Maintainer: QX package test <qx-test@example.org>\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("libc6"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("libstdc++6"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("libcups2"), std::string::npos) << "IPP printing needs libcups: " << fields.out;
  EXPECT_NE(fields.out.find("systemd | systemd-sysusers"), std::string::npos) << "the account: " << fields.out;
  EXPECT_NE(fields.out.find("Recommends: cups-client\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Drop folders"), std::string::npos) << fields.out;
  // The account, the reload and the stop on removal come with the package's own scripts.
  ProgramRun control = runProgram({"dpkg-deb", "-e", deb, work.file("control")}, "/", std::nullopt, 60s);
  ASSERT_EQ(control.exitStatus, 0) << control.err;
  for (const char* script : {"postinst", "prerm", "postrm"})
    EXPECT_TRUE(executable(work.file(std::string("control/") + script))) << script;
  EXPECT_NE(fileText(work.file("control/postinst")).value_or("").find("systemd-sysusers"), std::string::npos);

  // What it unpacks runs, and its qx finds the interpreter in /usr/libexec/qx of the unpacked tree.
  ProgramRun unpack = runProgram({"dpkg-deb", "-x", deb, work.file("root")}, "/", std::nullopt, 60s);
  ASSERT_EQ(unpack.exitStatus, 0) << unpack.err;
  EXPECT_EQ(versionOf(work.file("root/usr/bin/qx")), versionOf(qxBinary()));
  // The units name the programs where the package puts them, not where the build folder would install them.
  const std::string service = fileText(work.file("root/usr/lib/systemd/system/qx-watch@.service")).value_or("");
  EXPECT_NE(service.find("\nExecStart=/usr/bin/qx\n"), std::string::npos) << service;
  EXPECT_NE(service.find("\nExecStopPost=/usr/libexec/qx/qx-watch-job end %f\n"), std::string::npos) << service;
  TempDir folder;
  folder.write("REPORT.PRN", "report");
  ProgramRun run = runProgram({work.file("root/usr/bin/qx")}, folder.path(),
                              cleanEnvironment({{"QX_LPT1", "file:" + work.file("printer.bin")},
                                                {"QX_DEBUG_LOG", work.file("debug.log")}}),
                              30s, "e\r");
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_FALSE(folder.exists("qx.dat")) << "the listing was written, read and deleted";
  const std::string logged = fileText(work.file("debug.log")).value_or("");
  EXPECT_NE(logged.find("interpreter: started " + work.file("root/usr/libexec/qx/qxcmd") + " "), std::string::npos)
      << logged;
  EXPECT_NE(logged.find(" exit status 0\n"), std::string::npos) << logged;

  if (!haveProgram("lintian")) GTEST_SKIP() << "lintian is not installed";
  // Info tags too: hardening and the .comment section are reported only at that level; and the experimental ones
  // (helpers belong in /usr/libexec, not /usr/lib).
  ProgramRun lint = runProgram({"lintian", "--display-info", "--display-experimental", "--fail-on", "error,warning",
                                deb},
                               "/", std::nullopt, 280s);
  EXPECT_EQ(lint.exitStatus, 0) << lint.out << lint.err;
  std::istringstream tags(lint.out);
  for (std::string line; std::getline(tags, line);) {
    if (isStringFragment(line)) continue;
    EXPECT_TRUE(line.rfind("N:", 0) == 0 || line.empty()) << "lintian: " << line;
  }
}

}  // namespace
}  // namespace qx::testing
