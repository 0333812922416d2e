// Writing command output to a standard stream or to a redirection file.
#include "qxcmd/output.h"

#include "platform/base/cp437.h"
#include "qxcmd/dos_path.h"
#include "qxcmd/messages.h"

namespace qx::qxcmd {

namespace {

// Line ends and other control bytes keep their effect on a terminal; everything else becomes its glyph.
std::string terminalText(std::string_view cp437) {
  std::string text;
  // The extra quarter is only a first guess for glyphs that take several bytes in UTF-8; the
  // string still grows when it is too small.
  text.reserve(cp437.size() + cp437.size() / 4);
  for (char c : cp437) {
    // Where char is signed, a byte such as 0x84 would be negative, pass the test for control bytes
    // and reach the terminal unconverted.
    auto byte = static_cast<std::uint8_t>(c);
    if (byte < 32 || byte == 127) {
      text += c;
    } else {
      text += platform::cp437::glyph(byte);
    }
  }
  return text;
}

}  // namespace

bool StreamOutput::write(std::string_view cp437) {
  // Declared outside the if because cp437 is pointed at it and must stay valid until fwrite is
  // done.
  std::string glyphs;
  if (toTerminal_) {
    glyphs = terminalText(cp437);
    cp437 = glyphs;
  }
  if (cp437.empty()) return true;
  // Flushing on every call makes a host failure show in this result and not in a later one.
  return std::fwrite(cp437.data(), 1, cp437.size(), stream_) == cp437.size() && std::fflush(stream_) == 0;
}

bool BufferedOutput::write(std::string_view cp437) {
  if (failed_) return false;
  // The text is added whole before the size is tested, so a chunk can exceed kChunk: 65,530 bytes
  // gathered plus a line of 40 go out as one write of 65,570. Until then true means only that the
  // text was gathered.
  gathered_.append(cp437);
  return gathered_.size() < kChunk || flush();
}

bool BufferedOutput::flush() {
  if (!failed_ && !gathered_.empty()) failed_ = !to_.write(gathered_);
  // Emptied after a failure as well: failed_ stays set and nothing is sent again.
  gathered_.clear();
  return !failed_;
}

// The result of the close is lost here, so a caller that must know it calls close() first, as
// Shell::run does.
FileOutput::~FileOutput() { close(); }

bool FileOutput::write(std::string_view cp437) {
  if (!file_) return false;
  platform::Transfer done = file_->write(offset_, cp437.data(), cp437.size());
  // Advances by what was really written, so after a short write the next one continues directly
  // behind those bytes.
  offset_ += static_cast<std::uint64_t>(done.count);
  return !done.fault && static_cast<std::size_t>(done.count) == cp437.size();
}

bool FileOutput::close() {
  if (!file_) return true;
  platform::Fault fault = file_->close();
  // Dropping the file makes a second close() return true without touching the host, and a later
  // write() return false.
  file_.reset();
  return !fault;
}

std::unique_ptr<FileOutput> openRedirection(platform::HostFiles& host, const Redirection& redirection,
                                            std::string& error) {
  std::optional<std::string> full = fullDosPath(host, redirection.file, false, error);
  if (!full) return nullptr;
  if (host.isPrinter(*full)) {
    error = "Ausgabe auf den Drucker wird nicht unterst\x81tzt - " + redirection.file;
    return nullptr;
  }
  // One open makes the file or takes the one there, keeping its host name, never through a link planted there.
  platform::OpenResult opened = host.openForOutput(*full, redirection.file, redirection.append);
  if (opened.failure != platform::OpenFailure::None || !opened.file) {
    error = hostRefused(opened.failure, redirection.file);
    return nullptr;
  }
  std::uint64_t end = redirection.append ? opened.file->size() : 0;
  return std::make_unique<FileOutput>(std::move(opened.file), end);
}

}  // namespace qx::qxcmd
