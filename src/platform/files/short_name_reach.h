// Which host names of a folder decide the DOS names that match a pattern, so that a few DOS names of a large
// folder are worked out from a few of its names.
#pragma once

#include <string_view>

#include "platform/files/dos_names.h"

namespace qx::platform {

// The DOS names of a folder depend on each other: of names with the same letters the first in byte order keeps
// them, and aliases are numbered past every name taken before. An entry whose DOS name matches the pattern depends
// only on names this reaches: those whose direct name matches it (the rivals for that name), those some alias of
// which could match it, whatever the number (all aliases of one stem alike, and a stem whose aliases meet another's
// from some number on meets them at every higher one), and direct names with a "~" in an extension the pattern
// asks for (which an alias there could have had). So assignShortNames over the names reached gives every entry
// whose DOS name matches the pattern the name it has among the whole folder, and no entry left out matches.
class ShortNameReach {
 public:
  explicit ShortNameReach(std::string_view pattern) : pattern_(pattern) {}

  bool reaches(std::string_view hostName) const;

 private:
  NamePattern pattern_;
};

}  // namespace qx::platform
