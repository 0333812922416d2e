// A file layer over the in-memory DOS tree and the fake printer, and a check for the number an operation raises.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "io/raised_error.h"
#include "io/files.h"
#include "support/fakes.h"
#include "support/memory_host_files.h"

namespace qx::testing {

// The error number the action raised, or nullopt when it raised nothing.
inline std::optional<io::ErrorNumber> raisedBy(const std::function<void()>& action) {
  try {
    action();
  } catch (const RaisedError& error) {
    return error.number;
  }
  return std::nullopt;
}

inline std::optional<io::ErrorNumber> none() { return std::nullopt; }

// The current directory is C:\WORK.
struct IoLayer {
  MemoryHostFiles host;
  FakePrinterPort printer;
  io::Files files{host, printer};

  IoLayer() {
    host.makeDirectory("C:\\WORK");
    host.setCurrentDirectory('C', "\\WORK");
  }
};

struct IoTest : ::testing::Test, IoLayer {};

}  // namespace qx::testing
