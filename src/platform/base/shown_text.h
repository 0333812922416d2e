// Texts from outside (settings, file names, what a printer or a print server says) made fit to show: on one
// line, without anything a terminal would act on, and without the passwords the run was given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::platform {

// The text with every control character replaced by '?': C0 (ESC, BEL, CR, LF ...), DEL, and C1, both as
// UTF-8 (U+0080 to U+009F) and as lone bytes 0x80 to 0x9F that an 8-bit terminal would take for controls; and
// the invisible byte-order mark U+FEFF, which a job file written as UTF-8 may start with.
// Other UTF-8 characters and other bytes stay as they are.
std::string oneLine(std::string_view text);

// A password that no message, remark or log line may show; every occurrence becomes "***". Kept until
// forgetSecrets(), and safe to call from any thread.
void keepSecret(std::string_view secret);
void forgetSecrets();
std::string withoutSecrets(std::string_view text);

// The length of the well-formed UTF-8 sequence of two or more bytes at the start of text, or 0 (also for an
// overlong form, a surrogate half and anything above U+10FFFF).
std::size_t utf8SequenceLength(std::string_view text);

// Where the password of "scheme://user:password@host/..." lies in uri, as [begin, end); nullopt when it has none.
// A '/' or '@' typed into a password without encoding still counts as part of it: "ipp://u:a/b@host/p" has
// the password "a/b", while "ipp://host:631/p@x" names a port and a path.
struct UriPasswordSpan {
  std::size_t begin = 0, end = 0;
};
std::optional<UriPasswordSpan> uriPasswordSpan(std::string_view uri);

// The text with every password it spells out in a form of its own masked as "***": a URI's
// "user:PASSWORD@", KEY=PASSWORD (for KEY ending in password, passwd, passphrase or pwd), --password PASSWORD,
// "-U user%PASSWORD" and "-u user:PASSWORD" (smbclient, curl), "sshpass -p PASSWORD".
std::string withoutCredentials(std::string_view text);
// Keeps every password withoutCredentials would mask in text as a secret of the run, so that it is masked
// wherever it shows up later, alone too (a print command's error that repeats it).
void keepCredentialsOf(std::string_view text);

// What every note for standard error and every log line goes through: the secrets and the credentials
// masked, then on one line.
std::string shownText(std::string_view text);

}  // namespace qx::platform
