// Reading the QX_LPT1 and QX_LPT1_TIMEOUT settings into a printer target.
#include "platform/printer/printer_target.h"

#include <gtest/gtest.h>

namespace qx::platform {
namespace {

using std::chrono::milliseconds;

TEST(PrinterTarget, UnsetOrEmptyTriesUsbThenParallelNode) {
  for (auto setting : {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
    PrinterTarget t = parsePrinterTarget(setting);
    EXPECT_EQ(t.kind, TargetKind::Device);
    EXPECT_EQ(t.devices, (std::vector<std::string>{"/dev/usb/lp0", "/dev/lp0"}));
  }
}

TEST(PrinterTarget, Forms) {
  struct Case {
    const char* setting;
    TargetKind kind;
    const char* detail;   // device path, host, command or file path
    const char* service;  // sockets only
  };
  const Case cases[] = {
      {"/dev/usb/lp1", TargetKind::Device, "/dev/usb/lp1", ""},
      {"printers/lp", TargetKind::Device, "printers/lp", ""},
      {"socket://printer.local:9101", TargetKind::Socket, "printer.local", "9101"},
      {"socket://printer", TargetKind::Socket, "printer", "9100"},
      {"socket://printer:", TargetKind::Socket, "printer", "9100"},
      {"socket://10.0.0.5:9100/", TargetKind::Socket, "10.0.0.5", "9100"},
      {"socket://[::1]:631", TargetKind::Socket, "::1", "631"},
      {"socket://[fe80::1]", TargetKind::Socket, "fe80::1", "9100"},
      {"socket://fe80::1", TargetKind::Socket, "fe80::1", "9100"},
      {"SOCKET://h:65535", TargetKind::Socket, "h", "65535"},
      {"|lp -d raw -o raw", TargetKind::Command, "lp -d raw -o raw", ""},
      {"||cat", TargetKind::Command, "|cat", ""},
      {"file:/tmp/out.prn", TargetKind::File, "/tmp/out.prn", ""},
      {"File:relative name", TargetKind::File, "relative name", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    PrinterTarget t = parsePrinterTarget(c.setting);
    ASSERT_EQ(t.kind, c.kind);
    switch (c.kind) {
      case TargetKind::Device:
        EXPECT_EQ(t.devices, std::vector<std::string>{c.detail});
        break;
      case TargetKind::Socket:
        EXPECT_EQ(t.host, c.detail);
        EXPECT_EQ(t.service, c.service);
        break;
      case TargetKind::Command:
        EXPECT_EQ(t.command, c.detail);
        break;
      case TargetKind::File:
        EXPECT_EQ(t.path, c.detail);
        break;
      case TargetKind::Invalid:
        break;
    }
  }
}

TEST(PrinterTarget, SettingsThatNameNothingAreInvalidAndSayWhy) {
  struct Case {
    const char* setting;
    const char* problem;  // a part of the reason
  };
  const Case cases[] = {
      {"socket://", "no host"},           {"socket://:9100", "no host"},
      {"socket://h:0", "1 to 65535"},     {"socket://h:65536", "1 to 65535"},
      {"socket://h:91a", "1 to 65535"},   {"socket://host:abc", "1 to 65535"},
      {"socket://h:-1", "1 to 65535"},    {"socket://[::1", "closing ']'"},
      {"socket://[::1]9100", "':PORT'"},  {"socket://[]:9100", "no host"},
      {"|", "no command"},                {"|  ", "no command"},
      {"file:", "no path"},               {"smb://printer/queue", "'smb://' is not a kind of printer"},
      {"lpd://host/q", "'lpd://'"},       {"HTTP://x", "'HTTP://'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    PrinterTarget t = parsePrinterTarget(c.setting);
    EXPECT_EQ(t.kind, TargetKind::Invalid);
    EXPECT_NE(t.problem.find(c.problem), std::string::npos) << t.problem;
  }
  // Only a scheme is refused: a device path may hold "://" further on, or a colon of its own.
  for (const char* device : {"/dev/a://b", "./ipp://x", "lp:0"}) {
    EXPECT_EQ(parsePrinterTarget(device).kind, TargetKind::Device) << device;
  }
}

TEST(PrinterTimeout, Values) {
  struct Case {
    std::optional<std::string_view> setting;
    long long ms;
  };
  const Case cases[] = {
      {std::nullopt, 45'000}, {"", 45'000},    {"0", 0},           {"1", 1'000},
      {"2.5", 2'500},         {"0.0001", 1},   {"-1", 45'000},     {"abc", 45'000},
      {"1s", 45'000},         {" 1", 45'000},  {"1e3", 45'000},    {"99999999999", 1'000'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? std::string(*c.setting) : "unset");
    EXPECT_EQ(readPrinterTimeout(c.setting).value_or(kDefaultPrinterTimeout), milliseconds(c.ms));
    // What the default stands in for here, a run refuses.
    const bool readable = c.ms != 45'000 || !c.setting || c.setting->empty();
    EXPECT_EQ(readPrinterTimeout(c.setting).has_value(), readable);
  }
  for (const char* unreadable : {"nan", "inf", "-0.5", "1.5.2", "0x10"}) {
    EXPECT_EQ(readPrinterTimeout(unreadable), std::nullopt) << unreadable;
  }
  EXPECT_EQ(readPrinterTimeout("1.5"), milliseconds(1'500));
}

TEST(PrinterSettings, ASettingThatCannotBeUsedIsOneLineNamingIt) {
  struct Case {
    std::optional<std::string_view> lpt1, timeout;
    std::string problem;  // empty: usable
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {"socket://10.1.2.3:9100", "1.5", ""},
      {"socket://host:abc", std::nullopt,
       "QX_LPT1='socket://host:abc' cannot be a printer: the port is not a number from 1 to 65535"},
      {"file:/tmp/x", "abc", "QX_LPT1_TIMEOUT='abc' is not a number of seconds (such as 45 or 1.5; 0 waits for ever)"},
      {"/dev/lp0", "-1", "QX_LPT1_TIMEOUT='-1' is not a number of seconds (such as 45 or 1.5; 0 waits for ever)"},
      // Control characters of a setting would break the line or steer the terminal.
      {"lpd://a\nb", std::nullopt,
       "QX_LPT1='lpd://a?b' cannot be a printer: 'lpd://' is not a kind of printer qx knows (socket://HOST:PORT, "
       "ipp://HOST/PATH, ipps://HOST/PATH, cups:QUEUE, |COMMAND, file:PATH, or a device)"},
      {"ipp://a\nb", std::nullopt, "QX_LPT1='ipp://a?b' cannot be a printer: a URI holds no blank or control character"},
      {"ipps:///printers/q", std::nullopt, "QX_LPT1='ipps:///printers/q' cannot be a printer: no host is named"},
      // A password is never shown, however the setting went wrong.
      {"ipp://user:pw@:631/q", std::nullopt, "QX_LPT1='ipp://user:***@:631/q' cannot be a printer: no host is named"},
      {"ipp://user:se cret@host/q", std::nullopt,
       "QX_LPT1='ipp://user:***@host/q' cannot be a printer: a URI holds no blank or control character"},
      {"ipps://user:a%2Fb\x1b@host/q", std::nullopt,
       "QX_LPT1='ipps://user:***@host/q' cannot be a printer: a URI holds no blank or control character"},
      {"ipp://user:a/b c@host/q", std::nullopt,
       "QX_LPT1='ipp://user:***@host/q' cannot be a printer: a URI holds no blank or control character"},
      {"socket://user:pw@host", std::nullopt,
       "QX_LPT1='socket://user:***@host' cannot be a printer: the port is not a number from 1 to 65535"},
      {"cups:my queue", std::nullopt,
       "QX_LPT1='cups:my queue' cannot be a printer: a queue name holds no blank, '/', '#' or control character"},
      {"ipp://printer.local/ipp/print", "3", ""},
      {"cups:office", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lpt1.value_or("unset")) + " " + std::string(c.timeout.value_or("unset")));
    const PrinterSettings s = readPrinterSettings(c.lpt1, c.timeout);
    EXPECT_EQ(s.problem, c.problem);
  }
  const PrinterSettings usable = readPrinterSettings("socket://[::1]:631", "2.5");
  EXPECT_EQ(usable.documentFormat, "");
  EXPECT_EQ(usable.target.kind, TargetKind::Socket);
  EXPECT_EQ(usable.timeout, milliseconds(2'500));
  EXPECT_EQ(targetText(usable.target), "socket://[::1]:631");
  EXPECT_EQ(timeoutText(usable.timeout), "2.5 s");
  EXPECT_EQ(timeoutText(milliseconds(45'000)), "45 s");
  EXPECT_EQ(timeoutText(milliseconds(1'250)), "1.25 s");
}

// QX_DOCUMENT_FORMAT: a MIME type as IPP's mimeMediaType takes it, checked whatever the printer; an IPP target
// carries it.
TEST(PrinterSettings, TheDocumentFormatIsAMimeTypeOrASettingThatCannotBeUsed) {
  struct Case {
    std::string format;
    std::string problem;  // after "QX_DOCUMENT_FORMAT='...' "
  };
  const std::string notMime = "is not a MIME type (TYPE/SUBTYPE, such as application/vnd.zebra-zpl)";
  const Case cases[] = {
      {"application/vnd.zebra-zpl", ""},
      {"application/vnd.cups-raw", ""},
      {"text/plain; charset=utf-8", ""},
      {"text/plain;charset=\"utf-8\"", ""},
      {"image/svg+xml", ""},
      {"zpl", notMime},
      {"application/", notMime},
      {"/octet-stream", notMime},
      {"application/octet stream", notMime},
      {"application/octet-stream/x", notMime},
      {"-x/y", notMime},
      {"text/plain; charset", "has a parameter that is not NAME=VALUE"},
      {"text/plain; =utf-8", "has a parameter that is not NAME=VALUE"},
      {"text/plain; charset=utf 8", "has a parameter that is not NAME=VALUE"},
      {"application/" + std::string(250, 'x'), "is longer than 255 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    for (const char* lpt1 : {"ipp://printer.local/ipp/print", "socket://10.1.2.3"}) {
      const PrinterSettings s = readPrinterSettings(lpt1, std::nullopt, c.format);
      EXPECT_EQ(s.problem, c.problem.empty() ? "" : "QX_DOCUMENT_FORMAT='" + c.format + "' " + c.problem) << lpt1;
      EXPECT_EQ(s.documentFormat, c.problem.empty() ? c.format : "") << lpt1;
      if (s.ipp) {
        EXPECT_EQ(s.ipp->documentFormat, s.documentFormat);
      }
    }
  }
  // Unset and empty are alike: the printer's list decides.
  EXPECT_EQ(readPrinterSettings("cups:office", std::nullopt, "").ipp->documentFormat, "");
}

}  // namespace
}  // namespace qx::platform
