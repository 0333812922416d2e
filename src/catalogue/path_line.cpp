// The path text of the selection screen.
#include "catalogue/path_line.h"

#include "io/raised_error.h"

namespace qx::catalogue {

namespace {
constexpr std::size_t kWhole = 50;
constexpr std::size_t kKept = 46;
}  // namespace

std::string pathText(std::string_view directoryText) {
  std::string path(directoryText);
  if (path.size() > kWhole) path = path.substr(0, kKept) + " ...";
  if (path.empty()) raise(io::ErrorNumber::IllegalFunctionCall);
  path += path.back() == '\\' ? "*.PRN" : "\\*.PRN";
  return path;
}

}  // namespace qx::catalogue
