// The notes between the drop-folder steps, one small text file each.
#include "qxdrop/notes.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace qx::drop {

namespace {

// Keeps each note as a file in folder_, so that the start and end steps, which are separate
// processes, can share it. A missing or malformed note reads as none, and failures to rename or
// remove are not reported to the caller.
std::optional<std::int64_t> number(std::string_view text) {
  std::int64_t value = 0;
  const char* last = text.data() + text.size();
  auto [end, error] = std::from_chars(text.data(), last, value);
  // from_chars stops at the first character that does not fit, so "12x" is refused because end is
  // not last.
  if (text.empty() || error != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> Notes::text(const char* name) const {
  std::ifstream in(folder_ + "/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void Notes::write(const char* name, const std::string& text) const {
  const std::string path = folder_ + "/" + name;
  {
    // The inner block closes the stream, and so flushes it, before the rename puts the note in
    // place.
    std::ofstream out(path + ".new", std::ios::binary | std::ios::trunc);
    out << text << '\n';
  }
  std::error_code ignored;
  std::filesystem::rename(path + ".new", path, ignored);
}

void Notes::remove(const char* name) const {
  std::error_code ignored;
  std::filesystem::remove(folder_ + "/" + name, ignored);
}

std::optional<std::int64_t> Notes::retryAt() const {
  const std::optional<std::string> due = text(kRetryAt);
  return due ? number(*due) : std::nullopt;
}

std::optional<FaultNote> Notes::fault() const {
  const std::optional<std::string> note = text(kFault);
  if (!note) return std::nullopt;
  // Only the first space separates: "1000 a b" gives since 1000 and job "a b", so an identity may
  // itself hold spaces.
  const std::size_t cut = note->find(' ');
  if (cut == std::string::npos) return std::nullopt;
  const std::optional<std::int64_t> since = number(std::string_view(*note).substr(0, cut));
  if (!since) return std::nullopt;
  return FaultNote{note->substr(cut + 1), *since};
}

}  // namespace qx::drop
