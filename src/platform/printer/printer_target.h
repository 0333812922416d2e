// What "LPT1" is on this host, read from the QX_LPT1 and QX_LPT1_TIMEOUT settings; a setting that cannot be
// used is told, never replaced.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/seconds_setting.h"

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
  std::string problem;  // Invalid: why the setting names nothing, in English ("the port is not a number ...")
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
  // QX_DOCUMENT_FORMAT: the document format of every job; empty: the one the printer's list suggests.
  std::string documentFormat;
};

// ipp://, ipps:// and cups:... settings; nullopt for every other form.
std::optional<IppTarget> parseIppTarget(std::optional<std::string_view> setting);
// Why an IPP target names nothing ("no host is named"), or empty.
std::string ippTargetProblem(const IppTarget& target);

// The value of QX_LPT1; unset or empty means the usual USB and parallel printer nodes.
PrinterTarget parsePrinterTarget(std::optional<std::string_view> setting);

// The value of QX_LPT1_TIMEOUT in seconds (fractions allowed); zero means wait for ever.
// Unset or empty gives the default; nullopt for a value that is not a number of seconds ("abc", "-1", "nan").
std::optional<std::chrono::milliseconds> readPrinterTimeout(std::optional<std::string_view> setting);

// The target as the user writes it in QX_LPT1, for messages: "/dev/usb/lp0", "socket://10.1.2.3:9100",
// "|lp -d office", "file:out.prn". A device target names its first node.
std::string targetText(const PrinterTarget& target);


inline constexpr const char* kDocumentFormatSetting = "QX_DOCUMENT_FORMAT";

// Why a QX_DOCUMENT_FORMAT value is not a MIME type (type/subtype, optionally with ;name=value parameters, as
// IPP's mimeMediaType has it: at most 255 bytes), or empty.
std::string documentFormatProblem(std::string_view format);

// The printer settings, read together so that a run and the printer check agree on them.
struct PrinterSettings {
  PrinterTarget target;
  std::optional<IppTarget> ipp;  // set for ipp://, ipps:// and cups:...; target is then unused
  bool unset = false;            // QX_LPT1 unset or empty: the default devices, else the print server's default
  std::chrono::milliseconds timeout = kDefaultPrinterTimeout;
  std::string documentFormat;  // QX_DOCUMENT_FORMAT as given, for an IPP printer; empty when unset
  std::string problem;  // empty, or the one line (without "qx: ") that says which setting cannot be used and why
};

PrinterSettings readPrinterSettings(std::optional<std::string_view> lpt1, std::optional<std::string_view> timeout,
                                    std::optional<std::string_view> documentFormat = std::nullopt);
// readPrinterSettings over the environment's QX_LPT1, QX_LPT1_TIMEOUT and QX_DOCUMENT_FORMAT.
PrinterSettings environmentPrinterSettings();

}  // namespace qx::platform
