// The error dispatcher with its printer message and unknown-error screen.
#include "control/error_dispatcher.h"

#include <cstdint>
#include <string>

#include "platform/base/diagnosis.h"

namespace qx::control {

namespace {
constexpr std::string_view kPrinterMessage1 =
    "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob";
constexpr std::string_view kPrinterMessage2 = "Papier eingelegt ist und der Drucker auf ON-LINE geschaltet ist !";
constexpr std::string_view kUnknownError = " Unbekannter Fehler Nr. ";
constexpr std::string_view kHotline = " Bitte rufen Sie den Autor an : (Hier steht normal die Hotlinenummer !!!)";

std::string numberAndSection(const RaisedError& error) {
  return "error " + std::to_string(static_cast<int>(error.number)) + " in section " + std::to_string(error.section);
}

// The printer's own note says it all ("printer socket://10.1.2.3:9100: connection refused").
std::string printerMessageLine(const RaisedError& error) {
  const std::string reason = platform::failureNote();
  return reason.empty() ? "printer failed: " + numberAndSection(error) : reason;
}

// "error 53 in section 50: RECHNUNG.PRN: no such file".
std::string unknownErrorLine(const RaisedError& error) {
  const std::string reason = platform::failureNote();
  return numberAndSection(error) + (reason.empty() ? "" : ": " + reason);
}

Resumption showPrinterMessage(Program& program) {
  console::TextScreen& screen = program.screen;
  screen.setColours(7, 0);
  screen.clearScreen();
  screen.writeText(kPrinterMessage1, console::Ending::LineBreak);
  screen.writeText(kPrinterMessage2, console::Ending::LineBreak);
  return {EntryPoint::End, exit_status::PrinterFailed, true};
}

Resumption showUnknownError(Program& program, const RaisedError& error) {
  program.guard = GuardState::None;
  console::TextScreen& screen = program.screen;
  // Cleared in the colours in effect when the error arose: blue during the print run.
  screen.clearScreen();
  screen.writeText(kUnknownError, console::Ending::Stay);
  screen.writeNumber(static_cast<std::int16_t>(error.number), console::Ending::Stay);
  screen.writeText("/", console::Ending::Stay);
  screen.writeNumber(static_cast<std::int32_t>(error.section), console::Ending::LineBreak);
  screen.writeText(kHotline, console::Ending::LineBreak);
  // A number the printer raised is the printer's failure, like the printer message.
  return {EntryPoint::End, error.printer ? exit_status::PrinterFailed : exit_status::UnknownError, true};
}
}  // namespace

Resumption dispatchError(Program& program, const RaisedError& error) {
  switch (program.guard) {
    // A probe that fails is an answer, not a failure: its note must not stand for a later one.
    case GuardState::JobFileProbe:
      program.guard = GuardState::None;
      platform::forgetFailure();
      return {EntryPoint::CatalogueStart, exit_status::Done};
    case GuardState::ChosenFileProbe:
      program.guard = GuardState::None;
      platform::forgetFailure();
      return {EntryPoint::ListingStart, exit_status::Done};
    default:
      break;
  }
  program.section = section::Dispatcher;
  const bool printerMessage = program.guard == GuardState::PrinterTest || error.number == io::ErrorNumber::DeviceFault;
  const std::string line = printerMessage ? printerMessageLine(error) : unknownErrorLine(error);
  try {
    Resumption shown = printerMessage ? showPrinterMessage(program) : showUnknownError(program, error);
    shown.failureLine = line;
    return shown;
  } catch (const RaisedError& inner) {
    // Not dispatched again: the screens themselves failed. Said after the terminal is handed back.
    return {EntryPoint::End, printerMessage || error.printer ? exit_status::PrinterFailed : exit_status::UnknownError,
            true, "error " + std::to_string(static_cast<int>(inner.number)) + " while showing " + line};
  }
}

}  // namespace qx::control
