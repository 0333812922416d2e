// The job-file start-up over in-memory files: the items, the printer test before the deletion, the guards.
#include "control/start_up.h"

#include <gtest/gtest.h>

#include "support/program_rig.h"
#include "support/raised.h"

namespace qx::control {
namespace {

using io::ErrorNumber;

struct StartUp : testing::ProgramTest {
  std::optional<ErrorNumber> raised(EntryPoint (*step)(Program&)) {
    return testing::raisedBy([&] { step(program); });
  }
};

TEST_F(StartUp, ReadsTheJobTestsThePrinterThenDeletesTheJobFile) {
  host.put("C:\\WORK\\qx.dat", "\"MY FILE.PRN\" , 1200\r\n2.5\r\nrest is ignored");
  EXPECT_EQ(startUp(program), EntryPoint::PrintRun);
  EXPECT_EQ(program.printJob.fileName, "MY FILE.PRN");
  EXPECT_EQ(program.printJob.totalBytes, 1200.0f);
  EXPECT_EQ(program.printJob.pages, 2.5f);
  EXPECT_EQ(printer.received, "\r\n");
  EXPECT_FALSE(host.exists("C:\\WORK\\QX.DAT"));
  EXPECT_EQ(program.guard, GuardState::None);
  EXPECT_EQ(host.openHandles(), 0) << "the job file is closed";
  EXPECT_EQ(program.screen.image().at(1, 1).attr, 0x07);
}

TEST_F(StartUp, NoJobFileRaisesUnderTheJobFileGuard) {
  EXPECT_EQ(raised(startUp), ErrorNumber::FileNotFound);
  EXPECT_EQ(program.guard, GuardState::JobFileProbe);
  EXPECT_EQ(printer.received, "") << "the printer is tested by CatalogueStart, not here";
}

TEST_F(StartUp, APrinterThatFailsTheTestLeavesTheJobFile) {
  host.put("C:\\WORK\\QX.DAT", "A.PRN\r\n10\r\n1\r\n");
  printer.openResult = platform::PortOpen::NoDevice;
  EXPECT_EQ(raised(startUp), ErrorNumber::DeviceUnavailable);
  EXPECT_EQ(program.guard, GuardState::PrinterTest);
  EXPECT_TRUE(host.exists("C:\\WORK\\QX.DAT"));
}

TEST_F(StartUp, AShortJobFileRaises62InSection0BeforeAnythingIsSent) {
  host.put("C:\\WORK\\QX.DAT", "A.PRN\r\n10\r\n");
  EXPECT_EQ(raised(startUp), ErrorNumber::InputPastEnd);
  EXPECT_EQ(program.section, section::StartUp);
  EXPECT_EQ(program.guard, GuardState::None);
  EXPECT_EQ(printer.received, "");
  EXPECT_TRUE(host.exists("C:\\WORK\\QX.DAT"));
}

TEST_F(StartUp, CatalogueStartTestsThePrinterInSection5) {
  EXPECT_EQ(catalogueStart(program), EntryPoint::ListingStart);
  EXPECT_EQ(printer.received, "\r\n");
  EXPECT_EQ(program.section, section::CatalogueStart);
  printer.close();
  printer.openResult = platform::PortOpen::NoDevice;
  EXPECT_EQ(raised(catalogueStart), ErrorNumber::DeviceUnavailable);
  EXPECT_EQ(program.guard, GuardState::PrinterTest);
}

}  // namespace
}  // namespace qx::control
