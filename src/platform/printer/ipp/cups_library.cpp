// Loading libcups once, on first use, and finding its functions; its texts made safe to keep.
#include "platform/printer/ipp/cups_library.h"

#include <dlfcn.h>

namespace qx::platform {

namespace {

struct Loaded {
  CupsLibrary table;
  bool ok = false;
  std::string reason;
};

// The loader's last error, or the fallback when it has none to give.
std::string loaderError(const std::string& fallback) {
  const char* error = ::dlerror();
  return error != nullptr ? error : fallback;
}

Loaded load() {
  Loaded loaded;
  // Local: libcups' own symbols stay out of the program's namespace. Now: a missing function fails here, not in
  // the middle of a job. The library stays loaded until the program ends.
  void* handle = ::dlopen(kCupsLibraryFile, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    loaded.reason = loaderError("not found");
    return loaded;
  }
  std::string missing;
  loaded.ok = loaded.table.resolve(handle, missing);
  if (!loaded.ok) loaded.reason = loaderError("no function " + missing);
  return loaded;
}

const Loaded& loaded() {
  static const Loaded once = load();
  return once;
}

std::string text(const char* value) { return value != nullptr ? value : ""; }

}  // namespace

bool CupsLibrary::resolve(void* handle, std::string& missing) {
#define QX_CUPS_RESOLVE(name)                                                 \
  name = reinterpret_cast<decltype(name)>(::dlsym(handle, #name));            \
  if (name == nullptr) {                                                      \
    missing = #name;                                                          \
    return false;                                                             \
  }
  QX_CUPS_FUNCTIONS(QX_CUPS_RESOLVE)
  QX_CUPS_TEXT_FUNCTIONS(QX_CUPS_RESOLVE)
#undef QX_CUPS_RESOLVE
  return true;
}

std::string CupsLibrary::lastErrorText() const {
  std::string error = text(cupsLastErrorString());
  if (!error.empty() && error.back() == '.') error.pop_back();
  return error;
}

std::string CupsLibrary::serverName() const { return text(cupsServer()); }
std::string CupsLibrary::userName() const { return text(cupsUser()); }
std::string CupsLibrary::statusText(ipp_status_t status) const { return text(ippErrorString(status)); }
std::string CupsLibrary::statusText(http_status_t status) const { return text(httpStatus(status)); }
std::string CupsLibrary::valueText(ipp_attribute_t* attribute, int element) const {
  return attribute != nullptr ? text(ippGetString(attribute, element, nullptr)) : std::string();
}

void IppDelete::operator()(ipp_t* message) const { cups().ippDelete(message); }

bool loadCups(std::string& reason) {
  const Loaded& library = loaded();
  if (!library.ok) reason = library.reason;
  return library.ok;
}

const CupsLibrary& cups() { return loaded().table; }

}  // namespace qx::platform
