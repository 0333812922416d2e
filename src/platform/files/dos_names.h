// DOS 8.3 file names: which names fit, the short aliases of host names that do not, and wildcard matching.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::platform {

// A character a short name may hold: A-Z, a-z, 0-9, ! # $ % & ' ( ) - @ ^ _ ` { } ~ and every byte from
// 128 up. Not: bytes below 32, blank, DEL (127), and " * + , . / : ; < = > ? [ \ ] |.
bool isShortNameChar(unsigned char c);

// 1 to 8 name characters, then optionally "." and 0 to 3 extension characters ("NAME." fits, ".PRN",
// "A.B.C" and "NINECHARS" do not). The name is in code page 437; letter case does not matter.
bool fitsShortName(std::string_view cp437Name);

// Letters a-z to A-Z; every other byte (umlauts included) stays as it is.
std::string upperAscii(std::string_view text);
bool equalIgnoringCase(std::string_view a, std::string_view b);

// A host name (UTF-8, or plain bytes) in code page 437: ASCII stays as it is, UTF-8 characters become
// their code page 437 bytes. nullopt when the name is not valid UTF-8 or holds a character without a byte.
std::optional<std::string> hostNameToCp437(std::string_view hostName);
// A code page 437 name as a host name in UTF-8.
std::string cp437ToHostName(std::string_view cp437Name);

// The name DOS shows for a host name that needs no alias: its code page 437 form upper-cased, when that
// fits 8.3 and does not end in "." (a host name "A." would otherwise be shown as a name that finds it not).
std::optional<std::string> directShortName(std::string_view hostName);

// The alias form "BUCHHA~1.PRN": up to 6 characters of the name part (fewer when the number has more
// digits than 1), "~", the number (from 1), and "." with up to 3 characters of the last extension.
// Only plain ASCII short-name characters are kept, upper-cased (so every alias is a name the file layer
// accepts); blanks, dots and everything else are dropped, and "_" stands in for a name part left empty.
// Leading dots do not start an extension (".profile" gives "PROFIL~1").
std::string shortAlias(std::string_view hostName, int number);

// What every alias of a host name keeps, whatever its number: up to 6 characters of the name part ("_" when none
// are left) and up to 3 of the last extension (none when none are left).
struct AliasStem {
  std::string prefix;
  std::string extension;
};
AliasStem aliasStemOf(std::string_view hostName);

// DOS wildcard matching of an 8.3 name against an 8.3 pattern, without regard to case. Name and
// extension are matched separately, each padded with blanks to 8 and 3: "?" matches any one character
// or the padding, "*" matches the rest of its part (characters after it in that part are ignored).
// A pattern without "." asks for an empty extension: "*" and "*." match only names without one,
// "QX" matches "QX" but not "QX.DAT"; "*.*" matches every name.
bool matchesPattern(std::string_view shortName, std::string_view pattern);

// A pattern of matchesPattern read once, for the many names of a folder.
class NamePattern {
 public:
  explicit NamePattern(std::string_view pattern);
  bool matches(std::string_view shortName) const;
  // Whether an extension (up to 3 characters, or none) is one the pattern asks for.
  bool admitsExtension(std::string_view extension) const;
  // Whether some alias of a host name matches, whatever its number: `prefix` is what an alias keeps of its name
  // part (1 to 6 characters, "_" for none), `extension` of its last extension (0 to 3).
  bool admitsAliasOf(std::string_view prefix, std::string_view extension) const;

 private:
  std::array<char, 8> name_{};       // upper case, "*" spread as "?", padded with blanks
  std::array<char, 3> extension_{};  // the same
};

// Names packed end to end in one buffer: 100,000 names cost little more than their bytes.
class NameList {
 public:
  NameList() = default;
  NameList(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) add(name);
  }
  void add(std::string_view name) {
    bytes_.append(name);
    ends_.push_back(bytes_.size());
  }
  std::size_t size() const { return ends_.size(); }
  // What the list takes in memory, about.
  std::size_t bytes() const { return bytes_.capacity() + ends_.capacity() * sizeof(std::size_t); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;  // where each name ends in bytes_
};

// The DOS names of all entries of one directory (host names, any order, without "." and ".."), in the
// order given. Deterministic for a given set of names: the host names are taken in byte order; each one
// whose direct short name is still free keeps it (so of "A.PRN" and "a.prn" the first keeps "A.PRN");
// the rest get aliases, numbered from 1 per name part and extension, skipping any name already taken.
std::vector<std::string> assignShortNames(const NameList& hostNames);

}  // namespace qx::platform
