// What the terminal named by the environment can do: place the cursor, which colours, which character set.
#pragma once

#include <string>

namespace qx::platform {

struct TerminalTraits {
  bool addressable = true;         // the cursor can be placed: the full-screen terminal, else the plain stream
  bool colour = true;              // colour sequences at all (NO_COLOR turns them off)
  bool trueColour = false;         // the VGA palette as 24-bit colours, else the 16 SGR colours
  bool brightBackgrounds = false;  // the 16-colour output may use the bright backgrounds 100 to 107
  std::string codeset = "UTF-8";   // the locale's character set, as nl_langinfo(CODESET) names it
};

// The traits for these settings; a null pointer is an unset variable.
TerminalTraits describeTerminal(const char* term, const char* colorTerm, const char* noColor, std::string codeset);

// The traits of this process's environment and locale (LC_ALL, LC_CTYPE, LANG), without changing its locale.
TerminalTraits terminalFromEnvironment();

}  // namespace qx::platform
