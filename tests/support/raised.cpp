// Runs an action and catches the error it raises.
#include "support/raised.h"

namespace qx::testing {

std::optional<io::ErrorNumber> raisedBy(const std::function<void()>& action) {
  try {
    action();
  } catch (const RaisedError& error) {
    return error.number;
  }
  return std::nullopt;
}

std::optional<RaisedError> raisedErrorBy(const std::function<void()>& action) {
  try {
    action();
  } catch (const RaisedError& error) {
    return error;
  }
  return std::nullopt;
}

}  // namespace qx::testing
