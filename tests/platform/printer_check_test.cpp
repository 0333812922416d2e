// The printer check's readings that need no host: the parallel status byte and a command's first word.
#include "platform/printer/posix/device_status.h"
#include "platform/printer/posix/command_word.h"

#include <gtest/gtest.h>
#include <linux/lp.h>

namespace qx::platform {
namespace {

TEST(PrinterCheck, TheStatusByteSaysWhetherThePrinterTakesAJob) {
  // A printer that is free and well: selected, no error (active low), not busy (active low).
  constexpr int kWell = LP_PSELECD | LP_PERRORP | LP_PBUSY;
  struct Case {
    int status;
    bool ready;
    const char* text;
  };
  const Case cases[] = {
      {kWell, true, "ready"},
      {kWell & ~LP_PBUSY, true, "ready, busy"},
      {kWell | LP_POUTPA, false, "out of paper"},
      {kWell & ~LP_PSELECD, false, "off line"},
      {kWell & ~LP_PERRORP, false, "reports an error"},
      {LP_POUTPA, false, "out of paper"},  // paper is named first: it is what the user can mend
  };
  for (const Case& c : cases) {
    const LpStatus s = lpStatus(c.status);
    EXPECT_EQ(s.ready, c.ready) << c.status;
    EXPECT_EQ(s.text, c.text) << c.status;
  }
}

TEST(PrinterCheck, TheCommandsFirstWordIsWhatTheShellWouldRun) {
  struct Case {
    const char* command;
    const char* word;  // empty: cannot be told without the shell
  };
  const Case cases[] = {
      {"lp -d office -o raw", "lp"},
      {"  lpr\t-P x", "lpr"},
      {"/usr/bin/lp", "/usr/bin/lp"},
      {"LANG=C TMP=/x lp -d q", "lp"},
      {"exec nc -q0 host 9100", "nc"},
      {"cat>/tmp/out", "cat"},
      {"head -c 10|tee x", "head"},
      {"exit 3", "exit"},
      {"A=1", ""},
      {"(cd /tmp; cat)", ""},
      {"'lp' -d x", ""},
      {"$PRINTER_COMMAND", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(commandWord(c.command), c.word) << c.command;
  EXPECT_TRUE(isShellBuiltin("exit"));
  EXPECT_TRUE(isShellBuiltin(":"));
  EXPECT_FALSE(isShellBuiltin("lp"));
}

}  // namespace
}  // namespace qx::platform
