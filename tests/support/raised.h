// What an action raised, for checking the error number an operation ends with.
#pragma once

#include <functional>
#include <optional>

#include "io/raised_error.h"

namespace qx::testing {

// The error number the action raised, or nullopt when it raised nothing: EXPECT_EQ(raisedBy(f), number).
std::optional<io::ErrorNumber> raisedBy(const std::function<void()>& action);

// The whole error the action raised (its words too), or nullopt when it raised nothing.
std::optional<RaisedError> raisedErrorBy(const std::function<void()>& action);

// Nothing raised, for the same comparison: EXPECT_EQ(raisedBy(f), none()).
inline std::optional<io::ErrorNumber> none() { return std::nullopt; }

}  // namespace qx::testing
