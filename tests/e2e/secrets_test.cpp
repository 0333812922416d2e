// A print command's password through the built qx: never in the failure line, the check's report, the debug
// log, standard output or a usage error; and a setting is echoed as text a terminal cannot act on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/e2e.h"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

const std::string kPassword = "Geheim123";

// A print command that logs in with a password and fails, repeating its arguments and the password alone.
struct FailingShare {
  TempDir folder, side;
  std::string client = side.file("smbclient");
  std::string lpt1 = "|" + client + " //host/share -U kasse%" + kPassword + " -c 'print -'";

  FailingShare() {
    side.write("smbclient", "#!/bin/sh\ncat >/dev/null\necho \"$0 $*: session setup failed for " + kPassword +
                                "\" >&2\nexit 1\n");
    ::chmod(client.c_str(), 0755);
    folder.write("RECHNUNG.PRN", "invoice\r\n");
    folder.write("qx.dat", "RECHNUNG.PRN\r\n9\r\n1\r\n");
  }
  Env env(const Env& extra = {}) const {
    Env env = {{"QX_LPT1", lpt1}, {"QX_DEBUG_LOG", side.file("debug.log")}};
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }
};

TEST(Secrets, APrintCommandsPasswordIsInNoOutput) {
  FailingShare share;
  RunResult run = runQx(share.folder.path(), share.env());
  EXPECT_EQ(run.exitStatus, 2) << run.err;
  // The failure line names the command, its password masked, and what it said, the password masked there too.
  EXPECT_NE(run.err.find("-U kasse%*** -c"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("session setup failed for ***"), std::string::npos) << run.err;
  const ProgramRun check = runProgram({qxBinary(), "--check"}, share.folder.path(), cleanEnvironment(share.env()), 30s);
  EXPECT_NE(check.out.find("kasse%***"), std::string::npos) << check.out;
  const std::string log = share.side.read("debug.log").value_or("");
  EXPECT_NE(log.find("kasse%***"), std::string::npos) << log;
  for (const std::string& said : {run.err, run.out, check.out, check.err, log, run.screen.rows.empty() ? "" : joined(run.screen.rows)})
    EXPECT_EQ(said.find(kPassword), std::string::npos) << said;
}

TEST(Secrets, ASettingThatCannotBeUsedIsEchoedCleanAndMasked) {
  struct Case {
    Env env;
    std::string line;
  };
  const Case cases[] = {
      {{{"QX_COMMAND_TIMEOUT", "\x1b[2J\x1b]0;owned\x07" "5"}},
       "qx: QX_COMMAND_TIMEOUT='?[2J?]0;owned?5' is not a number of seconds (such as 60 or 1.5; 0 waits for ever)\n"},
      {{{"QX_LPT1_TIMEOUT", "4\r\nqx: forged"}},
       "qx: QX_LPT1_TIMEOUT='4??qx: forged' is not a number of seconds (such as 45 or 1.5; 0 waits for ever)\n"},
      {{{"QX_LPT1", "smb://kasse:" + kPassword + "@host/share"}}, ""},
  };
  TempDir folder;
  for (const Case& c : cases) {
    const ProgramRun r = runProgram({qxBinary()}, folder.path(), cleanEnvironment(c.env), 30s);
    EXPECT_EQ(r.exitStatus, 64) << r.err;
    if (!c.line.empty()) {
      EXPECT_EQ(r.err, c.line);
    }
    EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace qx::testing
