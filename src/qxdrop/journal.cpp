// The drop-folder steps' lines.
#include "qxdrop/journal.h"

#include <unistd.h>

#include <cstdio>

#include "platform/base/shown_text.h"

namespace qx::drop {

namespace {

// Cleans each message, puts the step's name before it and writes it to standard output or standard
// error.
void writeLine(std::FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  // The handler set in endTheWaitOnStop leaves by _exit, which would drop a line still buffered.
  std::fflush(stream);
}

}  // namespace

void say(Priority priority, const std::string& text) {
  writeLine(stdout,
            platform::priorityPrefix(priority, STDOUT_FILENO) + "qx-watch: " + platform::shownText(text) + "\n");
}

void complain(const std::string& text) { writeLine(stderr, "qx-watch-job: " + platform::shownText(text) + "\n"); }

}  // namespace qx::drop
