// Texts from outside on one line and without secrets, wherever a note, a remark or a log line is written.
#include "platform/base/shown_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/base/debug_log.h"
#include "platform/base/diagnosis.h"

namespace qx::platform {
namespace {

TEST(OneLine, ControlsOfEveryKindBecomeAQuestionMarkAndTextStays) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"plain text, 100 %", "plain text, 100 %"},
      {"\x1b[2J\x1b]0;owned\x07", "?[2J?]0;owned?"},
      {"line\r\nforged: second line", "line??forged: second line"},
      {"tab\tand delete\x7f", "tab?and delete?"},
      {std::string("nul\0here", 8), "nul?here"},
      {"C1 as UTF-8: \xc2\x9b" "31m \xc2\x85", "C1 as UTF-8: ?31m ?"},
      {"C1 as bytes: \x9b" "31m \x90", "C1 as bytes: ?31m ?"},
      {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x96\xa8", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x96\xa8"},
      {"\xc2\xa0no-break, \xc2\xbf", "\xc2\xa0no-break, \xc2\xbf"},  // U+00A0 and up are text
      // A byte that starts no sequence stays unless an 8-bit terminal would take it for a control.
      {"Latin-1 \xe4 and a cut \xe2\x82", "Latin-1 \xe4 and a cut \xe2?"},
      // The byte-order mark a job file written as UTF-8 may start with shows where it hides in a name.
      {"\xef\xbb\xbfRECHNUNG.PRN", "?RECHNUNG.PRN"},
      {"RE\xef\xbb\xbf" "CHNUNG.PRN", "RE?CHNUNG.PRN"},
  };
  for (const Case& c : cases) EXPECT_EQ(oneLine(c.text), c.shown) << c.text;
}

TEST(ShownText, NotesRemarksAndLogLinesAreCleanedAndMaskedWhoeverWroteThem) {
  char pattern[] = "/tmp/qxshownXXXXXX";
  const int fd = ::mkstemp(pattern);
  ASSERT_GE(fd, 0);
  ::close(fd);
  clearDiagnosis();
  keepSecret("hunter2");
  keepSecret("hunter");
  const std::string said = "printer ipp://root:hunter2@host/p: \x1b[31mjam\x07\nqx: forged (hunter)";
  noteFailure(said);
  noteRemark(said);
  const std::string shown = "printer ipp://root:***@host/p: ?[31mjam??qx: forged (***)";
  EXPECT_EQ(diagnosisLines(true), (std::vector<std::string>{shown, shown}));
  {
    DebugLog log(pattern);
    log.write("printer", said);
  }
  std::ifstream in(pattern);
  std::stringstream logged;
  logged << in.rdbuf();
  ::unlink(pattern);
  // In the log a line break stays a blank, as it always was.
  EXPECT_NE(logged.str().find(" printer: printer ipp://root:***@host/p: ?[31mjam? qx: forged (***)\n"),
            std::string::npos)
      << logged.str();
  clearDiagnosis();
  EXPECT_EQ(withoutSecrets("hunter2"), "hunter2");
}

}  // namespace
}  // namespace qx::platform
