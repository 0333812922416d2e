// What a run knows of its job, filled in as it goes, for the record written at the program end.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace qx {

struct JobRecord {
  std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
  std::string target;  // the printer the run uses, as QX_LPT1 names it (set where the port is made)

  bool jobFileRead = false;  // start-up opened a job file
  bool jobKnown = false;     // the job's file and copies are in the program's PrintJob: read, or chosen
  // The job file the job came from while it is there: "qx.dat" once start-up read it, the name it went back
  // under at the end; none for a job chosen on the selection screen, or once its file is gone.
  std::optional<std::string> jobFile;

  long long bytesHandedOver = 0;  // block bytes the printer channel took, over every copy
  long long copyBytes = 0;        // what one copy sends, known once the first copy is through
  float copiesHandedOver = 0;     // copies whose every block the printer channel took
  std::optional<float> copiesCancelled;  // the copies the cancel screen said the printer has
  std::string printerJob;  // the URI of the job the printer made of the document (an IPP job), once it named one

  void handedOver(long long bytes) { bytesHandedOver += bytes; }
  void copyHandedOver(long long bytes) {
    copyBytes = bytes;
    copiesHandedOver += 1;
  }
  void cancelled(float printed) { copiesCancelled = printed; }
  // The whole copies that `acknowledged` bytes of the job cover, once a copy's size is known (0 before).
  float copiesCovered(long long acknowledged) const {
    return copyBytes > 0 ? static_cast<float>(acknowledged / copyBytes) : 0;
  }
  // A run that had a job writes its record.
  bool hadJob() const { return jobFileRead || jobKnown; }
};

}  // namespace qx
