// Which host names of a folder decide the DOS names that match a pattern.
#include "platform/files/short_name_reach.h"

namespace qx::platform {

bool ShortNameReach::reaches(std::string_view hostName) const {
  if (std::optional<std::string> direct = directShortName(hostName)) {
    if (pattern_.matches(*direct)) return true;
    if (direct->find('~') != std::string::npos) {
      const std::size_t dot = direct->find('.');
      if (pattern_.admitsExtension(dot == std::string::npos ? std::string_view() : std::string_view(*direct).substr(dot + 1)))
        return true;
    }
  }
  const AliasStem stem = aliasStemOf(hostName);
  return pattern_.admitsAliasOf(stem.prefix, stem.extension);
}

}  // namespace qx::platform
