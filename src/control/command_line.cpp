// The usage text, the version, and the refusal of unknown arguments.
#include "control/command_line.h"

#include <string_view>

#ifndef QX_VERSION
#error "QX_VERSION is set by the build, from the project version, so that qx --version and the package agree"
#endif

namespace qx::control {

namespace {

constexpr std::string_view kVersion = "qx (BOGENLAUF) " QX_VERSION "\n";

constexpr std::string_view kUsage =
    R"usage(Usage: qx [--help | --version]

Sends raw printer files (*.PRN) from the current directory to the printer, a
chosen number of times. Without arguments qx shows the newest *.PRN files, asks
for a file name and a number of pages, and prints with a progress display
(Escape cancels). The screen is German, 80 by 25, in code page 437.

Job file: if qx.dat lies in the current directory, qx prints at once without
questions. It holds three items, on three lines or separated by commas:
  1. the name of the file to print
  2. its byte count (used by the progress display only)
  3. the number of pages (copies of the whole file)
qx tests the printer, deletes qx.dat and prints; with no printer qx.dat stays.

Environment:
  QX_LPT1          what the printer is, one of:
                     DEVICE              a printer device such as /dev/usb/lp0
                     socket://HOST:PORT  a network printer taking raw TCP
                                         (port 9100 when none is given)
                     |COMMAND            a command that takes the bytes on its
                                         standard input, run by /bin/sh -c
                     file:PATH           append to a file, or write into a FIFO
                     ipp://HOST[:PORT]/PATH, ipps://...
                                         an IPP printer or print server queue;
                                         the job is followed until printed
                     cups:QUEUE          a queue of the local print server
                   unset: /dev/usb/lp0, else /dev/lp0, else the print server's
                   default queue (PRINTER, LPDEST, the server's own)
  QX_LPT1_TIMEOUT  seconds a printer may take no bytes before it counts as not
                   ready (default 45; 0 waits for ever)
  COMSPEC          the command interpreter that writes the directory listing
                   (default: the qxcmd installed beside qx)
  QX_DRIVE_C       the host directory that is drive C: (default /);
                   QX_DRIVE_D and so on add further drives
  QX_SCREEN_DUMP   a file that receives the final screen: text, attributes,
                   cursor
  QX_DEBUG_LOG     a file that receives a log of the printer, the interpreter
                   and the keys (off when unset)

Examples:
  QX_LPT1=/dev/usb/lp0 qx                    a USB printer
  QX_LPT1=socket://192.168.1.40:9100 qx      a network printer on port 9100
  QX_LPT1='|lp -d office -o raw' qx          a raw print queue
  QX_LPT1=ipp://192.168.1.40/ipp/print qx    an IPP printer
  QX_LPT1=cups:office qx                     the print server's queue office
  printf 'RECHNUNG.PRN,%s,3\r\n' "$(stat -c %s RECHNUNG.PRN)" > qx.dat; qx
                                             three copies, without questions

Exit status:
  0      printed, cancelled, or ended at a question
  1      the unknown-error screen ("Unbekannter Fehler")
  2      the printer message ("Druckerfehler")
  64     an argument qx does not know
  74     the help or version could not be written
  128+N  ended by signal N (SIGTERM, SIGHUP, SIGINT, SIGQUIT)
)usage";

bool isOption(std::string_view word) { return word == "--help" || word == "--version"; }

// The refused word as the message shows it: control characters would break the one line or steer the terminal.
std::string shown(std::string_view word) {
  std::string text;
  for (char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    text += (byte < 0x20 || byte == 0x7f) ? '?' : c;
  }
  return text;
}

}  // namespace

std::optional<int> handleArguments(int argc, const char* const* argv, std::string& out, std::string& err) {
  if (argc <= 1) return std::nullopt;
  const std::string_view first = argv[1];
  if (argc == 2 && first == "--help") {
    out = kUsage;
    return 0;
  }
  if (argc == 2 && first == "--version") {
    out = kVersion;
    return 0;
  }
  // --help and --version stand alone; the message names the first word that cannot stand where it is.
  err = isOption(first) ? "qx: " + std::string(first) + " takes no further argument: '" + shown(argv[2]) + "'"
                        : "qx: unknown argument '" + shown(first) + "'";
  err += " (try qx --help)\n";
  return kUsageExitStatus;
}

}  // namespace qx::control
