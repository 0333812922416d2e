// The remarks of this run, and the lines for standard error.
#include "platform/base/diagnosis.h"

#include <unistd.h>

#include <cstring>

#include "platform/base/write_all.h"

namespace qx::platform {

namespace {
struct Remark {
  std::string text;
  Priority priority;
};

struct Diagnosis {
  std::vector<Remark> remarks;
};

void writeLine(Priority priority, const std::string& line) {
  // One write per line, so that lines of programs sharing the stream never mix; nothing more can be done
  // when standard error refuses.
  (void)writeAll(STDERR_FILENO, priorityPrefix(priority) + "qx: " + line + "\n");
}

Diagnosis& diagnosis() {
  static Diagnosis kept;
  return kept;
}
}  // namespace

void noteRemark(std::string text, Priority priority) { diagnosis().remarks.push_back({shownText(text), priority}); }

std::vector<std::string> diagnosisLines(const std::string& failureLine) {
  std::vector<std::string> lines;
  if (!failureLine.empty()) lines.push_back(shownText(failureLine));
  for (const Remark& remark : diagnosis().remarks) lines.push_back(remark.text);
  return lines;
}

void writeDiagnosis(const std::string& failureLine) {
  if (!failureLine.empty()) writeLine(Priority::Error, shownText(failureLine));
  for (const Remark& remark : diagnosis().remarks) writeLine(remark.priority, remark.text);
}

std::string reasonText(int error) {
  std::string text = std::strerror(error);
  // strerror starts a sentence; the line goes on after a colon. Names such as "I/O" keep their capitals.
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z') && text[1] != '/')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

void clearDiagnosis() {
  diagnosis() = Diagnosis{};
  forgetSecrets();
}

}  // namespace qx::platform
