// What the IPP settings name, what a printer's state reasons mean at the printer test and for a stalled job,
// and URIs with their password found and masked.
#include "platform/printer/ipp/ipp_reasons.h"

#include <gtest/gtest.h>

#include "platform/base/shown_text.h"
#include "platform/printer/printer_target.h"

namespace qx::platform {
namespace {

TEST(IppSettings, IppAndCupsFormsAreIppTargetsAndNothingElseIs) {
  struct Case {
    std::optional<std::string_view> setting;
    bool ipp;
    IppTarget::Kind kind;
    const char* detail;  // the URI or the queue
  };
  const Case cases[] = {
      {"ipp://printer.local/ipp/print", true, IppTarget::Kind::Printer, "ipp://printer.local/ipp/print"},
      {"IPPS://10.0.0.5:443/printers/a", true, IppTarget::Kind::Printer, "IPPS://10.0.0.5:443/printers/a"},
      {"ipp://", true, IppTarget::Kind::Printer, "ipp://"},  // opening it finds no printer
      {"cups:office", true, IppTarget::Kind::ServerQueue, "office"},
      {"CUPS:office", true, IppTarget::Kind::ServerQueue, "office"},
      {"cups:", true, IppTarget::Kind::ServerQueue, ""},  // the server's default queue
      {"socket://10.0.0.5", false, {}, ""},
      {"/dev/usb/lp0", false, {}, ""},
      {"|lp", false, {}, ""},
      {"ipp:/printer", false, {}, ""},
      {"", false, {}, ""},
      {std::nullopt, false, {}, ""},
  };
  for (const Case& c : cases) {
    const std::string label(c.setting.value_or("(unset)"));
    auto target = parseIppTarget(c.setting);
    ASSERT_EQ(target.has_value(), c.ipp) << label;
    if (!target) continue;
    EXPECT_EQ(target->kind, c.kind) << label;
    EXPECT_EQ(target->kind == IppTarget::Kind::Printer ? target->uri : target->queue, c.detail) << label;
  }
}

TEST(IppReasons, ErrorsFailThePrinterTestAndTheTablesWarningsFailAStalledJob) {
  using enum DeviceCondition;
  struct Case {
    std::vector<std::string> reasons;
    bool stopped;
    DeviceCondition atTest;   // reasonsCondition: the printer test, after a failure
    DeviceCondition stalled;  // stalledJobCondition: a job neither completed nor progressing at the timeout
  };
  const Case cases[] = {
      {{}, false, None, None},
      {{"none"}, false, None, None},
      {{"media-empty-error"}, false, OutOfPaper, OutOfPaper},
      {{"media-needed"}, false, OutOfPaper, OutOfPaper},
      // What a printer waiting for paper says while a job waits; idle, it only reports it.
      {{"media-empty-warning"}, false, None, OutOfPaper},
      {{"media-needed-warning"}, false, None, OutOfPaper},
      {{"media-empty-report"}, false, None, None},
      {{"paused-warning"}, false, None, NotReady},
      {{"door-open-warning"}, false, None, WriteFault},
      {{"media-jam-warning"}, false, None, WriteFault},
      // A report never fails a job, offline or not.
      {{"offline-report"}, false, None, None},
      {{"offline-warning"}, false, None, NotReady},
      {{"media-low-warning", "toner-low-report"}, false, None, None},
      {{"paused"}, false, NotReady, NotReady},
      {{"stopped-error"}, false, NotReady, NotReady},
      {{"connecting-to-device"}, false, NotReady, NotReady},
      {{"connecting-to-device-report"}, false, None, None},
      {{}, true, NotReady, NotReady},  // a stopped printer-state without a reason
      {{"door-open-error"}, false, WriteFault, WriteFault},
      {{"marker-supply-empty"}, false, WriteFault, WriteFault},
      {{"other-error"}, false, WriteFault, WriteFault},  // an error the table does not name
      {{"other-warning"}, false, None, None},
      {{"cups-waiting-for-job-completed"}, false, None, None},
      {{"cups-missing-filter-warning"}, false, None, None},
      {{"door-open-error", "paused"}, false, NotReady, NotReady},
      {{"paused", "media-empty-error", "jam"}, false, OutOfPaper, OutOfPaper},
      {{"paused-warning", "media-empty-warning"}, false, None, OutOfPaper},
      // The suffix alone is no keyword of the table.
      {{"-warning"}, false, WriteFault, WriteFault},
  };
  for (const Case& c : cases) {
    const std::string label = reasonsText(c.reasons) + (c.stopped ? ", stopped" : "");
    EXPECT_EQ(reasonsCondition(c.reasons, c.stopped), c.atTest) << label;
    EXPECT_EQ(stalledJobCondition(c.reasons, c.stopped), c.stalled) << label;
  }
}

TEST(IppReasons, APasswordInAUriIsMaskedAndNothingElseChanges) {
  struct Case {
    const char* uri;
    const char* shown;
  };
  const Case cases[] = {
      {"ipp://user:secret@host:631/printers/a", "ipp://user:***@host:631/printers/a"},
      {"ipps://user:p@ss:word@host/ipp/print", "ipps://user:***@host/ipp/print"},
      {"ipp://user:pa%2Fss@host/ipp/print", "ipp://user:***@host/ipp/print"},
      {"ipp://user:pa/ss@host/ipp/print", "ipp://user:***@host/ipp/print"},  // a '/' typed as it is
      {"ipp://user:pa/s@s@host/ipp/print", "ipp://user:***@host/ipp/print"},
      {"ipp://user:@host/p", "ipp://user:***@host/p"},
      {"ipp://user@host/printers/a", "ipp://user@host/printers/a"},
      {"ipp://user@host:631/printers/a", "ipp://user@host:631/printers/a"},
      {"ipp://host/printers/a@b:c", "ipp://host/printers/a@b:c"},
      {"ipp://host:631/printers/a@b", "ipp://host:631/printers/a@b"},
      {"ipp://host:631", "ipp://host:631"},
      {"cups:office", "cups:office"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskedUri(c.uri), c.shown) << c.uri;
}

TEST(IppReasons, AUrisPasswordIsKeptSecretInEveryFormAMessageMayShow) {
  forgetSecrets();
  keepUriPassword("ipp://user:pa%2fss%20x@host/ipp/print");
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"Unable to connect: pa/ss x@host", "Unable to connect: ***@host"},
      {"ipp://user:pa%2Fss%20x@host/", "ipp://user:***@host/"},
      {"ipp://user:pa%2fss%20x@host/", "ipp://user:***@host/"},
      {"user pa/ss x, again pa/ss x", "user ***, again ***"},
      {"user, host, pass", "user, host, pass"},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutSecrets(c.text), c.shown) << c.text;
  forgetSecrets();
  EXPECT_EQ(withoutSecrets("pa/ss x"), "pa/ss x");
  // Reading the settings keeps the password of the printer's URI, usable or not.
  for (const char* setting : {"ipp://qx:Pa%2Fss@host/p", "ipps://qx:Pa%2Fss@/p"}) {
    readPrinterSettings(setting, std::nullopt);
    EXPECT_EQ(withoutSecrets("libcups: Pa/ss"), "libcups: ***") << setting;
    forgetSecrets();
  }
}

}  // namespace
}  // namespace qx::platform
