// The document format of an IPP job: QX_DOCUMENT_FORMAT, or what the printer's list suggests; a format the
// printer does not list fails the printer test before the job file is touched; --check names the format sent and
// the printer's list; a value that is not a MIME type is a setting that cannot be used.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "support/e2e.h"
#include "support/ipp_run_folder.h"
#include "support/ipp_test_printer.h"
#include "support/route_checks.h"

namespace qx::testing {
namespace {

const std::string kFarewell = "Bis zum n\xC3\xA4" "chsten Mal ...";
const std::string kPrinterMessage1 = "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob";
const std::string kLabel = "^XA^FO50,50^ADN,36,20^FDQX^FS^XZ\r\n";

// The label twice, in a folder of its own.
struct FormatRun : IppRunFolder {
  FormatRun() : IppRunFolder("LABEL.PRN", kLabel, 2) {}
  Env env(const std::string& uri, const std::optional<std::string>& format) const {
    return IppRunFolder::env(uri, format, {}, "5");
  }
};

// The document-format of the requests that carried the document.
std::vector<std::string> formatsSent(const IppTestPrinter& printer) {
  std::vector<std::string> sent;
  for (const IppRequest& request : printer.requests())
    if (request.operation == ipp_op::kSendDocument || request.operation == ipp_op::kPrintJob)
      sent.push_back(request.value("document-format"));
  return sent;
}

TEST(IppFormats, TheFormatSentIsTheSettingOrTheRawFormatWhereListedElseOctetStreamAndCheckNamesIt) {
  const std::vector<int> printJobOnly = {ipp_op::kPrintJob, ipp_op::kGetJobAttributes, ipp_op::kGetPrinterAttributes,
                                         ipp_op::kCancelJob};
  struct Case {
    const char* what;
    std::vector<std::string> listed;
    std::optional<std::string> setting;
    bool byPrintJob;
    std::string sent;
    std::string check;  // --check's line after "URI: idle, accepting jobs, by ..."
  };
  const Case cases[] = {
      {"unset, octet-stream listed", {"application/octet-stream", "image/urf"}, std::nullopt, false,
       "application/octet-stream",
       "format application/octet-stream; the printer lists application/octet-stream, image/urf"},
      {"unset, the print server's raw format listed", {"application/octet-stream", "application/vnd.cups-raw"},
       std::nullopt, false, "application/vnd.cups-raw",
       "format application/vnd.cups-raw; the printer lists application/octet-stream, application/vnd.cups-raw"},
      {"set, listed", {"application/octet-stream", "application/vnd.zebra-zpl"}, "application/vnd.zebra-zpl", false,
       "application/vnd.zebra-zpl",
       "format application/vnd.zebra-zpl (QX_DOCUMENT_FORMAT); the printer lists application/octet-stream, "
       "application/vnd.zebra-zpl"},
      {"set in other letters: sent as the printer spells it", {"application/vnd.zebra-zpl"},
       "Application/VND.Zebra-ZPL", false, "application/vnd.zebra-zpl",
       "format application/vnd.zebra-zpl (QX_DOCUMENT_FORMAT); the printer lists application/vnd.zebra-zpl"},
      {"set, by one Print-Job", {"application/vnd.zebra-zpl", "application/vnd.cups-raw"}, "application/vnd.zebra-zpl",
       true, "application/vnd.zebra-zpl",
       "format application/vnd.zebra-zpl (QX_DOCUMENT_FORMAT); the printer lists application/vnd.zebra-zpl, "
       "application/vnd.cups-raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IppPrinterSetup setup;
    setup.formats = c.listed;
    if (c.byPrintJob) setup.operations = printJobOnly;
    IppTestPrinter printer(setup);
    FormatRun run;
    const Env env = run.env(printer.uri(), c.setting);
    const ProgramRun check = run.check(env);
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
    EXPECT_EQ(check.out, printer.uri() + ": idle, accepting jobs, by " + (c.byPrintJob ? "Print-Job" : "Create-Job") +
                             ", " + c.check + "; nothing sent\n");
    const RunResult r = runQx(run.folder.path(), env);
    EXPECT_EQ(r.exitStatus, 0) << r.err << run.log();
    EXPECT_EQ(r.screen.trimmedRow(1), kFarewell);
    EXPECT_EQ(formatsSent(printer), std::vector<std::string>{c.sent}) << "one document in the format chosen";
    EXPECT_TRUE(printer.documents() == "\r\n" + printedCopies(kLabel, 2)) << "bytes changed";
  }
}

TEST(IppFormats, AFormatThePrinterDoesNotListFailsThePrinterTestWithItsListAndTheJobFileIsUntouched) {
  struct Case {
    const char* what;
    std::optional<std::string> setting;
    std::string said;
  };
  const Case cases[] = {
      {"set", "application/vnd.zebra-zpl",
       "does not take application/vnd.zebra-zpl documents, the format QX_DOCUMENT_FORMAT names; it takes "
       "image/pwg-raster, image/urf"},
      {"unset", std::nullopt,
       "does not take application/octet-stream documents; it takes image/pwg-raster, image/urf (QX_DOCUMENT_FORMAT "
       "names the format to send)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IppPrinterSetup setup;
    setup.formats = {"image/pwg-raster", "image/urf"};
    IppTestPrinter printer(setup);
    FormatRun run;
    const Env env = run.env(printer.uri(), c.setting);
    const ProgramRun check = run.check(env);
    EXPECT_EQ(check.exitStatus, 2);
    EXPECT_EQ(check.out, printer.uri() + ": " + c.said + "; nothing sent\n");
    const RunResult r = runQx(run.folder.path(), env);
    EXPECT_EQ(r.exitStatus, 2) << r.err;
    EXPECT_EQ(r.screen.trimmedRow(1), kPrinterMessage1);
    EXPECT_EQ(r.err, "qx: printer " + printer.uri() + ": " + c.said + "\n");
    EXPECT_TRUE(run.jobFileKept()) << "the job file as it was";
    for (int operation : printer.operations())
      EXPECT_EQ(operation, ipp_op::kGetPrinterAttributes) << "nothing but the printer test";
  }
}

// A printer that lists no formats is taken at its word for any, and refuses the document when it comes: the line
// names the format sent and the setting to change, and the job, which the printer never accepted, is kept.
TEST(IppFormats, ADocumentRefusedForItsFormatIsSaidWithTheFormatSentAndTheSettingToChange) {
  struct Case {
    const char* what;
    bool byPrintJob;
    std::optional<std::string> setting;
    std::string format;
  };
  const Case cases[] = {
      {"Send-Document, unset", false, std::nullopt, "application/octet-stream"},
      {"Print-Job, set", true, "application/vnd.zebra-zpl", "application/vnd.zebra-zpl (QX_DOCUMENT_FORMAT)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IppPrinterSetup setup;
    setup.formats = {};
    if (c.byPrintJob)
      setup.operations = {ipp_op::kPrintJob, ipp_op::kGetJobAttributes, ipp_op::kGetPrinterAttributes,
                          ipp_op::kCancelJob};
    IppTestPrinter printer(setup);
    FormatRun run;
    const RunResult r = runQx(run.folder.path(), run.env(printer.uri(), c.setting));
    EXPECT_EQ(r.exitStatus, 2) << r.err;
    EXPECT_EQ(r.screen.trimmedRow(1), kPrinterMessage1);
    EXPECT_EQ(r.err.rfind("qx: printer " + printer.uri() + ": document not accepted (", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with("; the document went as " + c.format +
                                "; QX_DOCUMENT_FORMAT names the format to send (qx --check shows those the printer "
                                "lists)\n"))
        << r.err;
    EXPECT_TRUE(run.jobFileKept()) << "the job file as it was";
  }
}

// Checked whatever the printer is, before anything is drawn or opened.
TEST(IppFormats, AValueThatIsNotAMimeTypeIsASettingThatCannotBeUsed) {
  IppTestPrinter printer;
  for (const std::string& target : {printer.uri(), std::string("socket://127.0.0.1:9")}) {
    FormatRun run;
    const Env env = run.env(target, "zebra zpl\x1b[2J");
    const RunResult r = runQx(run.folder.path(), env);
    EXPECT_EQ(r.exitStatus, 64) << target;
    EXPECT_EQ(r.err, "qx: QX_DOCUMENT_FORMAT='zebra zpl?[2J' is not a MIME type (TYPE/SUBTYPE, such as "
                     "application/vnd.zebra-zpl)\n")
        << target;
    EXPECT_FALSE(r.screen.ok) << target << ": nothing drawn";
    EXPECT_TRUE(run.jobFileKept()) << target;
    const ProgramRun check = run.check(env);
    EXPECT_EQ(check.exitStatus, 64) << target;
    EXPECT_EQ(check.out, "") << target;
  }
  EXPECT_TRUE(printer.requests().empty());
}

}  // namespace
}  // namespace qx::testing
