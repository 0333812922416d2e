// The one table from host errors to printer conditions, with the parallel status refinement.
#include "platform/printer/posix/printer_condition.h"

#include <linux/lp.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace qx::platform {

DeviceCondition printerCondition(int hostErrno, std::optional<int> lpStatus) {
  switch (hostErrno) {
    case ENOSPC:
      return DeviceCondition::OutOfPaper;
    case EIO:
      // Both printer drivers answer EIO for every stop; only the status lines tell them apart.
      if (!lpStatus) return DeviceCondition::WriteFault;
      if (*lpStatus & LP_POUTPA) return DeviceCondition::OutOfPaper;
      if (!(*lpStatus & LP_PSELECD)) return DeviceCondition::NotReady;
      return DeviceCondition::WriteFault;
    case EPIPE:
    case ECONNRESET:
    case EFBIG:  // a file target past the file-size limit
      return DeviceCondition::WriteFault;
    case ENODEV:
    case ENXIO:
      return DeviceCondition::UnknownUnit;
    case EBUSY:
      return DeviceCondition::SharingViolation;
    case EROFS:
      return DeviceCondition::WriteProtected;
    default:
      return DeviceCondition::Other;
  }
}

Fault printerFault(int hostErrno, int fd) {
  std::optional<int> status;
  if (hostErrno == EIO && fd >= 0) {
    int value = 0;
    if (::ioctl(fd, LPGETSTATUS, &value) == 0) status = value;
  }
  return Fault{printerCondition(hostErrno, status), true, hostErrno};
}

}  // namespace qx::platform
