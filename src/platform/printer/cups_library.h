// libcups, loaded on first use: most runs print to a device, socket, command or file and never pay for it.
#pragma once

// The types and constants are libcups' own; only the functions are reached through the table.
#include <cups/cups.h>

#include <string>

namespace qx::platform {

// The file that is loaded: the print server's client library of the ABI the headers describe.
inline constexpr const char* kCupsLibraryFile = "libcups.so.2";

// Every libcups function the IPP port calls, the one list of them.
#define QX_CUPS_FUNCTIONS(X)                                                                                   \
  X(cupsArrayFirst) X(cupsCopyDestInfo) X(cupsCreateDestJob) X(cupsDoRequest) X(cupsEncryption)                \
  X(cupsFinishDestDocument) X(cupsFreeDestInfo) X(cupsFreeDests) X(cupsGetDestWithURI) X(cupsLastError)        \
  X(cupsLastErrorString) X(cupsServer) X(cupsSetPasswordCB2) X(cupsSetUser) X(cupsStartDestDocument)           \
  X(cupsUser) X(cupsWriteRequestData)                                                                          \
  X(httpAssembleURI) X(httpAssembleURIf) X(httpClose) X(httpConnect2) X(httpCopyCredentials)                   \
  X(httpCredentialsString) X(httpError) X(httpFreeCredentials) X(httpGetFd) X(httpLoadCredentials)             \
  X(httpSaveCredentials) X(httpSeparateURI) X(httpSetTimeout) X(httpStatus)                                    \
  X(ippAddInteger) X(ippAddString) X(ippAddStrings) X(ippDelete) X(ippErrorString) X(ippFindAttribute)         \
  X(ippGetBoolean) X(ippGetCount) X(ippGetInteger) X(ippGetString) X(ippNewRequest) X(ippPort)

// The functions of the loaded library, each as a pointer of the type its header declares.
struct CupsLibrary {
#define QX_CUPS_POINTER(name) decltype(&::name) name = nullptr;
  QX_CUPS_FUNCTIONS(QX_CUPS_POINTER)
#undef QX_CUPS_POINTER
};

// Loads libcups the first time it is asked for (later calls give the same answer at once, from any thread).
// True when every function is there; otherwise false, with the loader's reason in English in `reason`.
bool loadCups(std::string& reason);

// The table; only after loadCups said true.
const CupsLibrary& cups();

}  // namespace qx::platform
