// The error dispatcher with its printer message and unknown-error screen.
#include "control/error_dispatcher.h"

#include <cstdint>
#include <string>


namespace qx::control {

namespace {
constexpr std::string_view kPrinterMessage1 =
    "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob";
constexpr std::string_view kPrinterMessage2 = "Papier eingelegt ist und der Drucker auf ON-LINE geschaltet ist !";
constexpr std::string_view kUnknownError = " Unbekannter Fehler Nr. ";
constexpr std::string_view kHotline = " Bitte rufen Sie den Autor an : (Hier steht normal die Hotlinenummer !!!)";

// Whose failure an error is, decided here alone: it picks the screen, the form of the failure line and the exit
// status. The printer test and error 25 show the printer message; a number the printer raised anywhere else shows
// the unknown-error screen, but is the printer's failure all the same.
struct Verdict {
  bool printerMessage;
  bool printersFailure;

  int exitStatus() const { return printersFailure ? exit_status::PrinterFailed : exit_status::UnknownError; }
};

Verdict verdictOn(GuardState guard, const RaisedError& error) {
  const bool message = guard == GuardState::PrinterTest || error.number == io::ErrorNumber::DeviceFault;
  return {message, message || error.printer};
}

std::string numberAndSection(const RaisedError& error) {
  return "error " + std::to_string(static_cast<int>(error.number)) + " in section " + std::to_string(error.section);
}

// The printer message's line is the printer's own words ("printer socket://10.1.2.3:9100: connection refused");
// the unknown-error screen's names the number and section first ("error 53 in section 50: RECHNUNG.PRN: no such
// file").
std::string failureLineOf(const Verdict& verdict, const RaisedError& error) {
  const std::string& words = error.words;
  if (verdict.printerMessage) return words.empty() ? "printer failed: " + numberAndSection(error) : words;
  return numberAndSection(error) + (words.empty() ? "" : ": " + words);
}

void showPrinterMessage(Program& program) {
  console::TextScreen& screen = program.screen;
  screen.setColours(7, 0);
  screen.clearScreen();
  screen.writeText(kPrinterMessage1, console::Ending::LineBreak);
  screen.writeText(kPrinterMessage2, console::Ending::LineBreak);
}

void showUnknownError(Program& program, const RaisedError& error) {
  program.guard = GuardState::None;
  console::TextScreen& screen = program.screen;
  // Cleared in the colours in effect when the error arose: blue during the print run.
  screen.clearScreen();
  screen.writeText(kUnknownError, console::Ending::Stay);
  screen.writeNumber(static_cast<std::int16_t>(error.number), console::Ending::Stay);
  screen.writeText("/", console::Ending::Stay);
  screen.writeNumber(static_cast<std::int32_t>(error.section), console::Ending::LineBreak);
  screen.writeText(kHotline, console::Ending::LineBreak);
}
}  // namespace

Resumption dispatchError(Program& program, const RaisedError& error) {
  switch (program.guard) {
    // A probe that fails is an answer, not a failure: its words go with it.
    case GuardState::JobFileProbe:
      program.guard = GuardState::None;
      return {EntryPoint::CatalogueStart, exit_status::Done};
    case GuardState::ChosenFileProbe:
      program.guard = GuardState::None;
      return {EntryPoint::ListingStart, exit_status::Done};
    default:
      break;
  }
  const Verdict verdict = verdictOn(program.guard, error);
  program.section = section::Dispatcher;
  const std::string line = failureLineOf(verdict, error);
  try {
    if (verdict.printerMessage) {
      showPrinterMessage(program);
    } else {
      showUnknownError(program, error);
    }
    return {EntryPoint::End, verdict.exitStatus(), line};
  } catch (const RaisedError& inner) {
    // Not dispatched again: the screens themselves failed. Said after the terminal is handed back.
    return {EntryPoint::End, verdict.exitStatus(),
            "error " + std::to_string(static_cast<int>(inner.number)) + " while showing " + line};
  }
}

}  // namespace qx::control
