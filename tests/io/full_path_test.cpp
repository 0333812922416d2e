// Full DOS path names: drives, root and current directory, dots, the 8.3 rule, forbidden characters and length,
// and the cut into folder and pattern.
#include "io/full_path.h"

#include <gtest/gtest.h>

#include <map>
#include <variant>

#include "io_fixture.h"

namespace qx::testing {
namespace {

using io::ErrorNumber;

// Checks io::fullPathName by tables of names, each with either the full path or the error number
// it must give. The fixture stands in for the host: it supplies the current drive and a current
// directory for each drive, which tests may change between tables. build turns a raised error into
// a value, check compares it with the table, and the last test passes built names on to
// io::splitFullPath.
struct PathCase {
  std::string name;
  // Whether * and ? are allowed in the name.
  bool wildcards;
  std::variant<std::string, ErrorNumber> expected;
};

class FullPath : public ::testing::Test {
 protected:
  // The directories carry no drive letter, and a root is a single backslash. A drive that is not
  // in the map does not exist.
  std::map<char, std::string> dirs{{'C', "\\WORK"}, {'D', "\\"}};
  char drive = 'C';

  // The lambda answers nullopt for an unknown drive, which fullPathName turns into
  // DeviceUnavailable. The path is returned just when nothing was raised, because full is still
  // empty otherwise.
  std::variant<std::string, ErrorNumber> build(const std::string& name, bool wildcards) {
    std::string full;
    const auto raised = raisedBy([&] {
      full = io::fullPathName(name, wildcards, drive, [this](char d) -> std::optional<std::string> {
        auto it = dirs.find(d);
        if (it == dirs.end()) return std::nullopt;
        return it->second;
      });
    });
    if (raised) return *raised;
    return full;
  }

  void check(const std::vector<PathCase>& cases) {
    for (const PathCase& c : cases) {
      auto got = build(c.name, c.wildcards);
      if (std::holds_alternative<std::string>(c.expected)) {
        // std::get throws on the wrong alternative, so the kind is asserted first. The text after
        // << is evaluated on failure alone, when got does hold the error number. A failed ASSERT
        // leaves check, and the rest of that table is not run.
        ASSERT_TRUE(std::holds_alternative<std::string>(got))
            << c.name << " raised " << static_cast<int>(std::get<ErrorNumber>(got));
        EXPECT_EQ(std::get<std::string>(got), std::get<std::string>(c.expected)) << c.name;
      } else {
        ASSERT_TRUE(std::holds_alternative<ErrorNumber>(got)) << c.name << " gave " << std::get<std::string>(got);
        EXPECT_EQ(std::get<ErrorNumber>(got), std::get<ErrorNumber>(c.expected)) << c.name;
      }
    }
  }
};

// A name with a drive letter but no leading backslash starts from that drive's own current
// directory, and "C:" alone is that directory. Either slash separates parts, and a closing one is
// dropped except at the root. LPT1 gets no special treatment at this level.
TEST_F(FullPath, DrivesRootsAndCurrentDirectory) {
  check({
      {"DOC.PRN", false, std::string("C:\\WORK\\DOC.PRN")},
      {"doc.prn", false, std::string("C:\\WORK\\DOC.PRN")},
      {"\\DOC.PRN", false, std::string("C:\\DOC.PRN")},
      {"/sub/doc.prn", false, std::string("C:\\SUB\\DOC.PRN")},
      {"sub/doc", false, std::string("C:\\WORK\\SUB\\DOC")},
      {"sub\\", false, std::string("C:\\WORK\\SUB")},
      {"c:\\x", false, std::string("C:\\X")},
      {"d:x.txt", false, std::string("D:\\X.TXT")},
      {"D:\\X", false, std::string("D:\\X")},
      {"C:", false, std::string("C:\\WORK")},
      {"\\", false, std::string("C:\\")},
      {"e:x", false, ErrorNumber::DeviceUnavailable},
      {"E:\\X", false, ErrorNumber::DeviceUnavailable},
      {"", false, ErrorNumber::BadFileNameOrNumber},
      {"A B.PRN", false, std::string("C:\\WORK\\A B.PRN")},
      {"LPT1", false, std::string("C:\\WORK\\LPT1")},
  });
}

// Dot parts are resolved from left to right: A/./B/.. goes through A, A and A\B back to A. From
// \WORK one step up reaches the root and a second is refused; D: already stands at its root, so
// its first step up fails.
TEST_F(FullPath, DotPartsAndGoingAboveTheRoot) {
  check({
      {".\\A", false, std::string("C:\\WORK\\A")},
      {"..\\A", false, std::string("C:\\A")},
      {"A\\..\\B", false, std::string("C:\\WORK\\B")},
      {"A/./B/..", false, std::string("C:\\WORK\\A")},
      {"..", false, std::string("C:\\")},
      {"..\\..\\A", false, ErrorNumber::BadFileName},
      {"\\..", false, ErrorNumber::BadFileName},
      {"D:..", false, ErrorNumber::BadFileName},
  });
}

// A part without a dot is cut after eight characters and the rest becomes the extension, so
// LONGDIRECTORY turns into LONGDIRE.CTORY. With a dot written, more than eight characters before
// it are refused. The extension is not held to three characters, and the part before the dot may
// be empty.
TEST_F(FullPath, EightCharacterRuleAndSecondDot) {
  check({
      {"ABCDEFGHIJK", false, std::string("C:\\WORK\\ABCDEFGH.IJK")},
      {"ABCDEFGH.PRN", false, std::string("C:\\WORK\\ABCDEFGH.PRN")},
      {"ABCDEFGHI.PRN", false, ErrorNumber::BadFileName},
      {"ABCDEFGH.PRNX", false, std::string("C:\\WORK\\ABCDEFGH.PRNX")},
      {"A.B.C", false, ErrorNumber::BadFileName},
      {"...", false, ErrorNumber::BadFileName},
      {"LONGDIRECTORY\\X", false, std::string("C:\\WORK\\LONGDIRE.CTORY\\X")},
      {".PRN", false, std::string("C:\\WORK\\.PRN")},
  });
}

TEST_F(FullPath, ForbiddenCharactersAndWildcards) {
  for (char c : std::string("\"+,:;<=>[]|\x01\x1f\x7f\x84\x81\xe1\xff")) {
    // Through unsigned char the trace shows 0x84 as 132 and not as a negative number.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c)));
    // Allowing wildcards does not loosen the rule for these characters. The colon is among them
    // because here it stands third and so does not mark a drive.
    check({{std::string("AB") + c + "C.PRN", false, ErrorNumber::BadFileName},
           {std::string("AB") + c + "C.PRN", true, ErrorNumber::BadFileName}});
  }
  // * and ? pass just when wildcards are allowed. The last name has sixteen permitted characters
  // without a dot, so it also gets one after the eighth.
  check({
      {"K\x84SE.PRN", false, ErrorNumber::BadFileName},
      {"*.PRN", false, ErrorNumber::BadFileName},
      {"A?.PRN", false, ErrorNumber::BadFileName},
      {"*.prn", true, std::string("C:\\WORK\\*.PRN")},
      {"a?.*", true, std::string("C:\\WORK\\A?.*")},
      {"!#$%&'()-@^_`{}~", false, std::string("C:\\WORK\\!#$%&'().-@^_`{}~")},
  });
}

TEST_F(FullPath, LengthLimitCountsTheWholeDosForm) {
  // "C:" and 14 parts of "\" plus 8 letters make 128 characters; one more part of one or two letters crosses 129.
  std::string deep;
  for (int i = 0; i < 14; ++i) deep += "\\ABCDEFGH";
  ASSERT_EQ(deep.size() + 2, 128u);
  // The closing backslash is dropped and does not count, so the second name still has 128
  // characters; "\X" makes 130 and is refused.
  check({
      {deep, false, std::string("C:") + deep},
      {deep + "\\", false, std::string("C:") + deep},
      {deep + "\\X", false, ErrorNumber::BadFileName},
  });
  dirs['C'] = deep.substr(0, deep.size() - 2);  // 126 characters with the drive
  // 126 characters plus "\XY" make exactly 129, which is accepted, and "\XYZ" makes 130. With ".."
  // the last part goes first, leaving 119 plus 4, so the limit applies to the finished path.
  check({
      {"XY", false, std::string("C:") + dirs['C'] + "\\XY"},
      {"XYZ", false, ErrorNumber::BadFileName},
      {"..\\XYZ", false, std::string("C:") + deep.substr(0, deep.size() - 9) + "\\XYZ"},
  });
}

TEST_F(FullPath, CurrentDirectoryIsTakenAsTheHostGivesIt) {
  // The rules hold for what the name adds; the parts of the current directory are not checked again.
  dirs['C'] = "\\BUCHHA~1\\LONG NAME.WITH.DOTS";
  // The directory has two parts, so two steps up would reach the root and the third is refused.
  check({
      {"doc.prn", false, std::string("C:\\BUCHHA~1\\LONG NAME.WITH.DOTS\\DOC.PRN")},
      {"..\\doc.prn", false, std::string("C:\\BUCHHA~1\\DOC.PRN")},
      {"..\\..\\..\\doc.prn", false, ErrorNumber::BadFileName},
      {"d\x84.prn", false, ErrorNumber::BadFileName},
  });
  dirs['C'] = "\\";
  // At the root no second backslash is put before the name.
  check({{"doc.prn", false, std::string("C:\\DOC.PRN")}});
}

TEST_F(FullPath, CurrentDriveIsTheHosts) {
  drive = 'D';
  check({{"x", false, std::string("D:\\X")}, {"c:x", false, std::string("C:\\WORK\\X")}});
}

// The cut that delete and the interpreter's dir both make: over names as the opens build them, the root keeps
// its backslash, and a name that ends at the root has no last part.
TEST_F(FullPath, SplitIntoFolderAndPattern) {
  struct SplitCase {
    std::string name;
    std::string folder, pattern;
  };
  // The cut works on the finished path, from which a closing backslash is already gone: "sub\"
  // becomes C:\WORK\SUB and splits into C:\WORK and SUB. "D:" ends at the root and so leaves an
  // empty pattern.
  const SplitCase cases[] = {
      {"*.prn", "C:\\WORK", "*.PRN"},
      {"\\*.prn", "C:\\", "*.PRN"},
      {"\\", "C:\\", ""},
      {"D:", "D:\\", ""},
      {"d:a.prn", "D:\\", "A.PRN"},
      {"sub\\a?.*", "C:\\WORK\\SUB", "A?.*"},
      {"sub\\", "C:\\WORK", "SUB"},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto full = build(c.name, true);
    ASSERT_TRUE(std::holds_alternative<std::string>(full));
    const io::FolderAndPattern split = io::splitFullPath(std::get<std::string>(full));
    EXPECT_EQ(split.folder, c.folder);
    EXPECT_EQ(split.pattern, c.pattern);
  }
}

}  // namespace
}  // namespace qx::testing
