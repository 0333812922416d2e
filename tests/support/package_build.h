// The Debian package of this source tree, made as a packager makes it: configured and built in a Release build
// folder of its own, never in the build under test (whose programs the tests run), then packed with cpack.
#pragma once

#include <string>

namespace qx::testing {

struct BuiltPackage {
  std::string deb;  // the package's path; empty when a step failed
  std::string log;  // what the failed step said
};

// Builds into work/build and packs into work/out, with the maintainer the package test names.
BuiltPackage buildPackage(const std::string& work);

}  // namespace qx::testing
