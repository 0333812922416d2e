// The words for a connect to an IPP printer that failed, found by the program itself: libcups' reason ("Host is
// down") and the errno it leaves say nothing.
#pragma once

#include <cups/http.h>

#include <string>

namespace qx::platform {

// One short connect of the program's own to each of the addresses, until one tells why it fails: "connection
// refused", "no route to host", ... Empty when one connects after all (the words are then libcups' own). Ends
// with what it has as soon as *cancel (libcups' cancel flag of the connect) is set.
std::string connectFailure(const http_addrlist_t* addresses, int* cancel);

}  // namespace qx::platform
