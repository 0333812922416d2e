// What the IPP port says when things go wrong, in words for what happened: a printer that closes the connection
// instead of answering, a default queue that the lpoptions name and the print server does not have.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "support/e2e.h"
#include "support/ipp_test_printer.h"

namespace qx::testing {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct TextRun {
  TempDir folder, side;
  const std::string jobFile = "DOC.PRN\r\n7\r\n1\r\n";
  TextRun() {
    folder.write("DOC.PRN", "HELLO\r\n");
    folder.write("qx.dat", jobFile);
  }
  Env env(Env extra) const {
    extra["QX_LPT1_TIMEOUT"] = "5";
    extra["QX_DEBUG_LOG"] = side.file("debug.log");
    extra["CUPS_SERVERROOT"] = side.path();
    return extra;
  }
  std::string log() const { return side.read("debug.log").value_or(""); }
};

TEST(IppTexts, APrinterThatClosesTheConnectionInsteadOfAnsweringIsSaidSoAtEveryExchange) {
  struct Case {
    const char* what;
    int operation;
    std::string said;  // the failure line after "qx: printer URI: "
  };
  const std::string closed = "the printer closed the connection without an answer";
  const Case cases[] = {
      {"the printer test", ipp_op::kGetPrinterAttributes, "no answer (" + closed + ")"},
      {"Create-Job", ipp_op::kCreateJob, "job refused (" + closed + ")"},
      {"Send-Document", ipp_op::kSendDocument, "document not accepted (" + closed + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IppPrinterSetup setup;
    setup.fault = HttpFault::NoAnswer;
    setup.faultOperation = c.operation;
    IppTestPrinter printer(setup);
    TextRun run;
    const RunResult r = runQx(run.folder.path(), run.env({{"QX_LPT1", printer.uri()}}));
    EXPECT_EQ(r.exitStatus, 2) << r.err << run.log();
    EXPECT_EQ(r.err.rfind("qx: printer " + printer.uri() + ": " + c.said, 0), 0u) << r.err;
    for (const char* meaningless : {"successful-ok", "Success", "(OK)"})
      EXPECT_FALSE(contains(r.err, meaningless)) << r.err;
    EXPECT_EQ(run.folder.read("qx.dat").value_or(""), run.jobFile) << "the job is kept";
  }
}

}  // namespace
}  // namespace qx::testing
