// Tables for the 8.3 name rules: which names fit, aliases, wildcard matching and alias assignment.
#include "platform/files/dos_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace qx::platform {
namespace {

// Checks string rules on tables of inputs and expected answers, without touching a disk. The first
// tests take one name at a time; the last four hand a whole list to assignShortNames, which gives
// one DOS name per host name in the order of the list. Letters outside ASCII are written as bytes,
// one for code page 437 and two or three for UTF-8, so \x81 and \xc3\xbc both mean ü.
TEST(FitsShortName, NameAndExtensionLengths) {
  struct Case {
    std::string_view name;
    bool fits;
  } cases[] = {
      {"A", true},           {"REPORT.PRN", true}, {"ABCDEFGH.IJK", true}, {"ab.txt", true},
      {"NAME.", true},       {"ABCDEFGHI", false}, {"A.ABCD", false},      {".PRN", false},
      {"", false},           {".", false},         {"A.B.C", false},       {"A..B", false},
      {"M\x81LLER.PRN", true},
  };
  for (const auto& c : cases) EXPECT_EQ(fitsShortName(c.name), c.fits) << c.name;
}

TEST(FitsShortName, CharacterSet) {
  // Each character is tried in both parts, as in "A!B.P!". The cast in the message keeps high
  // bytes from printing as negative numbers where char is signed.
  for (char c : std::string_view("!#$%&'()-@^_`{}~09AZaz\x80\x81\xe1\xff")) {
    EXPECT_TRUE(fitsShortName(std::string("A") + c + "B.P" + c)) << int(static_cast<unsigned char>(c));
  }
  for (char c : std::string_view("\"*+,/:;<=>?[\\]| \x01\x1f\x7f")) {
    EXPECT_FALSE(fitsShortName(std::string("A") + c + "B")) << int(static_cast<unsigned char>(c));
    EXPECT_FALSE(fitsShortName(std::string("AB.") + c)) << int(static_cast<unsigned char>(c));
  }
}

// The number takes its room from the name part, which stays within eight characters:
// RECHNUNGJANUAR keeps six letters before ~1, five before ~10 and one before ~123456. The
// extension is cut to three.
TEST(ShortAlias, FamiliarForm) {
  struct Case {
    std::string_view host;
    int number;
    std::string_view alias;
  } cases[] = {
      {"Buchhaltung Dezember 2026", 1, "BUCHHA~1"},
      {"Rechnung Januar.prn", 1, "RECHNU~1.PRN"},
      {"Rechnung Januar.prn", 10, "RECHN~10.PRN"},
      {"Rechnung Januar.prn", 123456, "R~123456.PRN"},
      {"report.html", 2, "REPORT~2.HTM"},
      {"a.tar.gz", 1, "ATAR~1.GZ"},              // the last extension; other dots dropped
      {".profile", 1, "PROFIL~1"},               // a leading dot starts no extension
      {".config.bak", 3, "CONFIG~3.BAK"},
      {"+++.prn", 1, "_~1.PRN"},                 // nothing left of the name part
      {"ab", 1, "AB~1"},
      {"name.", 1, "NAME~1"},                    // an empty extension gives no dot
      {"x.p r", 1, "X~1.PR"},
      {"a b.c d e f", 1, "AB~1.CDE"},
      {"M\xc3\xbcller Brief.prn", 1, "MLLERB~1.PRN"},  // umlauts left out: every alias is plain ASCII
      {"Gr\xc3\xbc\xc3\x9f" "e.\xc3\xa4xt", 1, "GRE~1.XT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortAlias(c.host, c.number), c.alias) << c.host << " " << c.number;
    EXPECT_TRUE(fitsShortName(shortAlias(c.host, c.number))) << c.host;
  }
}

// Name and extension are matched apart, so "*" takes REPORT but not REPORT.PRN, while "*.*" takes
// REPORT with its empty extension. A question mark at the end of a part may stand for nothing:
// "A?" matches A but not ABC.
TEST(MatchesPattern, WildcardsPerPart) {
  struct Case {
    std::string_view name, pattern;
    bool matches;
  } cases[] = {
      {"REPORT.PRN", "*.PRN", true},   {"REPORT.PR", "*.PRN", false},   {"report.prn", "*.PRN", true},
      {"REPORT.PRN", "*.prn", true},   {"REPORT.PRN", "*.*", true},     {"REPORT", "*.*", true},
      {"REPORT", "*", true},           {"REPORT.PRN", "*", false},      {"REPORT", "*.", true},
      {"REPORT.PRN", "*.", false},     {"QX", "QX", true},              {"QX.DAT", "QX", false},
      {"QX.DAT", "qx.dat", true},      {"QX.DAT", "QX.DA", false},      {"QX.DA", "QX.DAT", false},
      {"A.PRN", "?.PRN", true},        {"AB.PRN", "?.PRN", false},      {"A.PRN", "A?.PRN", true},
      {"ABC.PRN", "A?.PRN", false},    {"A.P", "A.P??", true},          {"REPORT.PRN", "R*T.PRN", true},
      {"XREPORT.PRN", "R*.PRN", false}, {"REPORT.PRN", "REP*.P*", true}, {"REPORT.TXT", "*.P*", false},
      {"REPORT.PRN", "????????.???", true}, {"M\x81LLER.PRN", "M?LLER.PRN", true},
      {"M\x81LLER.PRN", "M\x9aLLER.PRN", false},  // only a-z fold
      {"BUCHHA~1.PRN", "BUCHHA~1.PRN", true},      {"BUCHHA~1.PRN", "BUCHHA~2.PRN", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matchesPattern(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
}

TEST(HostNameConversion, Cp437FormOfUtf8Names) {
  EXPECT_EQ(hostNameToCp437("plain.prn"), "plain.prn");
  EXPECT_EQ(hostNameToCp437("M\xc3\xbcller.prn"), "M\x81ller.prn");
  EXPECT_EQ(hostNameToCp437("Stra\xc3\x9f" "e"), "Stra\xe1" "e");
  EXPECT_EQ(hostNameToCp437("\xff\xfe.prn"), std::nullopt);       // not UTF-8
  EXPECT_EQ(hostNameToCp437("\xe2\x82\xac.prn"), std::nullopt);   // the euro sign has no byte
  EXPECT_EQ(cp437ToHostName("M\x81ller.prn"), "M\xc3\xbcller.prn");
  EXPECT_EQ(cp437ToHostName("QX.DAT"), "QX.DAT");

  // fitsShortName accepts "NAME.", yet the host name "name." gets no direct form and has to take
  // an alias, NAME~1 by the table above.
  EXPECT_EQ(directShortName("qx.dat"), "QX.DAT");
  EXPECT_EQ(directShortName("M\xc3\xbcller.prn"), "M\x81LLER.PRN");  // fits: shown in code page 437
  EXPECT_EQ(directShortName("name."), std::nullopt);
  EXPECT_EQ(directShortName("Buchhaltung"), std::nullopt);
  EXPECT_EQ(directShortName("\xe2\x82\xac.prn"), std::nullopt);
}

// BUCHHA~1 comes last in the list but is a host name that fits by itself, so it keeps its name and
// the long names are numbered from ~2.
TEST(AssignShortNames, AliasesNeverTakeAnExistingName) {
  NameList hosts = {"b.prn", "Buchhaltung Dezember 2026", "Buchhaltung Januar 2027", "BUCHHA~1"};
  std::vector<std::string> expected = {"B.PRN", "BUCHHA~2", "BUCHHA~3", "BUCHHA~1"};
  EXPECT_EQ(assignShortNames(hosts), expected);
}

// Both names fold to A.PRN and only one can have it. The one with the capital A gets it though it
// stands second, so the place in the list does not decide.
TEST(AssignShortNames, NamesDifferingOnlyInCaseStayApart) {
  EXPECT_EQ(assignShortNames({"a.prn", "A.PRN"}), (std::vector<std::string>{"A~1.PRN", "A.PRN"}));
  EXPECT_EQ(assignShortNames({"a.PRN", "A.prn"}), (std::vector<std::string>{"A~1.PRN", "A.PRN"}));
}

TEST(AssignShortNames, SameAnswerInAnyOrder) {
  NameList hosts = {"Rechnung 1.prn", "Rechnung 2.prn", "rechnung 3.PRN", "RECHNU~2.PRN",
                    "Rechnung.prn.txt", "x.y.z", "kurz.prn", "KURZ.PRN"};
  auto names = assignShortNames(hosts);
  std::vector<std::size_t> order(hosts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The fixed seed makes a failing order come back on the next run.
  std::mt19937 random(7);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    NameList shuffled;
    for (std::size_t i : order) shuffled.add(hosts[i]);
    auto again = assignShortNames(shuffled);
    // order[k] is the place the k-th shuffled name had in the first list, so both answers are for
    // the same host name.
    for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(again[k], names[order[k]]) << shuffled[k];
  }
}

TEST(AssignShortNames, TwoThousandLongNamesGetDistinctFittingNames) {
  NameList hosts;
  for (int i = 0; i < 2000; ++i) hosts.add("Rechnung Nummer " + std::to_string(i) + ".prn");
  // Numbering that runs past ~9 meets this name, which is already taken, and has to step over it.
  hosts.add("RECHN~10.PRN");
  auto names = assignShortNames(hosts);
  std::set<std::string> distinct(names.begin(), names.end());
  // So many names need numbers of four digits, which leave three letters, as in REC~1000.PRN.
  EXPECT_EQ(distinct.size(), hosts.size());
  for (const auto& name : names) EXPECT_TRUE(fitsShortName(name) && matchesPattern(name, "*.PRN")) << name;
  EXPECT_EQ(names.back(), "RECHN~10.PRN");
}

}  // namespace
}  // namespace qx::platform
