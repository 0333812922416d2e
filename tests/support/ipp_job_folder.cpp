// The folder of an IPP run, its job file and its debug log.
#include "support/ipp_job_folder.h"

#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace qx::testing {

// Prepares what a print run of qx needs: the document, the job file qx.dat with its name, size and
// copies, and an environment that keeps log and CUPS settings in the side folder; logShows then
// polls that log. everyByte cuts 5 x 256 = 1280 bytes to 1234, so its last round stops at value
// 209.
std::string everyByte() {
  std::string bytes;
  for (int round = 0; round < 5; ++round)
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes.substr(0, 1234);
}

std::string jobFile(const std::string& name, std::size_t size, int copies) {
  return name + "\r\n" + std::to_string(size) + "\r\n" + std::to_string(copies) + "\r\n";
}

JobFolder::JobFolder(const std::string& document, int copies, std::size_t sparseSize) {
  folder.write("DOC.PRN", document);
  std::size_t size = document.size();
  if (sparseSize > 0) {
    if (::truncate(folder.file("DOC.PRN").c_str(), static_cast<off_t>(sparseSize)) != 0)
      throw std::runtime_error("truncate failed");
    // The job file has to give the lengthened size, not the document's own.
    size = sparseSize;
  }
  folder.write("qx.dat", jobFile("DOC.PRN", size, copies));
}

Env JobFolder::env(Env extra) const {
  extra["QX_DEBUG_LOG"] = side.file("debug.log");
  extra["CUPS_SERVERROOT"] = side.path();
  return extra;
}

std::string JobFolder::log() const { return side.read("debug.log").value_or(""); }

bool logShows(const JobFolder& run, const std::string& text, std::size_t from, std::chrono::seconds within) {
  auto later = [&] { return run.log().find(text, from) != std::string::npos; };
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!later() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // One last look, so that text arriving just before the deadline still counts.
  return later();
}

}  // namespace qx::testing
