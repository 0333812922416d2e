// The error dispatcher with its printer message and unknown-error screen.
#include "control/error_dispatcher.h"

#include <cstdint>
#include <cstdio>

namespace qx::control {

namespace {
constexpr std::string_view kPrinterMessage1 =
    "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob";
constexpr std::string_view kPrinterMessage2 = "Papier eingelegt ist und der Drucker auf ON-LINE geschaltet ist !";
constexpr std::string_view kUnknownError = " Unbekannter Fehler Nr. ";
constexpr std::string_view kHotline = " Bitte rufen Sie den Autor an : (Hier steht normal die Hotlinenummer !!!)";

Resumption showPrinterMessage(Program& program) {
  console::TextScreen& screen = program.screen;
  screen.setColours(7, 0);
  screen.clearScreen();
  screen.writeText(kPrinterMessage1, console::Ending::LineBreak);
  screen.writeText(kPrinterMessage2, console::Ending::LineBreak);
  return {EntryPoint::End, exit_status::PrinterError};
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
  return {EntryPoint::End, exit_status::UnknownError};
}
}  // namespace

Resumption dispatchError(Program& program, const RaisedError& error) {
  switch (program.guard) {
    case GuardState::JobFileProbe:
      program.guard = GuardState::None;
      return {EntryPoint::CatalogueStart, exit_status::Done};
    case GuardState::ChosenFileProbe:
      program.guard = GuardState::None;
      return {EntryPoint::ListingStart, exit_status::Done};
    default:
      break;
  }
  const int failedSection = program.section;
  program.section = section::Dispatcher;
  try {
    if (program.guard == GuardState::PrinterTest || error.number == io::ErrorNumber::DeviceFault)
      return showPrinterMessage(program);
    return showUnknownError(program, error);
  } catch (const RaisedError& inner) {
    // Not dispatched again: the screens themselves failed.
    std::fprintf(stderr, "qx: Fehler %d beim Anzeigen von Fehler %d in Abschnitt %d\n",
                 static_cast<int>(inner.number), static_cast<int>(error.number), failedSection);
    return {EntryPoint::End, exit_status::UnknownError};
  }
}

}  // namespace qx::control
