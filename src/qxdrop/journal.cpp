// The drop-folder steps' lines, and whether standard output is the journal.
#include "qxdrop/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/base/shown_text.h"

namespace qx::drop {

namespace {

// JOURNAL_STREAM is "DEVICE:INODE" of the stream systemd connected to the journal; it is inherited by anything
// the service starts, so the stream itself is compared.
bool toTheJournal() {
  static const bool journal = [] {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat st {};
    if (stream == nullptr || ::fstat(STDOUT_FILENO, &st) != 0) return false;
    const std::string expected = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    return std::string_view(stream) == expected;
  }();
  return journal;
}

void writeLine(std::FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

void say(Priority priority, const std::string& text) {
  const std::string prefix = toTheJournal() ? "<" + std::to_string(static_cast<int>(priority)) + ">" : "";
  writeLine(stdout, prefix + "qx-watch: " + platform::shownText(text) + "\n");
}

void complain(const std::string& text) { writeLine(stderr, "qx-watch-job: " + platform::shownText(text) + "\n"); }

}  // namespace qx::drop
