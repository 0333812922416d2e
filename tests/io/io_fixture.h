// A file layer over the in-memory DOS tree and the fake printer, with the current directory C:\WORK.
#pragma once

#include <gtest/gtest.h>

#include "io/files.h"
#include "support/fakes.h"
#include "support/memory_host_files.h"
#include "support/raised.h"

namespace qx::testing {

struct IoLayer {
  MemoryHostFiles host;
  FakePrinterPort printer;
  io::Files files{host, printer};

  IoLayer() { host.enterWorkFolder(); }
};

struct IoTest : ::testing::Test, IoLayer {};

}  // namespace qx::testing
