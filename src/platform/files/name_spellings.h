// The host names a DOS name finds without regard to case: every spelling of its letters on the host.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qx::platform {

// Whether a host name's code page 437 form, upper-cased, is `upperCp437` (a DOS name in upper case).
bool hasLetters(std::string_view hostName, std::string_view upperCp437);

// How many host names have those letters: each of a-z in either case, every other character in each UTF-8 form
// that converts to it (a control character also as itself, sharp s also as Greek beta, ...). A count beyond `limit`
// is given as limit + 1.
std::size_t spellingCount(std::string_view upperCp437, std::size_t limit);

// Calls `each` with every one of those host names, the plain ASCII ones first.
void forEachSpelling(std::string_view upperCp437, const std::function<void(const std::string&)>& each);

}  // namespace qx::platform
