// The job-file route of the built program, end to end in temporary folders with a file as the printer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/e2e.h"
#include "support/printer_peers.h"

namespace qx::testing {
namespace {

const std::string kFarewell = "Bis zum nächsten Mal ...";
const std::string kPrinterMessage = "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob";

std::string job(const std::string& name, const std::string& total, const std::string& pages) {
  return name + "\r\n" + total + "\r\n" + pages + "\r\n";
}

std::string copies(const std::string& data, int n) {
  std::string one = data + std::string(200 - data.size() % 200, '\0');
  std::string all;
  for (int i = 0; i < n; ++i) all += one;
  return all;
}

struct JobRoute : ::testing::Test {
  TempDir folder, printer;
  std::string printerFile() const { return printer.file("printer.bin"); }
  Env env() const { return {{"QX_LPT1", "file:" + printerFile()}}; }
};

TEST_F(JobRoute, PrintsTheCopiesAfterTheTestLineAndDeletesTheJobFile) {
  std::string data;
  for (int i = 0; i < 3 * 256; ++i) data += static_cast<char>(i % 256);
  folder.write("DOC.PRN", data);
  folder.write("qx.dat", job("DOC.PRN", std::to_string(data.size()), "2"));

  RunResult r = runQx(folder.path(), env());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(printer.read("printer.bin"), "\r\n" + copies(data, 2));
  EXPECT_FALSE(folder.exists("qx.dat"));
  ASSERT_TRUE(r.screen.ok);
  EXPECT_EQ(r.screen.trimmedRow(1), kFarewell);
  EXPECT_EQ(r.screen.attribute(1, 1), 0x07);
  EXPECT_NE(r.out.find(kFarewell), std::string::npos) << "a run without a terminal logs its last screen";
}

TEST_F(JobRoute, ANetworkPrinterGetsEveryByteUnchanged) {
  const std::string data("\0\n\r\x1a\r\n\x1a\xff text\x0c", 14);
  folder.write("DOC.PRN", data);
  folder.write("qx.dat", job("DOC.PRN", std::to_string(data.size()), "2"));
  LoopbackPrinter network(PeerBehaviour::ReadAll);
  ASSERT_TRUE(network.listening());
  RunResult r = runQx(folder.path(), {{"QX_LPT1", "socket://127.0.0.1:" + std::to_string(network.port())}});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(network.received(), "\r\n" + copies(data, 2)) << "no line ends converted, no cut at 26";
  EXPECT_EQ(network.connections(), 1) << "the test line and both copies share one connection";
}

TEST_F(JobRoute, ItemsSeparatedByCommasReadLikeLines) {
  folder.write("A.PRN", "abc");
  folder.write("QX.DAT", "A.PRN,3,1\r\n");
  RunResult r = runQx(folder.path(), env());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(printer.read("printer.bin"), "\r\n" + copies("abc", 1));
  EXPECT_FALSE(folder.exists("QX.DAT"));
}

TEST_F(JobRoute, NoPrinterShowsThePrinterMessageAndKeepsTheJob) {
  folder.write("DOC.PRN", "x");
  folder.write("qx.dat", job("DOC.PRN", "1", "1"));
  RunResult r = runQx(folder.path(), {{"QX_LPT1", printer.file("missing/lp0")}});
  EXPECT_EQ(r.exitStatus, 2);
  ASSERT_TRUE(r.screen.ok);
  EXPECT_EQ(r.screen.trimmedRow(1), kPrinterMessage);
  EXPECT_EQ(r.screen.trimmedRow(2), "Papier eingelegt ist und der Drucker auf ON-LINE geschaltet ist !");
  EXPECT_EQ(r.screen.attribute(1, 1), 0x07);
  EXPECT_TRUE(folder.exists("qx.dat")) << "the job must survive a printer that is off";
}

TEST_F(JobRoute, AShortJobFileEndsWithError62InSection0AndStays) {
  folder.write("qx.dat", "DOC.PRN\r\n");
  RunResult r = runQx(folder.path(), env());
  EXPECT_EQ(r.exitStatus, 1);
  ASSERT_TRUE(r.screen.ok);
  EXPECT_EQ(r.screen.trimmedRow(1), " Unbekannter Fehler Nr.  62 / 0");
  EXPECT_EQ(r.screen.trimmedRow(2), " Bitte rufen Sie den Autor an : (Hier steht normal die Hotlinenummer !!!)");
  EXPECT_TRUE(folder.exists("qx.dat"));
  EXPECT_EQ(printer.read("printer.bin").value_or(""), "") << "nothing reaches the printer before the items are read";
}

TEST_F(JobRoute, AReadOnlyJobFileEndsWithError75InSection0AndStays) {
  folder.write("DOC.PRN", "x");
  folder.write("qx.dat", job("DOC.PRN", "1", "1"));
  chmod(folder.file("qx.dat").c_str(), 0444);
  RunResult r = runQx(folder.path(), env());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.screen.trimmedRow(1), " Unbekannter Fehler Nr.  75 / 0");
  EXPECT_TRUE(folder.exists("qx.dat"));
  EXPECT_EQ(printer.read("printer.bin"), "\r\n") << "only the test line";
}

TEST_F(JobRoute, AMissingFileToPrintIsError53InSection50AndIsNotCreated) {
  folder.write("qx.dat", job("GONE.PRN", "100", "3"));
  RunResult r = runQx(folder.path(), env());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.screen.trimmedRow(1), " Unbekannter Fehler Nr.  53 / 50");
  EXPECT_EQ(r.screen.attribute(1, 1), 0x17) << "the print run's colours, light grey on blue";
  EXPECT_EQ(printer.read("printer.bin"), "\r\n");
  EXPECT_FALSE(folder.exists("GONE.PRN"));
  EXPECT_FALSE(folder.exists("qx.dat"));
}

TEST_F(JobRoute, PageCountsThatAreNotWholeEndAfterTheWholeCopies) {
  struct Case {
    std::string pages;
    int copies;
  };
  for (const Case& c : {Case{"0", 0}, Case{"1.5", 1}, Case{"-1", 0}, Case{"2", 2}, Case{"0.5", 0}}) {
    TempDir dir, out;
    dir.write("A.PRN", "hello");
    dir.write("qx.dat", job("A.PRN", "5", c.pages));
    RunResult r = runQx(dir.path(), {{"QX_LPT1", "file:" + out.file("p")}}, "", std::chrono::seconds(20));
    EXPECT_FALSE(r.timedOut) << c.pages;
    EXPECT_EQ(r.exitStatus, 0) << c.pages;
    EXPECT_EQ(out.read("p"), "\r\n" + copies("hello", c.copies)) << c.pages;
    EXPECT_EQ(r.screen.trimmedRow(1), kFarewell) << c.pages;
  }
}

}  // namespace
}  // namespace qx::testing
