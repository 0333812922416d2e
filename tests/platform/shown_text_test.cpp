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
  noteRemark(said);
  const std::string shown = "printer ipp://root:***@host/p: ?[31mjam??qx: forged (***)";
  EXPECT_EQ(diagnosisLines(said), (std::vector<std::string>{shown, shown}));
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

TEST(ShownText, APasswordThatACommandOrAUriSpellsOutIsMaskedAndKeptForLater) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"|smbclient //host/share -U user%Geheim123 -c 'print -'", "|smbclient //host/share -U user%*** -c 'print -'"},
      {"smbclient //h/s -Uuser%Geheim123 -N", "smbclient //h/s -Uuser%*** -N"},
      {"smbclient //h/s --user=DOM/user%Geheim123", "smbclient //h/s --user=DOM/user%***"},
      {"smbclient //h/s -U 'user%Geheim 123' -E", "smbclient //h/s -U 'user%***' -E"},
      {"curl -u user:Geheim123 -T - ftp://h/", "curl -u user:*** -T - ftp://h/"},
      {"curl -T - smb://user:Geheim123@host/share/f", "curl -T - smb://user:***@host/share/f"},
      // A '@' or '/' typed into a URI's password is part of it, as the printer setting's own masking takes it.
      {"lp -d ipp://u:p@ss@host/q now", "lp -d ipp://u:***@host/q now"},
      {"ipp://u:a/b@host/p", "ipp://u:***@host/p"},
      {"lp --password=Geheim123 -d q", "lp --password=*** -d q"},
      {"tool --passwd Geheim123", "tool --passwd ***"},
      {"tool --PASSWORD \"Geheim 123\" x", "tool --PASSWORD \"***\" x"},
      {"mount -o user=u,password=Geheim123,vers=3", "mount -o user=u,password=***,vers=3"},
      {"IPP_PASSWD=Geheim123 ./send", "IPP_PASSWD=*** ./send"},
      {"http://h/p?user=u&pwd=Geheim123&x=1", "http://h/p?user=u&pwd=***&x=1"},
      {"sshpass -p Geheim123 ssh host lp", "sshpass -p *** ssh host lp"},
      {"/usr/bin/sshpass -pGeheim123 ssh host lp", "/usr/bin/sshpass -p*** ssh host lp"},
      // What only looks alike stays: no password in it.
      {"printed 100% of 3 pages, -u user, lp -p 2 -U kasse", "printed 100% of 3 pages, -u user, lp -p 2 -U kasse"},
      {"socket://10.1.2.3:9100 and user@host", "socket://10.1.2.3:9100 and user@host"},
      {"-U user% and password=", "-U user% and password="},
      {"give them in QX_LPT1 as ipp://USER:PASSWORD@host/p", "give them in QX_LPT1 as ipp://USER:PASSWORD@host/p"},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutCredentials(c.text), c.shown) << c.text;

  // Kept from the setting, a password is masked alone as well, wherever it shows up later.
  clearDiagnosis();
  keepCredentialsOf("|smbclient //host/share -U user%Geheim123 -c 'print -'");
  EXPECT_EQ(diagnosisLines("printer |smbclient: smbclient said: bad password Geheim123\x1b[0m"),
            std::vector<std::string>{"printer |smbclient: smbclient said: bad password ***?[0m"});
  EXPECT_EQ(shownText("-U user%Geheim123"), "-U user%***");
  clearDiagnosis();
}

}  // namespace
}  // namespace qx::platform
