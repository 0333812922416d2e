// What a raised error leads to, by guard state and number, and the two screens the dispatcher shows.
#include "control/error_dispatcher.h"

#include <gtest/gtest.h>

#include "support/program_rig.h"
#include "support/screen_text.h"

namespace qx::control {
namespace {

using io::ErrorNumber;

using Dispatcher = testing::ProgramTest;
using testing::trimmedRow;

// A probe here is an error the program expected: the guard alone picks the entry point to go on
// from, CatalogueStart after the job file and ListingStart after the chosen file. The guard has to
// be None afterwards, or the next real error would run under a probe's guard.
TEST_F(Dispatcher, FailedProbesResumeSilently) {
  struct Case {
    GuardState guard;
    EntryPoint next;
  };
  for (Case c : {Case{GuardState::JobFileProbe, EntryPoint::CatalogueStart},
                 Case{GuardState::ChosenFileProbe, EntryPoint::ListingStart}}) {
    // Both cases write to the same screen, so the check below compares just the first four
    // characters, whatever the second round adds behind them. A dispatcher that cleared the screen
    // or wrote at its top would overwrite them.
    program.screen.writeText("kept", console::Ending::Stay);
    program.guard = c.guard;
    Resumption r = dispatchError(program, RaisedError{ErrorNumber::FileNotFound, 70});
    EXPECT_EQ(r.next, c.next);
    EXPECT_EQ(program.guard, GuardState::None);
    EXPECT_EQ(trimmedRow(program.screen, 1).substr(0, 4), "kept") << "nothing is shown";
  }
}

// Two ways lead to the printer message: the PrinterTest guard, shown here with two different
// numbers, and DeviceFault with no guard set.
TEST_F(Dispatcher, PrinterTestFailuresAndDeviceFaultsShowThePrinterMessage) {
  struct Case {
    GuardState guard;
    ErrorNumber number;
  };
  for (Case c : {Case{GuardState::PrinterTest, ErrorNumber::DeviceUnavailable},
                 Case{GuardState::PrinterTest, ErrorNumber::OutOfPaper},
                 Case{GuardState::None, ErrorNumber::DeviceFault}}) {
    // White on blue gives attribute 0x17 (background 1 times 16, plus 7). Finding 0x07 below
    // therefore proves that the dispatcher sets its own colours for this screen instead of taking
    // over the ones in effect.
    program.screen.setColours(7, 1);
    program.guard = c.guard;
    Resumption r = dispatchError(program, RaisedError{c.number, 60});
    EXPECT_EQ(r.next, EntryPoint::End);
    EXPECT_EQ(r.exitStatus, exit_status::PrinterFailed);
    EXPECT_EQ(trimmedRow(program.screen, 1), "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob");
    EXPECT_EQ(trimmedRow(program.screen, 2), "Papier eingelegt ist und der Drucker auf ON-LINE geschaltet ist !");
    EXPECT_EQ(program.screen.image().at(1, 1).attr, 0x07) << "always light grey on black";
    EXPECT_EQ(program.screen.row(), 3);
  }
}

TEST_F(Dispatcher, OtherErrorsShowNumberAndSectionInTheColoursInEffect) {
  program.screen.setColours(7, 1);
  program.section = 50;
  Resumption r = dispatchError(program, RaisedError{ErrorNumber::InputPastEnd, 0});
  EXPECT_EQ(r.next, EntryPoint::End);
  EXPECT_EQ(r.exitStatus, exit_status::UnknownError);
  EXPECT_EQ(trimmedRow(program.screen, 1), " Unbekannter Fehler Nr.  62 / 0");
  EXPECT_EQ(trimmedRow(program.screen, 2), " Bitte rufen Sie den Autor an : (Hier steht normal die Hotlinenummer !!!)");
  EXPECT_EQ(program.screen.image().at(1, 1).attr, 0x17);
  EXPECT_EQ(program.screen.image().at(25, 80).attr, 0x17) << "the whole screen is cleared";

  // Dispatched on the screen the first error left. The message must stand in row 1 again, so the
  // dispatcher has to start from the top each time and not go on below the earlier text.
  dispatchError(program, RaisedError{ErrorNumber::BadFileName, 999});
  EXPECT_EQ(trimmedRow(program.screen, 1), " Unbekannter Fehler Nr.  64 / 999");
}

// The exit status tells the printer's failure from the job's, and the failure line says what the screen meant,
// in the words the error brought.
TEST_F(Dispatcher, ErrorScreensCarryTheirExitStatusAndFailureLine) {
  // In the error, the third member is true in the rows where a printer raised it. That flag turns
  // the status to PrinterFailed for numbers such as 24 and 27; error 25 gets that status even
  // without it.
  struct Case {
    const char* what;
    GuardState guard;
    RaisedError error;
    int status;
    std::string line;
  };
  // Without a guard the line is the number and section, then a colon and the words if there are
  // any. The printer test gives the words alone, and error 25 without words is introduced by
  // "printer failed".
  const Case cases[] = {
      {"a missing file", GuardState::None, {ErrorNumber::FileNotFound, 50, false, "RECHNUNG.PRN: no such file"},
       exit_status::UnknownError, "error 53 in section 50: RECHNUNG.PRN: no such file"},
      {"a bad job file, no words", GuardState::None, {ErrorNumber::InputPastEnd, 0}, exit_status::UnknownError,
       "error 62 in section 0"},
      {"a printer that stopped taking bytes", GuardState::None,
       {ErrorNumber::DeviceTimeout, 60, true, "printer file:/tmp/p: took no bytes for 1 s (QX_LPT1_TIMEOUT)"},
       exit_status::PrinterFailed,
       "error 24 in section 60: printer file:/tmp/p: took no bytes for 1 s (QX_LPT1_TIMEOUT)"},
      {"a printer out of paper in the run", GuardState::None, {ErrorNumber::OutOfPaper, 60, true},
       exit_status::PrinterFailed, "error 27 in section 60"},
      {"the printer test", GuardState::PrinterTest,
       {ErrorNumber::DeviceUnavailable, 5, true, "printer socket://10.1.2.3:9100: connection refused"},
       exit_status::PrinterFailed, "printer socket://10.1.2.3:9100: connection refused"},
      {"a write fault, no words", GuardState::None, {ErrorNumber::DeviceFault, 60, true}, exit_status::PrinterFailed,
       "printer failed: error 25 in section 60"},
      {"error 25 that no printer raised", GuardState::None, {ErrorNumber::DeviceFault, 50}, exit_status::PrinterFailed,
       "printer failed: error 25 in section 50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set for each row because the rows share one program: those after the printer test expect no
    // guard.
    program.guard = c.guard;
    const Resumption r = dispatchError(program, c.error);
    EXPECT_EQ(r.next, EntryPoint::End);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.failureLine, c.line);
  }
}

// A probe that fails is an answer: nothing is shown, and its words are not a later error's.
TEST_F(Dispatcher, AFailedProbeSaysNothing) {
  program.guard = GuardState::JobFileProbe;
  const Resumption probe = dispatchError(program, RaisedError{ErrorNumber::FileNotFound, 0, false, "qx.dat: no such file"});
  EXPECT_EQ(probe.failureLine, "") << "nothing shown, nothing to say";
  // The guard is not set again, so this relies on the first dispatch having cleared it. The error
  // brings no words of its own; if the probe's words had been stored, they would turn up after
  // "section 10".
  const Resumption later = dispatchError(program, RaisedError{ErrorNumber::InputPastEnd, 10});
  EXPECT_EQ(later.failureLine, "error 62 in section 10");
}

}  // namespace
}  // namespace qx::control
