// The trust store of ipps:// printers: --check changes nothing in it (a certificate seen the first time is shown,
// and kept by the first run), and a trust file that is there but cannot be read as a certificate is refused,
// never replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>

#include "support/e2e.h"
#include "support/ipp_run_folder.h"
#include "support/printer_peers.h"
#include "support/private_cupsd.h"
#include "support/route_checks.h"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPrinterMessage1 = "Druckerfehler ! Kontrollieren Sie, ob Ihr Drucker eingeschaltet ist, ob";

// The names in a folder, and the contents of its regular files.
std::map<std::string, std::string> folderContents(const std::string& folder) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string bytes = "(not a regular file)";
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    found[entry.path().filename()] = bytes;
  }
  return found;
}

struct TrustRun : IppRunFolder {
  TrustRun() : IppRunFolder("DOC.PRN", "HELLO\r\n", 1) {}
  Env env(const std::string& uri, const std::string& store) const {
    return IppRunFolder::env(uri, std::nullopt, {{"QX_TRUST_DIR", store}});
  }
};

TEST(IppTrust, TheCheckStoresNothingAndShowsACertificateSeenTheFirstTimeWhichTheFirstRunKeeps) {
  if (!PrivateCupsd::installed()) GTEST_SKIP() << "cupsd is not installed (scripts/setup.sh)";
  PrivateCupsd cupsd;
  ASSERT_TRUE(cupsd.running()) << cupsd.failure();
  LoopbackPrinter device(PeerBehaviour::ReadAll);
  ASSERT_TRUE(cupsd.addQueue("Q", device.port())) << cupsd.failure();
  TempDir store;
  const std::string uri = cupsd.uri("Q", "ipps");
  TrustRun run;
  const ProgramRun first = run.check(run.env(uri, store.path()));
  EXPECT_EQ(first.exitStatus, 0) << first.out << first.err;
  EXPECT_TRUE(contains(first.out, "; the printer's certificate (")) << first.out;
  EXPECT_TRUE(contains(first.out, ") is not trusted yet: the first run trusts it and keeps it in " + store.path()))
      << first.out;
  EXPECT_TRUE(folderContents(store.path()).empty()) << "the check stored nothing";
  const RunResult r = runQx(run.folder.path(), run.env(uri, store.path()));
  EXPECT_EQ(r.exitStatus, 0) << r.err << run.log();
  EXPECT_EQ(folderContents(store.path()).size(), 1u) << "the run kept the certificate";
  const ProgramRun again = run.check(run.env(uri, store.path()));
  EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;
  EXPECT_FALSE(contains(again.out, "not trusted yet")) << again.out;
}

// A trust file that is there but holds no certificate that can be read (emptied, overwritten, a folder, a link
// that leads nowhere) is refused with a line that names it, and left as it is: never trusted anew on the quiet.
TEST(IppTrust, ATrustFileThatCannotBeReadAsACertificateIsRefusedAndNeverReplaced) {
  if (!PrivateCupsd::installed()) GTEST_SKIP() << "cupsd is not installed (scripts/setup.sh)";
  PrivateCupsd cupsd;
  ASSERT_TRUE(cupsd.running()) << cupsd.failure();
  LoopbackPrinter device(PeerBehaviour::ReadAll);
  ASSERT_TRUE(cupsd.addQueue("Q", device.port())) << cupsd.failure();
  const std::string uri = cupsd.uri("Q", "ipps");
  const std::string key = cupsd.server();
  const std::string fileName = key.substr(0, key.find(':')) + "_" + key.substr(key.find(':') + 1) + ".crt";
  struct Case {
    const char* what;
    std::function<void(const std::string& file)> spoil;
    std::string why;
  };
  const Case cases[] = {
      {"emptied", [](const std::string& f) { std::ofstream(f, std::ios::trunc); }, "it holds no certificate that can be read"},
      {"garbage", [](const std::string& f) { std::ofstream(f, std::ios::trunc) << "not a certificate\n"; },
       "it holds no certificate that can be read"},
      {"a folder", [](const std::string& f) { fs::remove(f); fs::create_directory(f); }, "it is not a regular file"},
      {"a link that leads nowhere", [](const std::string& f) { fs::remove(f); fs::create_symlink(f + ".gone", f); },
       "it is not a regular file"},
  };
  TempDir trusted;
  {
    TrustRun first;  // trusts the server's certificate on first use
    ASSERT_EQ(runQx(first.folder.path(), first.env(uri, trusted.path())).exitStatus, 0) << first.log();
    ASSERT_TRUE(fs::is_regular_file(trusted.file(fileName))) << "the certificate is kept as " << fileName;
  }
  const long received = static_cast<long>(device.received().size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir store;
    const std::string file = store.file(fileName);
    fs::copy_file(trusted.file(fileName), file);
    c.spoil(file);
    const auto spoiled = folderContents(store.path());
    const std::string said = "the trust file " + file + " for " + key + " cannot be read as a certificate (" + c.why +
                             "); refused, and left as it is: remove it to trust the printer's certificate anew";
    TrustRun run;
    const ProgramRun check = run.check(run.env(uri, store.path()));
    EXPECT_EQ(check.exitStatus, 2) << check.out;
    EXPECT_EQ(check.out, uri + ": " + said + "; nothing sent\n");
    const RunResult r = runQx(run.folder.path(), run.env(uri, store.path()));
    EXPECT_EQ(r.exitStatus, 2) << r.err << run.log();
    EXPECT_EQ(r.screen.trimmedRow(1), kPrinterMessage1);
    EXPECT_TRUE(contains(r.err, said)) << r.err << run.log();
    EXPECT_TRUE(run.jobFileKept()) << "the job is kept";
    EXPECT_EQ(folderContents(store.path()), spoiled) << "the trust file is left as it was";
    EXPECT_EQ(fs::is_symlink(file), std::string(c.what).find("link") != std::string::npos);
    EXPECT_EQ(static_cast<long>(device.received().size()), received) << "nothing printed";
  }
}

}  // namespace
}  // namespace qx::testing
