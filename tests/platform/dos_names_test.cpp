// Tables for the 8.3 name rules: which names fit, aliases, wildcard matching and alias assignment.
#include "platform/files/dos_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "platform/files/name_spellings.h"
#include "platform/files/short_name_reach.h"

namespace qx::platform {
namespace {

// Checks the short-name functions from single names up to whole folders, where the DOS name of one
// entry depends on the others. Fixed tables pin down the rules for one name, its alias and its
// pattern match. The folder tests then take the result of assignShortNames as their reference,
// first for the same names in another order, then for the subset that ShortNameReach picks. The
// last test runs the conversion to code page 437 backwards, from upper-cased letters to the host
// names that could have given them. The random tests use fixed seeds, so the generator yields the
// same numbers on every run.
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
  for (char c : std::string_view("!#$%&'()-@^_`{}~09AZaz\x80\x81\xe1\xff")) {
    // The character is tried in the name and in the extension at once. The cast keeps bytes from
    // 0x80 up from printing as negative numbers where char is signed.
    EXPECT_TRUE(fitsShortName(std::string("A") + c + "B.P" + c)) << int(static_cast<unsigned char>(c));
  }
  for (char c : std::string_view("\"*+,/:;<=>?[\\]| \x01\x1f\x7f")) {
    // The character stands between two letters, so a space is refused inside a name and not just
    // at its end; the next check puts it alone in the extension.
    EXPECT_FALSE(fitsShortName(std::string("A") + c + "B")) << int(static_cast<unsigned char>(c));
    EXPECT_FALSE(fitsShortName(std::string("AB.") + c)) << int(static_cast<unsigned char>(c));
  }
}

// The stem gives way to the number so that stem, tilde and digits stay within eight characters:
// number 1 leaves RECHNU, 10 leaves RECHN, and 123456 leaves only R.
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

// Name and extension are matched separately. "*" alone has no extension part and so refuses
// REPORT.PRN, while the second star of "*.*" also matches the empty extension of REPORT. A
// question mark may match nothing at the end of a part: "A?.PRN" takes A.PRN, but ABC.PRN is one
// letter too long.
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
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // "e" would become part of the escape.
  EXPECT_EQ(hostNameToCp437("Stra\xc3\x9f" "e"), "Stra\xe1" "e");
  EXPECT_EQ(hostNameToCp437("\xff\xfe.prn"), std::nullopt);       // not UTF-8
  EXPECT_EQ(hostNameToCp437("\xe2\x82\xac.prn"), std::nullopt);   // the euro sign has no byte
  EXPECT_EQ(cp437ToHostName("M\x81ller.prn"), "M\xc3\xbcller.prn");
  EXPECT_EQ(cp437ToHostName("QX.DAT"), "QX.DAT");

  EXPECT_EQ(directShortName("qx.dat"), "QX.DAT");
  EXPECT_EQ(directShortName("M\xc3\xbcller.prn"), "M\x81LLER.PRN");  // fits: shown in code page 437
  // The length table accepts "NAME.", yet there is no direct name for it; the alias table gives
  // such a host name NAME~1.
  EXPECT_EQ(directShortName("name."), std::nullopt);
  EXPECT_EQ(directShortName("Buchhaltung"), std::nullopt);
  EXPECT_EQ(directShortName("\xe2\x82\xac.prn"), std::nullopt);
}

TEST(AssignShortNames, AliasesNeverTakeAnExistingName) {
  NameList hosts = {"b.prn", "Buchhaltung Dezember 2026", "Buchhaltung Januar 2027", "BUCHHA~1"};
  // Results stand in the order of the hosts. BUCHHA~1 fits as it is and keeps its name, so the two
  // long names start at number 2, Dezember before Januar.
  std::vector<std::string> expected = {"B.PRN", "BUCHHA~2", "BUCHHA~3", "BUCHHA~1"};
  EXPECT_EQ(assignShortNames(hosts), expected);
}

TEST(AssignShortNames, NamesDifferingOnlyInCaseStayApart) {
  EXPECT_EQ(assignShortNames({"a.prn", "A.PRN"}), (std::vector<std::string>{"A~1.PRN", "A.PRN"}));
  // Neither name is already in upper case here. "A.prn" sorts before "a.PRN" in byte order and
  // gets the plain name, although it comes second in the list.
  EXPECT_EQ(assignShortNames({"a.PRN", "A.prn"}), (std::vector<std::string>{"A~1.PRN", "A.PRN"}));
}

TEST(AssignShortNames, SameAnswerInAnyOrder) {
  NameList hosts = {"Rechnung 1.prn", "Rechnung 2.prn", "rechnung 3.PRN", "RECHNU~2.PRN",
                    "Rechnung.prn.txt", "x.y.z", "kurz.prn", "KURZ.PRN"};
  auto names = assignShortNames(hosts);
  std::vector<std::size_t> order(hosts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 random(7);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    NameList shuffled;
    for (std::size_t i : order) shuffled.add(hosts[i]);
    auto again = assignShortNames(shuffled);
    // Position k of the shuffled list holds the host from position order[k], so its name is
    // compared with the one that host got at first.
    for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(again[k], names[order[k]]) << shuffled[k];
  }
}

TEST(AssignShortNames, TwoThousandLongNamesGetDistinctFittingNames) {
  NameList hosts;
  // All of these share the stem RECHNU and the extension PRN. Numbers up to 999 cannot serve 2000
  // names, so the stem has to shrink as far as REC~1000.
  for (int i = 0; i < 2000; ++i) hosts.add("Rechnung Nummer " + std::to_string(i) + ".prn");
  hosts.add("RECHN~10.PRN");
  auto names = assignShortNames(hosts);
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), hosts.size());
  for (const auto& name : names) EXPECT_TRUE(fitsShortName(name) && matchesPattern(name, "*.PRN")) << name;
  EXPECT_EQ(names.back(), "RECHN~10.PRN");
}

// Folders whose DOS names depend on each other in every way the rules allow: names differing only in case, umlauts
// and their look-alikes, names that need aliases, stems that meet another's aliases from the tenth on ("RECHN~10"),
// a family long enough for three-digit numbers, and host names that are themselves aliases of others.
NameList tangledFolder(std::mt19937& random) {
  static const std::vector<std::string> parts = {"a", "A", "b", "B", "ab", "AB", "Ab", "x y", "+", "~1", "AB~1",
                                                 "\xc3\xbc", "\xc3\x9f", "\xce\xb2", "Rechnung", "rechnung", "q"};
  static const std::vector<std::string> extensions = {"", ".prn", ".PRN", ".Prn", ".txt", ".p r", ".prn.txt",
                                                      ".\xc3\xa4xt", "."};
  // The set drops repeated names, as a folder cannot hold the same name twice, so a folder may end
  // up with fewer loose names than were drawn.
  std::set<std::string> names;
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  const int loose = 10 + static_cast<int>(random() % 50);
  // The operands of + may be evaluated in any order, so another compiler may build other names
  // from the same seed.
  for (int i = 0; i < loose; ++i) names.insert(pick(parts) + pick(parts) + pick(extensions));
  // With one-digit numbers the stems RECHNA, RECHNB and RECHNU stay apart. From number 10 on all
  // three are cut to RECHN and compete for the same aliases.
  for (const char* stem : {"Rechna ", "Rechnb ", "Rechnung "}) {
    const int family = static_cast<int>(random() % 16);
    for (int n = 0; n < family; ++n) names.insert(stem + std::to_string(n) + ".prn");
  }
  // One folder in four gets this family on average. Its aliases run from LANGGE~1 through LANGG~10
  // to LANG~100.
  if (random() % 4 == 0)
    for (int n = 0; n < 120; ++n) names.insert("Lang gezogen " + std::to_string(n) + ".prn");
  for (const char* taken : {"RECHN~10.PRN", "RECHNU~2.PRN", "AB~2", "LANGGE~7.PRN", "LANG~100.PRN", "_~1.PRN"})
    if (random() % 3 == 0) names.insert(taken);
  std::vector<std::string> shuffled(names.begin(), names.end());
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  NameList list;
  for (const std::string& name : shuffled) list.add(name);
  return list;
}

// Checks both directions for each pattern: a match among the reached entries has its name from the
// whole folder, and a match in the whole folder is also found among the reached ones.
TEST(ShortNameReach, TheNamesReachedGiveEveryMatchingEntryTheNameItHasInTheWholeFolder) {
  std::mt19937 random(33);
  int matched = 0;
  for (int round = 0; round < 400; ++round) {
    const NameList folder = tangledFolder(random);
    const std::vector<std::string> whole = assignShortNames(folder);
    std::vector<std::string> patterns = {"*.*", "*.PRN", "*", "*.", "A*.P*", "?~1.PRN", "RECHN~1?.PRN", "*.TXT",
                                         "R*.*", "~*.*", "????????.???", "L*~1??.PRN", "*.XT"};
    for (int k = 0; k < 4; ++k) patterns.push_back(whole[random() % whole.size()]);  // each kind of name exactly
    for (const std::string& pattern : patterns) {
      const ShortNameReach reach(pattern);
      NameList reached;
      // Maps a position in the reached list back to its position in the folder.
      std::vector<std::size_t> from;
      for (std::size_t i = 0; i < folder.size(); ++i) {
        // The decision rests on the pattern and this one host name; the other entries of the
        // folder are not passed in.
        if (!reach.reaches(folder[i])) continue;
        reached.add(folder[i]);
        from.push_back(i);
      }
      const std::vector<std::string> part = assignShortNames(reached);
      std::set<std::size_t> shown;
      for (std::size_t j = 0; j < part.size(); ++j) {
        // Reached entries that do not match are there because they can influence the names of
        // others. Nothing is asked of the names they get themselves.
        if (!matchesPattern(part[j], pattern)) continue;
        shown.insert(from[j]);
        EXPECT_EQ(part[j], whole[from[j]]) << folder[from[j]] << " ~ " << pattern << ", round " << round;
      }
      for (std::size_t i = 0; i < folder.size(); ++i) {
        if (!matchesPattern(whole[i], pattern)) continue;
        ++matched;
        EXPECT_TRUE(shown.count(i)) << folder[i] << " (" << whole[i] << ") ~ " << pattern << ", round " << round;
      }
    }
  }
  // Keeps the test from passing on empty matches: 400 rounds with 17 patterns make 6800
  // comparisons, so this asks for more than one match in each on average.
  EXPECT_GT(matched, 10000);
}

TEST(NameSpellings, EverySpellingHasTheLettersAndEveryNameWithThemIsASpelling) {
  // Host names in every form a character can take: ASCII in both cases, umlauts, sharp s and Greek beta (one byte
  // in code page 437), a control character raw and as its glyph, DEL, and bytes that are not UTF-8.
  static const std::vector<std::string> pieces = {"q", "Q", "x", ".", "~", "1", " ", "\xc3\xbc", "\xc3\x9c", "\xc3\x9f",
                                                  "\xce\xb2", "\x01", "\xe2\x98\xba", "\x7f", "\xe2\x8c\x82", "\xff"};
  std::mt19937 random(437);
  for (int round = 0; round < 300; ++round) {
    std::string host;
    const int length = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < length; ++i) host += pieces[random() % pieces.size()];
    const std::optional<std::string> converted = hostNameToCp437(host);
    if (!converted) continue;
    // Only a to z are folded, so an umlaut keeps its case and the two forms of ü remain different
    // letters.
    const std::string letters = upperAscii(*converted);
    ASSERT_TRUE(hasLetters(host, letters)) << host;
    std::set<std::string> spellings;
    forEachSpelling(letters, [&](const std::string& spelling) {
      EXPECT_TRUE(hasLetters(spelling, letters)) << spelling << " for " << host;
      // insert reports false for a name already in the set, so a spelling handed out twice fails
      // here.
      EXPECT_TRUE(spellings.insert(spelling).second) << "twice: " << spelling;
    });
    EXPECT_TRUE(spellings.count(host)) << host << " is not among the spellings of its letters";
    EXPECT_EQ(spellingCount(letters, 1u << 20), spellings.size()) << host;
    // Counting stops one past the limit. With limit 1 a result of 2 means "more than one", however
    // many there are.
    EXPECT_EQ(spellingCount(letters, 1), std::min<std::size_t>(spellings.size(), 2)) << host;
  }
  // Five letters with two cases each give 2 to the power of 5, which is 32; the dot has one form.
  EXPECT_EQ(spellingCount("QX.DAT", 100), 32u);
  EXPECT_EQ(spellingCount("STRA\xe1" "E", 100), 64u);  // five letters, and sharp s as itself or as Greek beta
  // The length is given because a view made from the bare literal would end before the zero byte.
  // No host name can contain that byte, so there are no spellings.
  EXPECT_EQ(spellingCount(std::string_view("QX\0", 3), 100), 0u);
  EXPECT_EQ(spellingCount("qx", 100), 0u);  // no name upper-cased holds a lower-case letter
  // The whole name must correspond, not just its beginning.
  EXPECT_FALSE(hasLetters("qx.dat.bak", "QX.DAT"));
}

}  // namespace
}  // namespace qx::platform
