// libcups, loaded on first use: most runs print to a device, socket, command or file and never pay for it.
#pragma once

// The types and constants are libcups' own; only the functions are reached through the table.
#include <cups/cups.h>

#include <memory>
#include <string>

namespace qx::platform {

// The file that is loaded: the print server's client library of the ABI the headers describe.
inline constexpr const char* kCupsLibraryFile = "libcups.so.2";

// Every libcups function the IPP port calls directly, the one list of them. The functions that answer with a
// text are in the second list: they are reached only through the members below, which never give a null.
#define QX_CUPS_FUNCTIONS(X)                                                                                   \
  X(cupsArrayFirst) X(cupsEncryption) X(cupsFreeDests) X(cupsGetNamedDest) X(cupsLastError)                    \
  X(cupsSetPasswordCB2) X(cupsSetUser) X(cupsWriteRequestData) X(cupsSendRequest) X(cupsGetResponse)           \
  X(httpGetStatus) X(ippLength) X(httpAssembleURI) X(httpAssembleURIf) X(httpClose) X(httpConnect2)            \
  X(httpReconnect2) X(httpCopyCredentials) X(httpCredentialsString) X(httpError) X(httpFreeCredentials)        \
  X(httpGetFd) X(httpLoadCredentials) X(httpSaveCredentials) X(httpSeparateURI) X(httpSetTimeout)              \
  X(ippAddBoolean) X(ippAddInteger) X(ippAddString) X(ippAddStrings) X(ippDelete) X(ippFindAttribute)          \
  X(ippGetBoolean) X(ippGetCount) X(ippGetInteger) X(ippNewRequest) X(ippPort)

#define QX_CUPS_TEXT_FUNCTIONS(X) \
  X(cupsLastErrorString) X(cupsServer) X(cupsUser) X(ippErrorString) X(httpStatus) X(ippGetString)

// The functions of the loaded library, each as a pointer of the type its header declares.
class CupsLibrary {
 public:
#define QX_CUPS_POINTER(name) decltype(&::name) name = nullptr;
  QX_CUPS_FUNCTIONS(QX_CUPS_POINTER)

  // libcups' texts; empty where it has none (the last error after a cancelled connect is null, for one).
  // The last error of the calling thread, without its closing full stop.
  std::string lastErrorText() const;
  std::string serverName() const;
  std::string userName() const;
  std::string statusText(ipp_status_t status) const;
  std::string statusText(http_status_t status) const;
  // One value of a text attribute; empty when the attribute or the value is not there.
  std::string valueText(ipp_attribute_t* attribute, int element) const;

  // Fills every pointer from the library handle; false, with the missing function's name, if one is not there.
  bool resolve(void* handle, std::string& missing);

 private:
  QX_CUPS_TEXT_FUNCTIONS(QX_CUPS_POINTER)
#undef QX_CUPS_POINTER
};

// An IPP message owned: deleted on every way out, also when a signal ends the exchange it belongs to.
struct IppDelete {
  void operator()(ipp_t* message) const;
};
using IppMessage = std::unique_ptr<ipp_t, IppDelete>;

// Loads libcups the first time it is asked for (later calls give the same answer at once, from any thread).
// True when every function is there; otherwise false, with the loader's reason in English in `reason`.
bool loadCups(std::string& reason);

// The table; only after loadCups said true.
const CupsLibrary& cups();

}  // namespace qx::platform
