// Reads TERM, COLORTERM, NO_COLOR and the locale's character set into TerminalTraits.
#include "platform/terminal_traits.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace qx::platform {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Terminal families that show the bright backgrounds 100 to 107; a console or a plain VT does not.
bool hasBrightBackgrounds(std::string_view term) {
  static constexpr std::array<std::string_view, 14> kFamilies = {
      "xterm", "screen", "tmux", "rxvt", "vte", "gnome", "konsole", "alacritty", "kitty", "foot", "wezterm", "putty",
      "iterm", "st-"};
  for (std::string_view family : kFamilies) {
    if (startsWith(term, family)) return true;
  }
  return term.find("256color") != std::string_view::npos || term.find("16color") != std::string_view::npos ||
         term.find("direct") != std::string_view::npos;
}

}  // namespace

TerminalTraits describeTerminal(const char* term, const char* colorTerm, const char* noColor, std::string codeset) {
  TerminalTraits traits;
  const std::string_view name = term != nullptr ? term : "";
  traits.addressable = !name.empty() && name != "dumb";
  traits.colour = noColor == nullptr || *noColor == '\0';
  traits.trueColour = colorTerm != nullptr && (std::strcmp(colorTerm, "truecolor") == 0 || std::strcmp(colorTerm, "24bit") == 0);
  traits.brightBackgrounds = hasBrightBackgrounds(name);
  traits.codeset = std::move(codeset);
  return traits;
}

TerminalTraits terminalFromEnvironment() {
  // A locale object of its own: the program's conversions keep the C locale whatever the user's is.
  std::string codeset = "ANSI_X3.4-1968";
  if (locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    codeset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
  }
  return describeTerminal(std::getenv("TERM"), std::getenv("COLORTERM"), std::getenv("NO_COLOR"), codeset);
}

}  // namespace qx::platform
