// The one-line cleaner and the secrets of this run, applied where notes and log lines are written.
#include "platform/base/shown_text.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>
#include <vector>

namespace qx::platform {

namespace {

constexpr char kReplacement = '?';
constexpr std::string_view kMask = "***";
constexpr unsigned char kDelete = 0x7f;
constexpr unsigned char kFirstC1 = 0x80, kLastC1 = 0x9f;

constexpr std::string_view kSchemeEnd = "://";

bool isControl(unsigned char byte) { return byte < 0x20 || byte == kDelete; }

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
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

// ---- credentials written into a command or a URI ----
//
// The forms a print command (or any text that quotes one) gives a password in, each unambiguous on its own:
//   scheme://user:PASSWORD@host            a URI's user information
//   KEY=PASSWORD, --KEY=PASSWORD           KEY ending in password, passwd, passphrase or pwd, in any case
//   --password PASSWORD (also --passwd, --passphrase)
//   -U user%PASSWORD, -Uuser%PASSWORD, --user=user%PASSWORD, -u user:PASSWORD (smbclient, curl and the like)
//   sshpass -p PASSWORD, sshpass -pPASSWORD
// A value may be quoted; it ends at a blank, or at its closing quote, or (after "=") at , ; & as well.

using Span = std::pair<std::size_t, std::size_t>;  // [first, last) of the text

constexpr std::string_view kPlaceholder = "PASSWORD";
constexpr std::array<std::string_view, 4> kPasswordKeys = {"password", "passwd", "passphrase", "pwd"};
constexpr std::array<std::string_view, 3> kPasswordOptions = {"--password", "--passwd", "--passphrase"};
constexpr std::array<std::string_view, 4> kUserOptions = {"-U", "-u", "--user", "--username"};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isQuote(char c) { return c == '\'' || c == '"'; }

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

template <std::size_t N>
bool oneOf(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

struct Word {
  std::size_t first, last;
};

std::vector<Word> wordsOf(std::string_view text) {
  std::vector<Word> words;
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i >= text.size()) break;
    const std::size_t first = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    words.push_back({first, i});
  }
  return words;
}

// The value that starts at `at`: inside its quotes when quoted (the closing quote may lie beyond a blank),
// else up to a blank, or also up to , ; & where `listed`.
Span valueAt(std::string_view text, std::size_t at, bool listed) {
  if (at < text.size() && isQuote(text[at])) {
    const std::size_t close = text.find(text[at], at + 1);
    return {at + 1, close == std::string_view::npos ? text.size() : close};
  }
  std::size_t end = at;
  while (end < text.size() && !isBlank(text[end]) && !isQuote(text[end]) &&
         !(listed && (text[end] == ',' || text[end] == ';' || text[end] == '&')))
    ++end;
  return {at, end};
}

// What follows the first '%' or ':' of a user value, the password of "user%password" or "user:password".
void userPassword(std::string_view text, Span value, std::vector<Span>& found) {
  for (std::size_t i = value.first; i < value.second; ++i) {
    if (text[i] == '%' || text[i] == ':') {
      if (i + 1 < value.second) found.emplace_back(i + 1, value.second);
      return;
    }
  }
}

std::string_view unquoted(std::string_view word) {
  while (!word.empty() && isQuote(word.front())) word.remove_prefix(1);
  while (!word.empty() && isQuote(word.back())) word.remove_suffix(1);
  return word;
}

std::vector<Span> credentialSpans(std::string_view text) {
  std::vector<Span> found;
  // A URI's user information anywhere, even inside a word: the URI runs from its "://" to the next blank.
  for (std::size_t at = text.find(kSchemeEnd); at != std::string_view::npos; at = text.find(kSchemeEnd, at + 3)) {
    std::size_t end = at + kSchemeEnd.size();
    while (end < text.size() && !isBlank(text[end])) ++end;
    if (const std::optional<UriPasswordSpan> password = uriPasswordSpan(text.substr(at, end - at));
        password && password->end > password->begin)
      found.emplace_back(at + password->begin, at + password->end);
  }
  const std::vector<Word> words = wordsOf(text);
  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::string_view word = text.substr(words[w].first, words[w].last - words[w].first);
    const std::string_view bare = unquoted(word);
    const bool hasNext = w + 1 < words.size();
    const std::size_t next = hasNext ? words[w + 1].first : 0;
    if (const std::size_t equals = word.find('='); equals != std::string_view::npos) {
      // Every KEY= of the word, each KEY from the last , ; & ? before it: a list of options, a query.
      for (std::size_t at = equals; at != std::string_view::npos; at = word.find('=', at + 1)) {
        const std::size_t cut = word.find_last_of(",;&?", at);
        std::string_view key = unquoted(word.substr(cut == std::string_view::npos ? 0 : cut + 1,
                                                    at - (cut == std::string_view::npos ? 0 : cut + 1)));
        while (!key.empty() && key.front() == '-') key.remove_prefix(1);
        const std::string lowerKey = lowerAscii(key);
        bool isPassword = false;
        for (std::string_view end : kPasswordKeys) isPassword = isPassword || endsWith(lowerKey, end);
        if (isPassword) found.push_back(valueAt(text, words[w].first + at + 1, true));
      }
      if (oneOf(word.substr(0, equals), kUserOptions))
        userPassword(text, valueAt(text, words[w].first + equals + 1, false), found);
      continue;
    }
    if (oneOf(lowerAscii(bare), kPasswordOptions) && hasNext) {
      found.push_back(valueAt(text, next, false));
    } else if (oneOf(bare, kUserOptions) && hasNext) {
      userPassword(text, valueAt(text, next, false), found);
    } else if (bare.size() > 2 && (bare.substr(0, 2) == "-U" || bare.substr(0, 2) == "-u") && bare[2] != '-') {
      const std::size_t start = words[w].first + word.find_first_not_of("'\"") + 2;  // after the option's letter
      userPassword(text, valueAt(text, start, false), found);
    }
    if (endsWith(bare, "sshpass") && hasNext) {
      const std::string_view option = text.substr(words[w + 1].first, words[w + 1].last - words[w + 1].first);
      if (option == "-p" && w + 2 < words.size()) found.push_back(valueAt(text, words[w + 2].first, false));
      else if (option.size() > 2 && option.substr(0, 2) == "-p") found.push_back(valueAt(text, next + 2, false));
    }
  }
  // The program's own hints name the placeholder ("give them in QX_LPT1 as ipp://USER:PASSWORD@..."); a password
  // that happens to be that word is a kept secret all the same.
  std::erase_if(found, [text](const Span& span) {
    return span.first >= span.second || text.substr(span.first, span.second - span.first) == kPlaceholder;
  });
  return found;
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  // The second byte's range where the lead allows less than every continuation byte: no overlong form, no
  // surrogate half (U+D800 to U+DFFF), nothing above U+10FFFF.
  unsigned char least = 0x80, most = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) length = 2;
  else if (lead >= 0xe0 && lead <= 0xef) length = 3;
  else if (lead >= 0xf0 && lead <= 0xf4) length = 4;
  if (lead == 0xe0) least = 0xa0;
  if (lead == 0xed) most = 0x9f;
  if (lead == 0xf0) least = 0x90;
  if (lead == 0xf4) most = 0x8f;
  if (length == 0 || text.size() < length) return 0;
  const auto second = static_cast<unsigned char>(text[1]);
  if (second < least || second > most) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return 0;
  return length;
}

std::optional<UriPasswordSpan> uriPasswordSpan(std::string_view uri) {
  const std::size_t scheme = uri.find(kSchemeEnd);
  if (scheme == std::string_view::npos) return std::nullopt;
  const std::size_t start = scheme + kSchemeEnd.size();
  const std::size_t slash = std::min(uri.find('/', start), uri.size());
  std::size_t at = uri.rfind('@', slash - 1);
  if (at == std::string_view::npos || at < start) {
    // No '@' before the first '/': either a path holding one, or a '/' typed into the password. The text
    // after a ':' before that '/' is a port when it is a number, and the start of a password when not.
    // The host then follows the last '@' before the next '/'.
    const std::size_t firstAt = uri.find('@', slash);
    const std::size_t colon = uri.substr(0, slash).find(':', start);
    if (firstAt == std::string_view::npos || colon == std::string_view::npos) return std::nullopt;
    at = uri.rfind('@', std::min(uri.find('/', firstAt), uri.size()) - 1);
    if (allDigits(uri.substr(colon + 1, slash - colon - 1))) return std::nullopt;
    return UriPasswordSpan{colon + 1, at};
  }
  const std::size_t colon = uri.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::nullopt;
  return UriPasswordSpan{colon + 1, at};
}

std::string withoutCredentials(std::string_view text) {
  std::vector<Span> spans = credentialSpans(text);
  // From the end, so that the places still to mask stay where they were; overlapping spans become one.
  std::sort(spans.begin(), spans.end());
  std::string shown(text);
  std::size_t limit = std::string::npos;
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    const std::size_t last = std::min(it->second, limit);
    if (it->first >= last) continue;
    shown.replace(it->first, last - it->first, kMask);
    limit = it->first;
  }
  return shown;
}

void keepCredentialsOf(std::string_view text) {
  for (const Span& span : credentialSpans(text)) keepSecret(text.substr(span.first, span.second - span.first));
}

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
    if (const std::size_t length = utf8SequenceLength(text); length > 0) {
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

std::string shownText(std::string_view text) { return oneLine(withoutCredentials(withoutSecrets(text))); }

}  // namespace qx::platform
