// What the IPP settings name, what a printer's state reasons mean, and URIs with their password masked.
#include "platform/printer/ipp_reasons.h"

#include <gtest/gtest.h>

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

TEST(IppReasons, TheNamedReasonsGiveTheConditionAndTheRestIsAFaultOrNothing) {
  struct Case {
    std::vector<std::string> reasons;
    bool stopped;
    DeviceCondition condition;
  };
  const Case cases[] = {
      {{}, false, DeviceCondition::None},
      {{"none"}, false, DeviceCondition::None},
      {{"media-empty-error"}, false, DeviceCondition::OutOfPaper},
      {{"media-needed"}, false, DeviceCondition::OutOfPaper},
      {{"media-empty-report"}, false, DeviceCondition::None},
      {{"media-low-warning", "toner-low-report"}, false, DeviceCondition::None},
      {{"offline-report"}, false, DeviceCondition::NotReady},
      {{"paused"}, false, DeviceCondition::NotReady},
      {{"stopped-error"}, false, DeviceCondition::NotReady},
      {{"connecting-to-device"}, false, DeviceCondition::NotReady},
      {{"connecting-to-device-report"}, false, DeviceCondition::None},
      {{}, true, DeviceCondition::NotReady},  // a stopped printer-state without a reason
      {{"door-open-error"}, false, DeviceCondition::WriteFault},
      {{"marker-supply-empty"}, false, DeviceCondition::WriteFault},
      {{"cups-waiting-for-job-completed"}, false, DeviceCondition::None},
      {{"door-open-error", "paused"}, false, DeviceCondition::NotReady},
      {{"paused", "media-empty-error", "jam"}, false, DeviceCondition::OutOfPaper},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reasonsCondition(c.reasons, c.stopped), c.condition)
        << reasonsText(c.reasons) << (c.stopped ? ", stopped" : "");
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
      {"ipp://user@host/printers/a", "ipp://user@host/printers/a"},
      {"ipp://host/printers/a@b:c", "ipp://host/printers/a@b:c"},
      {"ipp://host:631", "ipp://host:631"},
      {"cups:office", "cups:office"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskedUri(c.uri), c.shown) << c.uri;
}

}  // namespace
}  // namespace qx::platform
