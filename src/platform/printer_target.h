// What "LPT1" is on this host, read from the QX_LPT1 and QX_LPT1_TIMEOUT settings.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::platform {

enum class TargetKind {
  Device,   // a character device node
  Socket,   // a network printer speaking raw TCP
  Command,  // a shell command that takes the bytes on its standard input
  File,     // a file the bytes are appended to, or a FIFO
  Invalid,  // a setting that names nothing usable; opening it finds no device
};

struct PrinterTarget {
  TargetKind kind = TargetKind::Invalid;
  // Device: the nodes to try, in order; the first that exists is used.
  std::vector<std::string> devices;
  std::string host;     // Socket: name or address, without IPv6 brackets
  std::string service;  // Socket: the port number as text
  std::string command;  // Command: the text given to /bin/sh -c
  std::string path;     // File

  // Network printers, commands and files stand for a redirected printer: no port check.
  bool redirected() const {
    return kind == TargetKind::Socket || kind == TargetKind::Command || kind == TargetKind::File;
  }
};

inline constexpr const char* kDefaultPrinterPort = "9100";
inline constexpr std::chrono::milliseconds kDefaultPrinterTimeout{45'000};

// A printer reached over IPP, or a queue of the local print server, from the same QX_LPT1 setting.
struct IppTarget {
  enum class Kind {
    Printer,      // ipp://HOST[:PORT]/PATH or ipps://...: a printer or a print server's queue by its URI
    ServerQueue,  // cups:QUEUE: a queue of the local print server (CUPS_SERVER, client.conf, the usual socket)
  };
  Kind kind = Kind::Printer;
  std::string uri;    // Printer: as given
  std::string queue;  // ServerQueue: its name; empty for the default queue (PRINTER, LPDEST, the server's own)
};

// ipp://, ipps:// and cups:... settings; nullopt for every other form. A malformed URI is still an IPP target:
// opening it finds no printer.
std::optional<IppTarget> parseIppTarget(std::optional<std::string_view> setting);

// The value of QX_LPT1; unset or empty means the usual USB and parallel printer nodes.
PrinterTarget parsePrinterTarget(std::optional<std::string_view> setting);

// The value of QX_LPT1_TIMEOUT in seconds (fractions allowed); zero means wait for ever.
// Unset or unreadable gives the default.
std::chrono::milliseconds parsePrinterTimeout(std::optional<std::string_view> setting);

}  // namespace qx::platform
