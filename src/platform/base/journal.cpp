// The journal's stream and priorities, and libsystemd loaded at run time for the entries of named fields.
//
// libsystemd is not linked: it and the compression and crypto libraries it pulls in would be mapped by every
// start, with or without systemd. It is loaded the first time an entry is sent, which the program does only when
// standard error is the journal's stream, and its one function is found then; it stays loaded until the end.
#include "platform/base/journal.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <cstdlib>
#include <string_view>

#include "platform/base/diagnosis.h"

namespace qx::platform {

namespace {

constexpr const char* kSystemdLibrary = "libsystemd.so.0";

// int sd_journal_sendv(const struct iovec *iov, int n), as sd-journal(3) documents it.
using SendV = int (*)(const struct iovec*, int);

struct Loaded {
  SendV sendv = nullptr;
  std::string reason;
};

Loaded load() {
  Loaded loaded;
  void* handle = ::dlopen(kSystemdLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    loaded.reason = std::string(kSystemdLibrary) + " cannot be loaded: " + (error != nullptr ? error : "not found");
    return loaded;
  }
  loaded.sendv = reinterpret_cast<SendV>(::dlsym(handle, "sd_journal_sendv"));
  if (loaded.sendv == nullptr) loaded.reason = std::string(kSystemdLibrary) + " has no sd_journal_sendv";
  return loaded;
}

const Loaded& library() {
  static const Loaded once = load();
  return once;
}

}  // namespace

bool isJournalStream(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat info {};
  if (stream == nullptr || ::fstat(fd, &info) != 0) return false;
  return std::string_view(stream) == std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

std::string priorityPrefix(Priority priority, int fd) {
  if (!isJournalStream(fd)) return {};
  return "<" + std::to_string(static_cast<int>(priority)) + ">";
}

bool sendToJournal(const std::vector<JournalField>& fields, std::string& reason) {
  const Loaded& loaded = library();
  if (loaded.sendv == nullptr) {
    reason = loaded.reason;
    return false;
  }
  std::vector<std::string> items;
  items.reserve(fields.size());
  for (const JournalField& field : fields) items.push_back(field.name + "=" + field.value);
  std::vector<struct iovec> vector;
  vector.reserve(items.size());
  for (std::string& item : items) vector.push_back({item.data(), item.size()});
  const int sent = loaded.sendv(vector.data(), static_cast<int>(vector.size()));
  if (sent < 0) {
    reason = "sd_journal_sendv: " + reasonText(-sent);
    return false;
  }
  return true;
}

}  // namespace qx::platform
