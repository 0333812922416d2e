// The usage text, the version, and the refusal of unknown arguments.
#include "control/command_line.h"

#include <string_view>

namespace qx::control {

namespace {

constexpr std::string_view kVersion = "qx (BOGENLAUF) 1.0\n";

constexpr std::string_view kUsage =
    R"(Usage: qx [--help | --version]

Sends raw printer files (*.PRN) from the current directory to the printer, a chosen
number of times. Without arguments qx shows the newest *.PRN files, asks for a file
name and a number of pages, and prints with a progress display (Escape cancels).

Job file: if qx.dat lies in the current directory, qx prints at once without questions.
It holds three items, on three lines or separated by commas:
  the file name, the byte count (for the progress display), the number of pages.
qx tests the printer, deletes qx.dat and prints; with no printer qx.dat stays.

Environment:
  QX_LPT1          what the printer is:
                     /dev/usb/lp0, /dev/lp0   a USB or parallel printer device (default:
                                              whichever exists)
                     socket://HOST:PORT       a network printer taking raw TCP (port 9100
                                              when none is given), e.g. socket://10.0.0.7
                     |COMMAND                 a command taking the bytes on its standard
                                              input, e.g. "|lp -d office -o raw"
                     file:PATH                append to a file, or write into a FIFO
  QX_LPT1_TIMEOUT  seconds a printer may take no bytes before it counts as not ready
                   (default 45; 0 waits for ever)
  COMSPEC          the command interpreter for the directory listing (default: the
                   qxcmd beside qx)
  QX_DRIVE_C       the host directory that is drive C: (default /); QX_DRIVE_D and so on
                   add further drives
  QX_SCREEN_DUMP   a file that receives the final screen (text, attributes, cursor)

Exit status:
  0   printed, cancelled, or ended at a question
  1   the unknown-error screen ("Unbekannter Fehler")
  2   the printer message ("Druckerfehler")
  64  an unknown argument
  128+N  ended by signal N (SIGTERM, SIGHUP)
)";

}  // namespace

std::optional<int> handleArguments(int argc, const char* const* argv, std::string& out, std::string& err) {
  if (argc <= 1) return std::nullopt;
  const std::string_view first = argv[1];
  if (argc == 2 && (first == "--help" || first == "-h")) {
    out = kUsage;
    return 0;
  }
  if (argc == 2 && first == "--version") {
    out = kVersion;
    return 0;
  }
  // --help and --version stand alone; with anything beside them the first word that is not alone is named.
  const std::string_view refused = argc == 2 || (first != "--help" && first != "-h" && first != "--version")
                                       ? first
                                       : std::string_view(argv[2]);
  err = "qx: unknown argument '" + std::string(refused) + "' (try qx --help)\n";
  return kUsageExitStatus;
}

}  // namespace qx::control
