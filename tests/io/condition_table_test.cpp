// The condition table: which error number each reported condition becomes, for devices and for disks.
#include "io/condition_table.h"

#include <gtest/gtest.h>

namespace qx::io {
namespace {

using platform::DeviceCondition;

// Feeds each condition to conditionNumber twice, once as a device fault and once as a disk fault,
// and compares both numbers with a table row.
TEST(ConditionTable, DeviceAndDiskConditions) {
  struct Row {
    DeviceCondition condition;
    ErrorNumber device, disk;
  };
  // The two columns differ in two rows: NotReady is a timeout on a device but DiskNotReady on a
  // disk, and UnknownMedia is an I/O error on a device but DiskMediaError on a disk.
  const Row rows[] = {
      {DeviceCondition::SharingViolation, ErrorNumber::PermissionDenied, ErrorNumber::PermissionDenied},
      {DeviceCondition::WriteProtected, ErrorNumber::PermissionDenied, ErrorNumber::PermissionDenied},
      {DeviceCondition::UnknownUnit, ErrorNumber::DeviceUnavailable, ErrorNumber::DeviceUnavailable},
      {DeviceCondition::OutOfPaper, ErrorNumber::OutOfPaper, ErrorNumber::OutOfPaper},
      {DeviceCondition::WriteFault, ErrorNumber::DeviceFault, ErrorNumber::DeviceFault},
      {DeviceCondition::NotReady, ErrorNumber::DeviceTimeout, ErrorNumber::DiskNotReady},
      {DeviceCondition::UnknownMedia, ErrorNumber::DeviceIoError, ErrorNumber::DiskMediaError},
      {DeviceCondition::Other, ErrorNumber::DeviceIoError, ErrorNumber::DeviceIoError},
      {DeviceCondition::Refused, ErrorNumber::DeviceIoError, ErrorNumber::DeviceIoError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.condition));
    // The second member of the fault chooses the column: true for a device, false for a disk.
    EXPECT_EQ(conditionNumber({row.condition, true, 0}), row.device);
    EXPECT_EQ(conditionNumber({row.condition, false, 0}), row.disk);
  }
}

}  // namespace
}  // namespace qx::io
