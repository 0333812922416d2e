// Reads printer-state-reasons the way a device's status lines are read: a table of keywords and their weight.
#include "platform/printer/ipp/ipp_reasons.h"

#include <array>
#include <utility>

namespace qx::platform {

namespace {

// Reduces a printer's list of reason keywords to one DeviceCondition: each reason is split into
// keyword and severity, the keyword is looked up in a fixed table, and the highest ranked result
// is kept. The two public condition functions share that loop and differ only in whether warnings
// count. No state is kept between calls.
constexpr std::string_view kReportSuffix = "-report";
constexpr std::string_view kWarningSuffix = "-warning";
constexpr std::string_view kErrorSuffix = "-error";
constexpr std::string_view kServerNotePrefix = "cups-";
constexpr std::string_view kNoReason = "none";

// The reasons that keep a printer from printing, as the printer message tells them.
constexpr std::array<std::pair<std::string_view, DeviceCondition>, 19> kPrinterMessageTable = {{
    {"media-empty", DeviceCondition::OutOfPaper},
    {"media-needed", DeviceCondition::OutOfPaper},
    {"input-tray-missing", DeviceCondition::OutOfPaper},
    {"offline", DeviceCondition::NotReady},
    {"paused", DeviceCondition::NotReady},
    {"moving-to-paused", DeviceCondition::NotReady},
    {"stopped", DeviceCondition::NotReady},
    {"shutdown", DeviceCondition::NotReady},
    {"connecting-to-device", DeviceCondition::NotReady},
    {"media-jam", DeviceCondition::WriteFault},
    {"door-open", DeviceCondition::WriteFault},
    {"cover-open", DeviceCondition::WriteFault},
    {"interlock-open", DeviceCondition::WriteFault},
    {"output-area-full", DeviceCondition::WriteFault},
    {"output-tray-missing", DeviceCondition::WriteFault},
    {"marker-supply-empty", DeviceCondition::WriteFault},
    {"marker-waste-full", DeviceCondition::WriteFault},
    {"toner-empty", DeviceCondition::WriteFault},
    {"spool-area-full", DeviceCondition::WriteFault},
}};

// The strict comparison keeps a bare "-error" whole, so a split never leaves an empty keyword, and
// it stops the unsigned subtraction from wrapping when the text is shorter than the suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Higher wins when several reasons are given.
int rank(DeviceCondition condition) {
  switch (condition) {
    case DeviceCondition::OutOfPaper: return 3;
    case DeviceCondition::NotReady: return 2;
    case DeviceCondition::None: return 0;
    // WriteFault lands here, as would any condition added later: above None, below NotReady.
    default: return 1;
  }
}

DeviceCondition conditionOf(const std::vector<std::string>& reasons, bool stopped, bool warningsOfTheTable) {
  // Starting from NotReady (rank 2), a stopped printer with "media-jam" stays NotReady, while
  // "media-empty" (rank 3) still replaces it.
  DeviceCondition found = stopped ? DeviceCondition::NotReady : DeviceCondition::None;
  for (std::string_view text : reasons) {
    // These carry no severity suffix as a rule, so without the skip they would count as unknown
    // errors and turn into a WriteFault.
    if (text == kNoReason || text.starts_with(kServerNotePrefix)) continue;
    const Reason reason = splitReason(text);
    const DeviceCondition named = tableCondition(reason.keyword);
    DeviceCondition condition = DeviceCondition::None;
    if (reason.severity == ReasonSeverity::Error)
      condition = named == DeviceCondition::None ? DeviceCondition::WriteFault : named;
    else if (reason.severity == ReasonSeverity::Warning && warningsOfTheTable)
      condition = named;
    if (rank(condition) > rank(found)) found = condition;
  }
  return found;
}

}  // namespace

// The returned keyword is a view into the argument and must not outlive its string.
// "media-empty-warning" (19 characters) loses 8 and gives "media-empty" with Warning.
Reason splitReason(std::string_view reason) {
  for (auto [suffix, severity] : {std::pair{kReportSuffix, ReasonSeverity::Report},
                                  std::pair{kWarningSuffix, ReasonSeverity::Warning},
                                  std::pair{kErrorSuffix, ReasonSeverity::Error}}) {
    if (endsWith(reason, suffix)) return {reason.substr(0, reason.size() - suffix.size()), severity};
  }
  return {reason, ReasonSeverity::Error};
}

// The match is exact and case-sensitive, so the suffix must be off already: "media-jam-error"
// would find nothing.
DeviceCondition tableCondition(std::string_view keyword) {
  for (const auto& [name, condition] : kPrinterMessageTable)
    if (name == keyword) return condition;
  return DeviceCondition::None;
}

DeviceCondition reasonsCondition(const std::vector<std::string>& reasons, bool stopped) {
  return conditionOf(reasons, stopped, false);
}

// For a printer that is not stopped, a lone "media-empty-warning" gives OutOfPaper here but None
// from reasonsCondition.
DeviceCondition stalledJobCondition(const std::vector<std::string>& reasons, bool stopped) {
  return conditionOf(reasons, stopped, true);
}

// Lists the reasons unsplit, including those the condition ignores.
std::string reasonsText(const std::vector<std::string>& reasons) {
  if (reasons.empty()) return "none";
  std::string text;
  for (const std::string& reason : reasons) text += (text.empty() ? "" : ", ") + reason;
  return text;
}

}  // namespace qx::platform
