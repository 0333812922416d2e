// What the IPP port says when things go wrong, in words for what happened: a printer that closes the connection
// instead of answering, a default queue that the lpoptions name and the print server does not have.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "support/e2e.h"
#include "support/ipp_run_folder.h"
#include "support/ipp_test_printer.h"
#include "support/printer_peers.h"
#include "support/private_cupsd.h"

namespace qx::testing {
namespace {

struct TextRun : IppRunFolder {
  TextRun() : IppRunFolder("DOC.PRN", "HELLO\r\n", 1) {}
};

// A printer that closes the connection instead of answering is said so at every exchange; one whose Create-Job
// answer is all well but names no job, so.
TEST(IppTexts, APrinterThatClosesTheConnectionInsteadOfAnsweringIsSaidSoAtEveryExchange) {
  struct Case {
    const char* what;
    int operation;
    std::string said;  // the failure line after "qx: printer URI: "
    bool namesNoJob = false;  // the printer answers, with job-id 0, instead of closing the connection
  };
  const std::string closed = "the printer closed the connection without an answer";
  const Case cases[] = {
      {"the printer test", ipp_op::kGetPrinterAttributes, "no answer (" + closed + ")"},
      {"Create-Job", ipp_op::kCreateJob, "job refused (" + closed + ")"},
      {"Send-Document", ipp_op::kSendDocument, "document not accepted (" + closed + ")"},
      {"Create-Job answered without a job", ipp_op::kCreateJob, "job refused (the printer named no job)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IppPrinterSetup setup;
    if (c.namesNoJob) {
      setup.job = JobAnswer::ZeroJobId;
    } else {
      setup.fault = HttpFault::NoAnswer;
      setup.faultOperation = c.operation;
    }
    IppTestPrinter printer(setup);
    TextRun run;
    const RunResult r = runQx(run.folder.path(), run.env(printer.uri(), std::nullopt, {}, "5"));
    EXPECT_EQ(r.exitStatus, 2) << r.err << run.log();
    EXPECT_EQ(r.err.rfind("qx: printer " + printer.uri() + ": " + c.said, 0), 0u) << r.err;
    for (const char* meaningless : {"successful-ok", "Success", "(OK)"})
      EXPECT_FALSE(contains(r.err, meaningless)) << r.err;
    EXPECT_TRUE(run.jobFileKept()) << "the job is kept";
  }
}

// With QX_LPT1 unset and no printer device, a default that an lpoptions file names and the print server does not
// have: the line says which file names which destination, as the print server's own tools do.
TEST(IppTexts, AMissingLpoptionsDefaultIsNamedWithTheFileThatNamesIt) {
  if (::access("/dev/usb/lp0", F_OK) == 0 || ::access("/dev/lp0", F_OK) == 0)
    GTEST_SKIP() << "a printer device of this machine would be used";
  if (!PrivateCupsd::installed()) GTEST_SKIP() << "cupsd is not installed (scripts/setup.sh)";
  PrivateCupsd cupsd;
  ASSERT_TRUE(cupsd.running()) << cupsd.failure();
  LoopbackPrinter device(PeerBehaviour::ReadAll);
  ASSERT_TRUE(cupsd.addQueue("THERE", device.port())) << cupsd.failure();
  struct Case {
    const char* what;
    bool user;  // the user's ~/.cups/lpoptions, else the server folder's lpoptions
  };
  for (const Case c : {Case{"the user's lpoptions", true}, Case{"the server folder's lpoptions", false}}) {
    SCOPED_TRACE(c.what);
    TextRun run;
    TempDir home;
    ASSERT_EQ(::mkdir(home.file(".cups").c_str(), 0700), 0);
    const std::string file = c.user ? home.file(".cups/lpoptions") : run.side.file("lpoptions");
    if (c.user) home.write(".cups/lpoptions", "Dest THERE sides=one-sided\nDefault GONE/draft\n");
    else run.side.write("lpoptions", "Default GONE\n");
    const RunResult r = runQx(run.folder.path(), run.env("", std::nullopt, {{"CUPS_SERVER", cupsd.server()}, {"HOME", home.path()}}, "5"));
    EXPECT_EQ(r.exitStatus, 2) << r.err << run.log();
    EXPECT_EQ(r.err, "qx: printer the print server's default queue: " + file +
                         " names the default destination GONE, which the print server at 127.0.0.1 does not have\n");
    EXPECT_TRUE(run.jobFileKept()) << "the job is kept";
  }
  EXPECT_EQ(device.connections(), 0);
}

}  // namespace
}  // namespace qx::testing
