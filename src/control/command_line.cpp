// The usage text, the version, and the reading of the arguments through getopt_long.
#include "control/command_line.h"

#include <getopt.h>

#include <string_view>

#include "platform/base/diagnosis.h"

#ifndef QX_VERSION
#error "QX_VERSION is set by the build, from the project version, so that qx --version and the package agree"
#endif

namespace qx::control {

namespace {

// QX_VERSION is joined to its neighbours as adjacent string literals, so the build has to define
// it with its quotes, not as a bare number. The line feed is part of the text, so a writer adds
// nothing.
constexpr std::string_view kVersion = "qx (BOGENLAUF) " QX_VERSION "\n";

// A raw string: everything up to )usage" is taken literally, so the quotes, the parentheses and
// the \r\n of the printf example reach the reader as typed and need no escapes. The text begins
// directly after the opening bracket, which avoids an empty first line. Nothing derives it from
// the option tables below: a changed option has to be changed here as well.
constexpr std::string_view kUsage =
    R"usage(Usage: qx [-h | --help | -V | --version | --check]

Sends raw printer files (*.PRN) from the current directory to the printer, a
chosen number of times. Without arguments qx shows the newest *.PRN files, asks
for a file name and a number of pages, and prints with a progress display
(Escape cancels). The screen is German, 80 by 25, in code page 437.

Job file: if qx.dat lies in the current directory, qx prints at once without
questions. It holds three items, on three lines or separated by commas:
  1. the name of the file to print
  2. its byte count (used by the progress display only)
  3. the number of pages (copies of the whole file), a whole number from 1
qx tests the printer, renames qx.dat to .qx-held.dat for the run and prints;
with no printer qx.dat stays. A job that does not get through is renamed back
(or kept as qx-unprinted-N.dat beside a newer qx.dat, which a later start
prints once no qx.dat is there, the oldest first); a held file left by a
killed run is put back by the next start.

Options:
  -h, --help     show this help and end
  -V, --version  show the version and end
  --check        look at the printer QX_LPT1 names, as a run would find it,
                 without sending anything; say what was found and end with
                 0 when qx would use it, 2 when not
  --             end of the options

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
  QX_DOCUMENT_FORMAT
                   the MIME type an IPP printer is sent the bytes as (default
                   application/vnd.cups-raw where the printer lists it, else
                   application/octet-stream); qx --check shows those listed
  COMSPEC          the command interpreter that writes the directory listing
                   (default: the bundled qxcmd, PREFIX/libexec/qx/qxcmd for
                   PREFIX/bin/qx, or the one beside a qx in a build folder)
  QX_COMMAND_TIMEOUT
                   seconds the interpreter may take before it and what it
                   started are ended (default 60; 0 waits for ever)
  QX_TRUST_DIR     where the certificates of ipps:// printers are kept once
                   trusted (default ~/.cups/ssl; for root the ssl folder of
                   CUPS_SERVERROOT, else /etc/cups/ssl)
  QX_DRIVE_C       the host directory that is drive C: (default /);
                   QX_DRIVE_D and so on add further drives; no name leads
                   off its drive (a .. or a symbolic link leaving it)
  QX_DROP_FOLDER   set by the drop-folder service to its folder: names
                   open only beneath it (and QX_ALLOWED_FOLDERS)
  QX_ALLOWED_FOLDERS
                   further host folders, separated by ':', whose files may
                   be opened; set alone, a run opens names beneath them only
  QX_SCREEN_DUMP   a file that receives the final screen: text, attributes,
                   cursor
  QX_DEBUG_LOG     a file that receives a log of the printer, the interpreter
                   and the keys (off when unset)
  QX_JOB_LOG       a file that gets one JSON line for every run that had a job:
                   the file, the printer, the outcome and why (off when unset)

The drop-folder service (qx-watch@.service) also reads QX_SETTLE_TIME (default
2) and QX_RETRY_PAUSE (default 60, at least 5); see qx(1).

When qx ends with the printer message or the unknown-error screen, one line
on standard error says what failed, where and why, in English.

Examples:
  QX_LPT1=/dev/usb/lp0 qx                    a USB printer
  QX_LPT1=socket://192.168.1.40:9100 qx      a network printer on port 9100
  QX_LPT1='|lp -d office -o raw' qx          a raw print queue
  QX_LPT1=ipp://192.168.1.40/ipp/print qx    an IPP printer
  QX_LPT1=cups:office qx                     the print server's queue office
  printf 'RECHNUNG.PRN,%s,3\r\n' "$(stat -c %s RECHNUNG.PRN)" > qx.dat; qx
                                             three copies, without questions

Exit status:
  0      printed, cancelled, or ended at a question; --check: printer usable
  1      the unknown-error screen ("Unbekannter Fehler") for the job, a file
         or the listing
  2      the printer failed: the printer message ("Druckerfehler"), or the
         unknown-error screen for an error of the printer; --check: the
         printer would not be used
  64     an argument qx does not know, or a QX_LPT1, QX_LPT1_TIMEOUT,
         QX_COMMAND_TIMEOUT, QX_DROP_FOLDER or QX_ALLOWED_FOLDERS setting
         that cannot be used
  65     the job file's page count is not a whole number of at least 1:
         nothing is printed and qx.dat stays
  74     the help, version or check could not be written, or the final
         screen of a run without a terminal that would have ended with 0
         (a reader that takes nothing is waited for QX_LPT1_TIMEOUT)
  128+N  ended by signal N (SIGTERM, SIGHUP, SIGINT, SIGQUIT)
)usage";

// Has no line feed, because refused() puts one behind it. It repeats the option list that opens
// kUsage, so the two must be changed together.
constexpr std::string_view kShortUsage = "usage: qx [-h | --help | -V | --version | --check]";

// getopt_long's answers for the long options without a short form.
constexpr int kCheckOption = 256;

// With a null third field getopt_long returns the fourth, so --help yields the same 'h' as -h and
// one case in actionOf serves both. 256 lies above every single-byte character, so --check cannot
// be mistaken for a short option. The zero entry marks the end of the table; without it
// getopt_long would read on past the array.
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"check", no_argument, nullptr, kCheckOption},
    {nullptr, 0, nullptr, 0},
};

// "+": stop at the first word that is no option instead of moving it behind the options.
constexpr const char* kShortOptions = "+hV";

// The refused word as the message shows it: control characters would break the one line or steer the terminal.
std::string shown(std::string_view word) { return platform::oneLine(word); }

// Turns a reason into the complete line, for example "qx: unknown option '-x'; usage: qx [...]"
// with its line feed. The reason is inserted as it is, so callers must pass words from the command
// line through shown() first.
Arguments refused(const std::string& why) {
  return {Action::Refused, "qx: " + why + "; " + std::string(kShortUsage) + "\n"};
}

// readArguments deals with '?' before it comes here, so the default is met only by an option that
// was added to the tables without a case. Such an option would end as Refused with an empty
// refusal text, so each new one needs its case here.
Action actionOf(int answer) {
  switch (answer) {
    case 'h':
      return Action::Help;
    case 'V':
      return Action::Version;
    case kCheckOption:
      return Action::Check;
    default:
      return Action::Refused;
  }
}

}  // namespace

// Reads from left to right and returns at the first thing it refuses; a valid option is only
// remembered, so a bad word behind it still counts. "--help --check" gives "option '--check'
// cannot follow '--help'". getopt_long keeps its position in globals, so two calls must not
// overlap.
Arguments readArguments(int argc, char* const* argv) {
  ::optind = 0;  // 0, not 1: glibc starts over completely, so every call reads its own argv
  ::opterr = 0;  // the refusal is ours, on one line
  // Run also means "no option seen yet", which the test for a second option relies on.
  Action chosen = Action::Run;
  std::string chosenName;
  for (;;) {
    // The word being read: optind names it, or (within a cluster of short options) still names it.
    const int current = ::optind == 0 ? 1 : ::optind;
    // Taken before the call, since getopt_long may move optind on. Past the last argument the word
    // is empty, because argv[argc] is a null pointer that a string_view must not be built from.
    const std::string_view word = current < argc ? argv[current] : "";
    const bool isLong = word.substr(0, 2) == "--";
    const int answer = ::getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    // Covers the end of argv, a "--" and, through the "+", the first word that is no option. A
    // "--" counts as long above but leaves here before a name is made of it.
    if (answer == -1) break;
    // A long option as written up to its '=', a short one as its letter.
    std::string name = isLong ? shown(word.substr(0, word.find('='))) : std::string("-");
    // For a refused letter the answer is only '?', and optopt holds the letter itself: "-hx" is
    // reported as '-x', not as the whole cluster.
    if (!isLong) name += shown(std::string(1, static_cast<char>(answer == '?' ? ::optopt : answer)));
    // glibc sets optopt for a long option that was given a value it does not take, and leaves it 0 for a
    // long option it does not know.
    if (answer == '?' && isLong && ::optopt != 0) return refused("option '" + name + "' takes no value");
    if (answer == '?') return refused("unknown option '" + name + "'");
    // The same option twice is refused too, as in "-h --help".
    if (chosen != Action::Run) return refused("option '" + name + "' cannot follow '" + chosenName + "'");
    chosen = actionOf(answer);
    // Kept as typed: getopt_long accepts unambiguous abbreviations, so "--ver" is quoted as
    // '--ver'.
    chosenName = name;
  }
  // optind now names the first word left unread. "qx --" passes as a plain run, while "qx --
  // A.PRN" and "qx A.PRN --help" are both refused over 'A.PRN'.
  if (::optind < argc) return refused("unexpected argument '" + shown(argv[::optind]) + "'");
  return {chosen, {}};
}

// The view refers to a literal, so it stays valid for the whole run.
std::string_view usageText() { return kUsage; }

std::string_view versionText() { return kVersion; }

}  // namespace qx::control
