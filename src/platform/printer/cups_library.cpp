// Loading libcups once, on first use, and finding its functions.
#include "platform/printer/cups_library.h"

#include <dlfcn.h>

namespace qx::platform {

namespace {

struct Loaded {
  CupsLibrary table;
  bool ok = false;
  std::string reason;
};

// The loader's last error, or the fallback when it has none to give.
std::string loaderError(const char* fallback) {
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
#define QX_CUPS_RESOLVE(name)                                                           \
  loaded.table.name = reinterpret_cast<decltype(loaded.table.name)>(::dlsym(handle, #name)); \
  if (loaded.table.name == nullptr) {                                                     \
    loaded.reason = loaderError("no function " #name);                                    \
    return loaded;                                                                        \
  }
  QX_CUPS_FUNCTIONS(QX_CUPS_RESOLVE)
#undef QX_CUPS_RESOLVE
  loaded.ok = true;
  return loaded;
}

const Loaded& loaded() {
  static const Loaded once = load();
  return once;
}

}  // namespace

bool loadCups(std::string& reason) {
  const Loaded& library = loaded();
  if (!library.ok) reason = library.reason;
  return library.ok;
}

const CupsLibrary& cups() { return loaded().table; }

}  // namespace qx::platform
