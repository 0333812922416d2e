// The one-line cleaner and the secrets of this run, applied where notes and log lines are written.
#include "platform/base/shown_text.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace qx::platform {

namespace {

constexpr char kReplacement = '?';
constexpr std::string_view kMask = "***";
constexpr unsigned char kDelete = 0x7f;
constexpr unsigned char kFirstC1 = 0x80, kLastC1 = 0x9f;

bool isControl(unsigned char byte) { return byte < 0x20 || byte == kDelete; }

// The length of the well-formed UTF-8 sequence of two or more bytes at the start of text, or 0.
std::size_t sequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  if (lead >= 0xc2 && lead <= 0xdf) length = 2;
  else if (lead >= 0xe0 && lead <= 0xef) length = 3;
  else if (lead >= 0xf0 && lead <= 0xf4) length = 4;
  if (length == 0 || text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return 0;
  return length;
}

// U+0080 to U+009F: lead byte C2 with a second byte of 80 to 9F.
bool isUtf8C1(std::string_view sequence) {
  const auto second = static_cast<unsigned char>(sequence[1]);
  return static_cast<unsigned char>(sequence[0]) == 0xc2 && second >= kFirstC1 && second <= kLastC1;
}

// U+FEFF, the byte-order mark a UTF-8 file may start with: invisible, it would hide inside a name that is not
// the one it looks like.
bool isByteOrderMark(std::string_view sequence) { return sequence.substr(0, 3) == "\xef\xbb\xbf"; }

struct Secrets {
  std::mutex lock;
  std::vector<std::string> kept;
};

Secrets& secrets() {
  // Never destroyed: log lines are written while statics are torn down.
  static Secrets* all = new Secrets;
  return *all;
}

}  // namespace

std::string oneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    if (byte < 0x80) {
      line += isControl(byte) ? kReplacement : text[0];
      text.remove_prefix(1);
      continue;
    }
    if (const std::size_t length = sequenceLength(text); length > 0) {
      if (isUtf8C1(text) || isByteOrderMark(text)) line += kReplacement;
      else line.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    }
    line += byte <= kLastC1 ? kReplacement : text[0];
    text.remove_prefix(1);
  }
  return line;
}

void keepSecret(std::string_view secret) {
  if (secret.empty()) return;
  Secrets& all = secrets();
  std::lock_guard<std::mutex> held(all.lock);
  for (const std::string& kept : all.kept)
    if (kept == secret) return;
  all.kept.emplace_back(secret);
  // Longest first, so that a secret holding a shorter one is masked whole.
  std::sort(all.kept.begin(), all.kept.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

void forgetSecrets() {
  Secrets& all = secrets();
  std::lock_guard<std::mutex> held(all.lock);
  all.kept.clear();
}

std::string withoutSecrets(std::string_view text) {
  Secrets& all = secrets();
  std::lock_guard<std::mutex> held(all.lock);
  std::string shown(text);
  for (const std::string& secret : all.kept) {
    for (std::size_t at = shown.find(secret); at != std::string::npos; at = shown.find(secret, at + kMask.size()))
      shown.replace(at, secret.size(), kMask);
  }
  return shown;
}

std::string shownText(std::string_view text) { return oneLine(withoutSecrets(text)); }

}  // namespace qx::platform
