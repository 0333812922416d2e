// Configure, build and cpack in a folder of the test's own.
#include "support/package_build.h"

#include <filesystem>

#include "support/program_run.h"

namespace qx::testing {

using namespace std::chrono_literals;

// Runs cmake configure, cmake build and cpack in turn, stopping at the first non-zero exit, and
// returns either the path of a .deb found or a log of what went wrong.
BuiltPackage buildPackage(const std::string& work) {
  const std::string build = work + "/build", out = work + "/out";
  struct Step {
    std::vector<std::string> argv;
    std::string folder;
  };
  // Steps run in / or the build folder, so work must be absolute; cpack finds its
  // CPackConfig.cmake in the folder it runs in.
  const Step steps[] = {
      {{"cmake", "-S", QX_SOURCE_DIR, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DQX_TESTS=OFF",
        "-DQX_MAINTAINER=QX package test <qx-test@example.org>"},
       "/"},
      {{"cmake", "--build", build, "-j", "4"}, "/"},
      {{"cpack", "-G", "DEB", "-B", out}, build},
  };
  for (const Step& step : steps) {
    ProgramRun r = runProgram(step.argv, step.folder, std::nullopt, 280s);
    if (r.exitStatus != 0) return {"", step.argv[0] + " " + step.argv[1] + " failed:\n" + r.out + r.err};
  }
  for (const auto& entry : std::filesystem::directory_iterator(out))
    if (entry.path().extension() == ".deb") return {entry.path().string(), ""};
  return {"", "cpack made no .deb in " + out};
}

}  // namespace qx::testing
