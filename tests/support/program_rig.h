// The program over in-memory stand-ins, for unit tests of the steps: the fake terminal, printer and interpreter,
// and the in-memory DOS files with C:\WORK as the current directory.
#pragma once

#include <gtest/gtest.h>

#include "state/program.h"
#include "support/fakes.h"
#include "support/memory_host_files.h"

namespace qx::testing {

struct ProgramRig {
  ProgramRig() { host.enterWorkFolder(); }

  FakeTerminal terminal;
  MemoryHostFiles host;
  FakePrinterPort printer;
  FakeProcesses processes;
  Program program{terminal, host, printer, processes};
};

// The rig as a test fixture, for TEST_F.
struct ProgramTest : ::testing::Test, ProgramRig {};

}  // namespace qx::testing
