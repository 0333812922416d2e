// Reading the QX_LPT1 and QX_LPT1_TIMEOUT settings into a printer target.
#include "platform/printer_target.h"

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

TEST(PrinterTarget, SettingsThatNameNothingAreInvalid) {
  for (const char* setting : {"socket://", "socket://:9100", "socket://h:0", "socket://h:65536",
                              "socket://h:91a", "socket://h:-1", "socket://[::1", "socket://[::1]9100",
                              "socket://[]:9100", "|", "|  ", "file:"}) {
    SCOPED_TRACE(setting);
    PrinterTarget t = parsePrinterTarget(setting);
    EXPECT_EQ(t.kind, TargetKind::Invalid);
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
    EXPECT_EQ(parsePrinterTimeout(c.setting), milliseconds(c.ms));
  }
}

}  // namespace
}  // namespace qx::platform
