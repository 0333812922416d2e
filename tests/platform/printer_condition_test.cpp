// The table from host errors (and the parallel status byte) to printer conditions.
#include "platform/printer/posix/printer_condition.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace qx::platform {
namespace {

TEST(PrinterCondition, Table) {
  constexpr int online = LP_PSELECD | LP_PERRORP;
  struct Case {
    int error;
    std::optional<int> status;
    DeviceCondition condition;
  };
  const Case cases[] = {
      {ENOSPC, std::nullopt, DeviceCondition::OutOfPaper},
      {EIO, std::nullopt, DeviceCondition::WriteFault},
      {EIO, online | LP_POUTPA, DeviceCondition::OutOfPaper},
      {EIO, LP_POUTPA, DeviceCondition::OutOfPaper},  // paper out wins over off-line
      {EIO, LP_PERRORP, DeviceCondition::NotReady},
      {EIO, 0, DeviceCondition::NotReady},
      {EIO, online, DeviceCondition::WriteFault},
      {EIO, LP_PSELECD, DeviceCondition::WriteFault},
      {EPIPE, std::nullopt, DeviceCondition::WriteFault},
      {ECONNRESET, std::nullopt, DeviceCondition::WriteFault},
      {EFBIG, std::nullopt, DeviceCondition::WriteFault},
      {ENODEV, std::nullopt, DeviceCondition::UnknownUnit},
      {ENXIO, std::nullopt, DeviceCondition::UnknownUnit},
      {EBUSY, std::nullopt, DeviceCondition::SharingViolation},
      {EROFS, std::nullopt, DeviceCondition::WriteProtected},
      {EBADF, std::nullopt, DeviceCondition::Other},
      {ETIMEDOUT, std::nullopt, DeviceCondition::Other},
      {ENOSPC, 0, DeviceCondition::OutOfPaper},  // the status only refines EIO
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "errno " << c.error << " status " << (c.status ? *c.status : -1));
    EXPECT_EQ(printerCondition(c.error, c.status), c.condition);
  }
}

TEST(PrinterCondition, FaultComesFromTheDeviceAndKeepsTheErrno) {
  // A descriptor that is not a printer gives no status, so EIO stays a plain write fault.
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  for (int fd : {-1, null}) {
    Fault f = printerFault(EIO, fd);
    EXPECT_EQ(f.condition, DeviceCondition::WriteFault);
    EXPECT_TRUE(f.fromDevice);
    EXPECT_EQ(f.hostErrno, EIO);
  }
  ::close(null);
  Fault full = printerFault(ENOSPC, -1);
  EXPECT_EQ(full.condition, DeviceCondition::OutOfPaper);
  EXPECT_TRUE(full.fromDevice);
}

}  // namespace
}  // namespace qx::platform
