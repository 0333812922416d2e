// Reads TERM, COLORTERM, NO_COLOR and the locale's character set into TerminalTraits.
#include "platform/terminal/terminal_traits.h"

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
  // The user's character set is only looked at: the program's own conversions keep the locale they had.
  // (setlocale rather than newlocale: glibc's newlocale leaks its search path when LOCPATH is set.)
  const char* current = ::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  std::string codeset = "ANSI_X3.4-1968";
  if (::setlocale(LC_CTYPE, "") != nullptr) codeset = ::nl_langinfo(CODESET);
  ::setlocale(LC_CTYPE, saved.c_str());
  return describeTerminal(std::getenv("TERM"), std::getenv("COLORTERM"), std::getenv("NO_COLOR"), codeset);
}

}  // namespace qx::platform
