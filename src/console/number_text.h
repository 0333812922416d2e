// The text of a written number: a sign position ("-" or blank), then the digits in the short decimal form.
#pragma once

#include <cstdint>
#include <string>

namespace qx::console {

std::string numberText(float value);
std::string numberText(std::int32_t value);

}  // namespace qx::console
