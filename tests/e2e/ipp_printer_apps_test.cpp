// The same PRN file through what users print to over IPP: a printer application (LPrint) in its own format, a
// print server's driver queue by its URI, and the stock IPP Everywhere printer where it lists the format. Each is
// skipped with the reason where its package is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "support/e2e.h"
#include "support/ipp_eve_printer.h"
#include "support/ipp_run_folder.h"
#include "support/lprint_app.h"
#include "support/printer_peers.h"
#include "support/private_cupsd.h"
#include "support/route_checks.h"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;

const std::string kFarewell = "Bis zum n\xC3\xA4" "chsten Mal ...";
const std::string kPrinterMessage1 = "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob";
// A label as a ZPL printer takes it, and a page of PJL-wrapped PostScript as a PRN file of a PC holds it.
const std::string kLabel = "^XA^CF0,40^FO40,40^FDBOGENLAUF^FS^FO40,100^BCN,80^FD0042^FS^XZ\r\n";
const std::string kPjlPage =
    "\x1b%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n%!PS-Adobe-3.0\r\n/Courier findfont 12 scalefont "
    "setfont 72 720 moveto (QX) show showpage\r\n\x1b%-12345X@PJL EOJ\r\n\x1b%-12345X";

struct AppRun : IppRunFolder {
  AppRun(const std::string& document, int copies) : IppRunFolder("JOB.PRN", document, copies) {}
  Env env(const std::string& uri, const std::optional<std::string>& format) const {
    return IppRunFolder::env(uri, format, {}, "20");
  }
};

TEST(PrinterApps, LprintPrintsAZplJobByteExactInItsOwnFormat) {
  if (const std::string missing = LprintApp::missing(); !missing.empty()) GTEST_SKIP() << missing;
  LprintApp lprint;
  ASSERT_TRUE(lprint.running()) << lprint.failure();
  AppRun run(kLabel, 2);
  const Env env = run.env(lprint.uri(), "application/vnd.zebra-zpl");
  const ProgramRun check = run.check(env);
  EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
  EXPECT_EQ(check.out.rfind(lprint.uri() + ": idle, accepting jobs, by Create-Job, format application/vnd.zebra-zpl "
                                           "(QX_DOCUMENT_FORMAT); the printer lists ",
                            0),
            0u)
      << check.out;
  EXPECT_TRUE(contains(check.out, "application/vnd.zebra-zpl, ")) << check.out;
  const RunResult r = runQx(run.folder.path(), env);
  EXPECT_EQ(r.exitStatus, 0) << r.err << run.log() << lprint.log();
  EXPECT_EQ(r.screen.trimmedRow(1), kFarewell);
  EXPECT_TRUE(lprint.deviceGot("\r\n" + printedCopies(kLabel, 2)))
      << "the device got " << lprint.deviceConnections().size() << " connections\n" << lprint.log();
  EXPECT_FALSE(run.folder.exists("qx.dat"));
}

// Unset, the format is application/octet-stream, which LPrint lists and then aborts: the line names the format
// sent, the printer's job-state-message and reasons, and the setting to change; nothing reaches the device, and
// the job file is kept for the run with the setting mended.
TEST(PrinterApps, LprintAbortingAnOctetStreamJobIsSaidWithTheFormatAndTheSettingToChange) {
  if (const std::string missing = LprintApp::missing(); !missing.empty()) GTEST_SKIP() << missing;
  LprintApp lprint;
  ASSERT_TRUE(lprint.running()) << lprint.failure();
  AppRun run(kLabel, 1);
  const RunResult r = runQx(run.folder.path(), run.env(lprint.uri(), std::nullopt));
  EXPECT_EQ(r.exitStatus, 2) << r.err << run.log();
  EXPECT_EQ(r.screen.trimmedRow(1), kPrinterMessage1);
  EXPECT_EQ(r.err, "qx: printer " + lprint.uri() + ": job 1 aborted (aborted-by-system) after the printer had "
                   "accepted the whole document: \"Job aborted.\"; the document went as application/octet-stream; "
                   "QX_DOCUMENT_FORMAT names the format to send (qx --check shows those the printer lists)\n")
      << run.log();
  // The job was in the printer's hands when it aborted it: nothing is cancelled.
  EXPECT_FALSE(contains(run.log(), "Cancel-Job")) << run.log();
  EXPECT_TRUE(contains(lprint.log(), "Unable to process job with format 'application/octet-stream'")) << lprint.log();
  EXPECT_FALSE(lprint.deviceGot("\r\n" + printedCopies(kLabel, 1), std::chrono::milliseconds(0)));
  EXPECT_TRUE(run.jobFileKept()) << "the job is kept";
  EXPECT_FALSE(run.folder.exists(".qx-held.dat"));
  EXPECT_FALSE(run.folder.exists(".qx-held-job"));
}

// A print server's queue with a PCL XL driver, named by its URI: the PRN file (PJL-wrapped PostScript, which the
// server would type and filter into the driver's language) arrives raw, as through cups:QUEUE.
TEST(PrinterApps, APrintServersDriverQueueByItsUriGetsThePrnFileRaw) {
  if (!PrivateCupsd::installed()) GTEST_SKIP() << "cupsd is not installed (scripts/setup.sh)";
  const std::string ppd = "/usr/share/ppd/cupsfilters/pxlmono.ppd";
  if (::access(ppd.c_str(), R_OK) != 0) GTEST_SKIP() << ppd << " is not installed (cups-filters, scripts/setup.sh)";
  PrivateCupsd cupsd;
  ASSERT_TRUE(cupsd.running()) << cupsd.failure();
  for (const char* target : {"uri", "queue"}) {
    SCOPED_TRACE(target);
    LoopbackPrinter device(PeerBehaviour::ReadAll);
    const std::string queue = std::string("pclq") + target;
    ASSERT_TRUE(cupsd.addDriverQueue(queue, device.port(), ppd)) << cupsd.failure();
    AppRun run(kPjlPage, 2);
    Env env = run.env(std::string(target) == "uri" ? cupsd.uri(queue) : "cups:" + queue, std::nullopt);
    env["CUPS_SERVER"] = cupsd.server();
    const ProgramRun check = run.check(env);
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
    EXPECT_TRUE(contains(check.out, ", format application/vnd.cups-raw; the printer lists ")) << check.out;
    const RunResult r = runQx(run.folder.path(), env);
    EXPECT_EQ(r.exitStatus, 0) << r.err << run.log();
    EXPECT_EQ(r.screen.trimmedRow(1), kFarewell);
    const std::string received = device.received();
    EXPECT_TRUE(received == "\r\n" + printedCopies(kPjlPage, 2))
        << "the device got " << received.size() << " bytes, not the file raw";
  }
}

// The stock IPP Everywhere printer listing formats of its own (-f; it adds application/octet-stream): one that lacks the format named is refused at
// the printer test, with its list in the line and the job file untouched; one that has it prints the file as it is.
TEST(PrinterApps, TheStockIppPrinterTakesTheFormatWhereItListsItAndIsRefusedWhereItDoesNot) {
  if (const std::string missing = IppEvePrinter::missing(); !missing.empty()) GTEST_SKIP() << missing;
  const std::string pcl = "\x1b" "E\x1b&l0O QX " + std::string(300, 'x') + "\x0c\x1b" "E";
  struct Case {
    const char* what;
    std::string listed;
    bool printed;
  };
  const Case cases[] = {
      {"lacks it", "image/pwg-raster,image/urf", false},
      {"has it", "application/vnd.hp-pcl,image/pwg-raster", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IppEvePrinter printer("qxeve", c.listed);
    ASSERT_TRUE(printer.running()) << printer.failure();
    AppRun run(pcl, 2);
    const Env env = run.env(printer.uri(), "application/vnd.hp-pcl");
    const ProgramRun check = run.check(env);
    const RunResult r = runQx(run.folder.path(), env);
    if (c.printed) {
      EXPECT_EQ(check.exitStatus, 0) << check.out;
      EXPECT_TRUE(contains(check.out, "format application/vnd.hp-pcl (QX_DOCUMENT_FORMAT); the printer lists "
                                      "application/octet-stream, application/vnd.hp-pcl, image/pwg-raster"))
          << check.out;
      EXPECT_EQ(r.exitStatus, 0) << r.err << run.log() << printer.log();
      EXPECT_EQ(r.screen.trimmedRow(1), kFarewell);
      const std::vector<std::string> kept = printer.keptDocuments();
      EXPECT_TRUE(kept == std::vector<std::string>{"\r\n" + printedCopies(pcl, 2)})
          << kept.size() << " documents kept\n" << printer.log();
    } else {
      const std::string said = "does not take application/vnd.hp-pcl documents, the format QX_DOCUMENT_FORMAT "
                               "names; it takes application/octet-stream, image/pwg-raster, image/urf";
      EXPECT_EQ(check.exitStatus, 2) << check.out;
      EXPECT_TRUE(contains(check.out, said)) << check.out;
      EXPECT_EQ(r.exitStatus, 2) << r.err;
      EXPECT_EQ(r.screen.trimmedRow(1), kPrinterMessage1);
      EXPECT_TRUE(contains(r.err, said)) << r.err;
      EXPECT_TRUE(run.jobFileKept()) << "the job file is untouched";
      EXPECT_FALSE(contains(printer.log(), "Print-Job") || contains(printer.log(), "Create-Job")) << printer.log();
    }
  }
}

}  // namespace
}  // namespace qx::testing
