// The fuzz targets: the parsers and the decoder over arbitrary bytes. Raised errors are fine; crashes are not.
#include "fuzz_targets.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include "catalogue/listing_reader.h"
#include "console/questions.h"
#include "io/full_path.h"
#include "io/item_reader.h"
#include "io/numeric_text.h"
#include "platform/terminal/key_decoder.h"
#include "support/fakes.h"
#include "support/program_rig.h"
#include "support/raised.h"

namespace qx::fuzz {

namespace {
std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
}  // namespace

int itemReader(const std::uint8_t* data, std::size_t size) {
  // Alternate text and number items, as the job file is read, until the data runs out.
  io::TextSource source(text(data, size));
  (void)testing::raisedBy([&] {
    for (int i = 0;; ++i) {
      if (i % 3 == 0) {
        (void)io::readTextItem(source);
      } else {
        (void)io::readNumberItem(source);
      }
    }
  });
  return 0;
}

int numericConversion(const std::uint8_t* data, std::size_t size) {
  const std::string_view t = text(data, size);
  const io::NumberScan scan = io::scanNumber(t);
  if (scan.end > t.size()) __builtin_trap();
  (void)testing::raisedBy([&] { (void)io::numericValue(t); });
  return 0;
}

int fullPathName(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the current directory's depth; the rest is the name.
  if (size == 0) return 0;
  const std::string current = data[0] % 2 ? "\\" : "\\HOME\\USER\\DRUCK";
  const std::string_view name = text(data + 1, size - 1);
  auto currentDirectory = [&](char drive) -> std::optional<std::string> {
    if (drive == 'C') return current;
    return std::nullopt;
  };
  (void)testing::raisedBy([&] {
    const std::string full = io::fullPathName(name, data[0] & 4, 'C', currentDirectory);
    if (full.size() > 129) __builtin_trap();
  });
  return 0;
}

int listingReader(const std::uint8_t* data, std::size_t size) {
  testing::ProgramRig rig;
  const std::string listing(text(data, size));
  rig.processes.action = [&](const std::string&) { rig.host.put("C:\\WORK\\qx.dat", listing); };
  (void)testing::raisedBy([&] {
    catalogue::listingPass(rig.program);
    if (rig.program.catalogue.entryCount < 0 || rig.program.catalogue.entryCount > 499) __builtin_trap();
  });
  return 0;
}

int keyDecoder(const std::uint8_t* data, std::size_t size) {
  // Each byte below 8 advances the clock by 0..70 ms (so Escape waits are crossed); the others are fed in
  // runs, as a terminal would deliver them.
  platform::KeyDecoder decoder;
  auto now = platform::KeyDecoder::Clock::time_point{};
  std::size_t i = 0;
  while (i < size) {
    if (data[i] < 8) {
      now += std::chrono::milliseconds(data[i] * 10);
      (void)decoder.expire(now);
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < size && data[j] >= 8 && j - i < 16) ++j;
    (void)decoder.feed(text(data + i, j - i), now);
    i = j;
  }
  (void)decoder.finish();
  return 0;
}

int lineEditor(const std::uint8_t* data, std::size_t size) {
  // Bytes are keys: 0 takes the next byte as a scan code. The question runs until the keys run out.
  testing::FakeTerminal terminal;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && i + 1 < size) {
      terminal.press(platform::Key::extended(data[++i]));
    } else {
      terminal.press(platform::Key::character(data[i]));
    }
  }
  console::TextScreen screen;
  screen.setColours(14, 1);
  screen.moveCursor(size % 2 ? 24 : 4, 3);
  try {
    for (;;) {
      if (size % 3 == 0) {
        (void)console::askNumber(screen, terminal, " Anzahl der Seiten");
      } else {
        (void)console::askText(screen, terminal, " Dateiname ");
      }
    }
  } catch (const ProgramEnd&) {
  } catch (const std::runtime_error&) {  // the fake terminal ran out of keys
  }
  return 0;
}

Target targetNamed(std::string_view name) {
  struct Entry {
    std::string_view name;
    Target target;
  };
  static constexpr Entry kTargets[] = {
      {"itemReader", itemReader},       {"numericConversion", numericConversion},
      {"fullPathName", fullPathName},   {"listingReader", listingReader},
      {"keyDecoder", keyDecoder},       {"lineEditor", lineEditor},
  };
  for (const Entry& e : kTargets)
    if (e.name == name) return e.target;
  return nullptr;
}

}  // namespace qx::fuzz
