// What a raised error leads to, by guard state and number, and the two screens the dispatcher shows.
#include "control/error_dispatcher.h"

#include <gtest/gtest.h>

#include "support/fakes.h"
#include "support/memory_host_files.h"

namespace qx::control {
namespace {

using io::ErrorNumber;

struct Dispatcher : ::testing::Test {
  testing::FakeTerminal terminal;
  testing::MemoryHostFiles host;
  testing::FakePrinterPort printer;
  testing::FakeProcesses processes;
  Program program{terminal, host, printer, processes};

  std::string row(int r) const {
    std::string s;
    for (int c = 1; c <= 80; ++c) s += static_cast<char>(program.screen.image().at(r, c).ch);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
};

TEST_F(Dispatcher, FailedProbesResumeSilently) {
  struct Case {
    GuardState guard;
    EntryPoint next;
  };
  for (Case c : {Case{GuardState::JobFileProbe, EntryPoint::CatalogueStart},
                 Case{GuardState::ChosenFileProbe, EntryPoint::ListingStart}}) {
    program.screen.writeText("kept", console::Ending::Stay);
    program.guard = c.guard;
    Resumption r = dispatchError(program, RaisedError{ErrorNumber::FileNotFound, 70});
    EXPECT_EQ(r.next, c.next);
    EXPECT_EQ(program.guard, GuardState::None);
    EXPECT_EQ(row(1).substr(0, 4), "kept") << "nothing is shown";
  }
}

TEST_F(Dispatcher, PrinterTestFailuresAndDeviceFaultsShowThePrinterMessage) {
  struct Case {
    GuardState guard;
    ErrorNumber number;
  };
  for (Case c : {Case{GuardState::PrinterTest, ErrorNumber::DeviceUnavailable},
                 Case{GuardState::PrinterTest, ErrorNumber::OutOfPaper},
                 Case{GuardState::None, ErrorNumber::DeviceFault}}) {
    program.screen.setColours(7, 1);
    program.guard = c.guard;
    Resumption r = dispatchError(program, RaisedError{c.number, 60});
    EXPECT_EQ(r.next, EntryPoint::End);
    EXPECT_EQ(r.exitStatus, exit_status::PrinterFailed);
    EXPECT_EQ(row(1), "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob");
    EXPECT_EQ(row(2), "Papier eingelegt ist und der Drucker auf ON-LINE geschaltet ist !");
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
  EXPECT_EQ(row(1), " Unbekannter Fehler Nr.  62 / 0");
  EXPECT_EQ(row(2), " Bitte rufen Sie den Autor an : (Hier steht normal die Hotlinenummer !!!)");
  EXPECT_EQ(program.screen.image().at(1, 1).attr, 0x17);
  EXPECT_EQ(program.screen.image().at(25, 80).attr, 0x17) << "the whole screen is cleared";

  dispatchError(program, RaisedError{ErrorNumber::BadFileName, 999});
  EXPECT_EQ(row(1), " Unbekannter Fehler Nr.  64 / 999");
}

}  // namespace
}  // namespace qx::control
