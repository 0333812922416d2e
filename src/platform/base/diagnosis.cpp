// The failure note and the remarks of this run.
#include "platform/base/diagnosis.h"

#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/base/write_all.h"

namespace qx::platform {

namespace {
struct Diagnosis {
  std::string failure;
  std::vector<std::string> remarks;
};

Diagnosis& diagnosis() {
  static Diagnosis kept;
  return kept;
}
}  // namespace

void noteFailure(std::string text) { diagnosis().failure = std::move(text); }

void noteRemark(std::string text) { diagnosis().remarks.push_back(std::move(text)); }

std::string failureNote() { return diagnosis().failure; }

void forgetFailure() { diagnosis().failure.clear(); }

std::vector<std::string> diagnosisLines(bool withFailure) {
  std::vector<std::string> lines;
  if (withFailure && !diagnosis().failure.empty()) lines.push_back(diagnosis().failure);
  lines.insert(lines.end(), diagnosis().remarks.begin(), diagnosis().remarks.end());
  return lines;
}

void writeDiagnosis(bool withFailure) {
  for (const std::string& line : diagnosisLines(withFailure)) {
    // One write per line, so that lines of programs sharing the stream never mix; nothing more can be done
    // when standard error refuses.
    (void)writeAll(STDERR_FILENO, "qx: " + line + "\n");
  }
}

std::string reasonText(int error) {
  std::string text = std::strerror(error);
  // strerror starts a sentence; the line goes on after a colon. Names such as "I/O" keep their capitals.
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z') && text[1] != '/')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string oneLine(std::string_view text) {
  std::string line;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    line += (byte < 0x20 || byte == 0x7f) ? '?' : c;
  }
  return line;
}

void clearDiagnosis() { diagnosis() = Diagnosis{}; }

}  // namespace qx::platform
