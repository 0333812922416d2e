// The failure note and the remarks of this run.
#include "platform/diagnosis.h"

#include <utility>

namespace qx::platform {

namespace {
// An empty failure means none was noted; remarks keep the order they came in, duplicates included.
struct Diagnosis {
  std::string failure;
  std::vector<std::string> remarks;
};

Diagnosis& diagnosis() {
  // Built on the first call, so a note made during another file's static initialization already
  // finds it ready.
  static Diagnosis kept;
  return kept;
}
}  // namespace

void noteFailure(std::string text) { diagnosis().failure = std::move(text); }

void noteRemark(std::string text) { diagnosis().remarks.push_back(std::move(text)); }

std::vector<std::string> diagnosisLines(bool withFailure) {
  std::vector<std::string> lines;
  // Lines are copied out, not taken, so asking again gives the same ones until clearDiagnosis().
  if (withFailure && !diagnosis().failure.empty()) lines.push_back(diagnosis().failure);
  lines.insert(lines.end(), diagnosis().remarks.begin(), diagnosis().remarks.end());
  return lines;
}

void clearDiagnosis() { diagnosis() = Diagnosis{}; }

}  // namespace qx::platform
