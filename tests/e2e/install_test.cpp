// Installing and packaging the program, and its manual page: what a user gets from cmake --install and cpack.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/e2e.h"
#include "support/program_run.h"

namespace qx::testing {
namespace {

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
  EXPECT_TRUE(executable(prefix.file("bin/qxcmd")));
  EXPECT_EQ(fileText(prefix.file("share/man/man1/qx.1")), fileText(kManPage));
  EXPECT_EQ(versionOf(prefix.file("bin/qx")), versionOf(qxBinary()));

  // Run from the prefix, with COMSPEC unset (the test environment never sets it): the listing must come from the
  // installed qxcmd, which the log names.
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
  EXPECT_NE(logged.find("interpreter: started " + prefix.file("bin/qxcmd") + " "), std::string::npos) << logged;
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
                                                 "EXIT STATUS", "EXAMPLES", "SEE ALSO"}));

  const std::string help = runProgram({qxBinary(), "--help"}, "/", Env{}, 20s).out;
  std::set<std::string> settings;
  const std::regex setting(R"(\bQX_[A-Z0-9_]+|\bCOMSPEC\b)");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), setting); it != std::sregex_iterator(); ++it)
    settings.insert(it->str());
  EXPECT_GE(settings.size(), 6u);
  for (const std::string& s : settings) EXPECT_NE(page.find(s), std::string::npos) << s << " is not in the page";
  for (const char* needle : {"socket://HOST:PORT", "9100", "|COMMAND", "file:PATH", "/dev/usb/lp0", "qx.dat"})
    EXPECT_NE(page.find(needle), std::string::npos) << needle;

  // The exit statuses: each in the help ("  64     ...") is a tag of EXIT STATUS ("       64     ...").
  std::string statuses = page.substr(page.find("EXIT STATUS"));
  statuses = statuses.substr(0, statuses.find("EXAMPLES"));
  for (const char* status : {"0", "1", "2", "64", "74", "128+N"}) {
    EXPECT_NE(help.find("\n  " + std::string(status) + " "), std::string::npos) << status;
    EXPECT_NE(statuses.find("\n       " + std::string(status) + " "), std::string::npos) << status;
  }
}

TEST(ManualPage, CarriesTheVersionOfTheProgram) {
  const std::string source = fileText(kManPage).value_or("");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(source, m, std::regex(R"re(\n\.TH QX 1 "[^"]*" "qx ([^"]*)")re")));
  EXPECT_EQ(m[1], versionOf(qxBinary()));
}

// A Debian package built from a fresh build folder holds the same three files as the install, under /usr.
TEST(Package, CpackBuildsADebianPackageOfTheProgramAndItsManualPage) {
  if (!haveProgram("dpkg-deb") || !haveProgram("cpack")) GTEST_SKIP() << "dpkg-deb or cpack is not installed";
  TempDir work;
  const std::string build = work.file("build");
  ProgramRun configure = runProgram({"cmake", "-S", QX_SOURCE_DIR, "-B", build, "-DCMAKE_BUILD_TYPE=Debug",
                                     "-DQX_TESTS=OFF"},
                                    "/", std::nullopt, 120s);
  ASSERT_EQ(configure.exitStatus, 0) << configure.out << configure.err;
  ProgramRun compile = runProgram({"cmake", "--build", build, "-j", "4"}, "/", std::nullopt, 240s);
  ASSERT_EQ(compile.exitStatus, 0) << compile.out << compile.err;
  ProgramRun pack = runProgram({"cpack", "-G", "DEB", "-B", work.file("out")}, build, std::nullopt, 120s);
  ASSERT_EQ(pack.exitStatus, 0) << pack.out << pack.err;

  std::string deb;
  for (const auto& entry : fs::directory_iterator(work.file("out")))
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  ASSERT_FALSE(deb.empty()) << pack.out;

  ProgramRun contents = runProgram({"dpkg-deb", "-c", deb}, "/", std::nullopt, 60s);
  ASSERT_EQ(contents.exitStatus, 0) << contents.err;
  std::set<std::string> files;
  std::istringstream in(contents.out);
  for (std::string line; std::getline(in, line);)
    if (line[0] != 'd') files.insert(line.substr(line.rfind(' ') + 1));
  EXPECT_TRUE(files == (std::set<std::string>{"./usr/bin/qx", "./usr/bin/qxcmd", "./usr/share/man/man1/qx.1"}) ||
              files == (std::set<std::string>{"./usr/bin/qx", "./usr/bin/qxcmd", "./usr/share/man/man1/qx.1.gz"}))
      << contents.out;

  ProgramRun fields = runProgram({"dpkg-deb", "-f", deb, "Package", "Version", "Depends"}, "/", std::nullopt, 60s);
  EXPECT_NE(fields.out.find("Package: qx\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Version: " + versionOf(qxBinary()) + "\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("libc6"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("libstdc++6"), std::string::npos) << fields.out;

  // What it unpacks runs.
  ProgramRun unpack = runProgram({"dpkg-deb", "-x", deb, work.file("root")}, "/", std::nullopt, 60s);
  ASSERT_EQ(unpack.exitStatus, 0) << unpack.err;
  EXPECT_EQ(versionOf(work.file("root/usr/bin/qx")), versionOf(qxBinary()));
}

}  // namespace
}  // namespace qx::testing
