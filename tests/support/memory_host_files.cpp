// An in-memory DOS file tree standing in for the host file system in unit tests.
#include "support/memory_host_files.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qx::testing {

namespace {

// Keeps the tree as a flat list of nodes keyed by upper-case full path; a folder's contents are
// the nodes whose parent path equals it. An open file shares its node's bytes and counters through
// shared pointers, so it goes on working after the node is moved or removed. Device, raw mode,
// read and close fault settings are copied at open, so a test must set them before. Failures for
// open and create wait in maps by path, and the first matching call uses them up.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A root keeps its backslash, as isRoot expects: C:\A.TXT gives C:\, while C:\WORK\A.TXT gives
// C:\WORK.
std::string parentOf(const std::string& path) {
  auto slash = path.rfind('\\');
  if (slash == std::string::npos) return {};
  if (slash == 2) return path.substr(0, 3);  // "C:\"
  return path.substr(0, slash);
}

std::string lastPart(const std::string& path) {
  auto slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isRoot(const std::string& path) { return path.size() == 3 && path[1] == ':' && path[2] == '\\'; }

// Counts itself among the node's holders for as long as it lives, which is what an exclusive
// holdAside looks at. A copy would be counted down without having been counted up, so copying is
// deleted.
class MemoryAside : public platform::AsideFile {
 public:
  // The count goes through the member, because the parameter is null once it has been moved from.
  MemoryAside(std::uint64_t id, std::shared_ptr<int> holders) : id_(id), holders_(std::move(holders)) { ++*holders_; }
  ~MemoryAside() override { --*holders_; }
  MemoryAside(const MemoryAside&) = delete;
  MemoryAside& operator=(const MemoryAside&) = delete;
  platform::FileIdentity identity() const override { return {1, id_}; }

 private:
  std::uint64_t id_;
  std::shared_ptr<int> holders_;
};

// An open handle on one node. It takes no pointer to the node itself, since nodes_ may move its
// elements or erase them while the handle is open.
class MemoryFile : public platform::HostFile {
 public:
  MemoryFile(const MemoryHostFiles::Node& node, std::shared_ptr<int> handles, bool taking)
      : id_(node.id), data_(node.data), reads_(node.reads), device_(node.device), rawModeWorks_(node.rawModeWorks),
        readFault_(node.readFault), readFaultFrom_(node.readFaultFrom), closeFault_(node.closeFault),
        handles_(std::move(handles)), holders_(node.holders), takers_(taking ? node.takers : nullptr) {
    ++*handles_;
    if (takers_) ++*takers_;
  }
  ~MemoryFile() override { release(); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  std::unique_ptr<platform::AsideFile> hold() override { return std::make_unique<MemoryAside>(id_, holders_); }

  bool isDevice() const override { return device_; }
  bool makeRaw() override { return rawModeWorks_; }
  std::optional<platform::FileIdentity> identity() override { return platform::FileIdentity{1, id_}; }

  platform::Transfer read(std::uint64_t offset, char* buffer, std::size_t n) override {
    // Counted before the fault test and shared by all handles of the node: with fromRead 3, two
    // reads succeed and the third and later ones fail, even through a new open.
    ++*reads_;
    if (readFault_ && *reads_ >= readFaultFrom_) return {0, readFault_};
    // Must come before the subtraction below, which would wrap round for an offset past the end.
    if (offset >= data_->size()) return {};
    // Shortens a read at the end of the data: 10 bytes, offset 8 and n 4 give 2.
    std::size_t count = std::min<std::size_t>(n, data_->size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, data_->data() + offset, count);
    return {static_cast<long long>(count), {}};
  }

  platform::Transfer write(std::uint64_t offset, const char* bytes, std::size_t n) override {
    // A gap is filled with zero bytes: writing at offset 5 of a 3-byte file clears bytes 3 and 4.
    // The data never shrinks here.
    if (data_->size() < offset + n) data_->resize(static_cast<std::size_t>(offset + n), '\0');
    std::memcpy(data_->data() + offset, bytes, n);
    return {static_cast<long long>(n), {}};
  }

  std::uint64_t size() override { return data_->size(); }

  platform::Fault close() override {
    // The handle counts as closed even when a close fault is reported.
    release();
    return closeFault_;
  }

 private:
  void release() {
    // close() and the destructor both come here; the flag makes the counts go down once.
    if (closed_) return;
    --*handles_;
    if (takers_) --*takers_;
    closed_ = true;
  }

  std::uint64_t id_;
  std::shared_ptr<std::string> data_;
  std::shared_ptr<int> reads_;
  bool device_, rawModeWorks_;
  platform::Fault readFault_;
  int readFaultFrom_;
  platform::Fault closeFault_;
  std::shared_ptr<int> handles_;
  std::shared_ptr<int> holders_;
  std::shared_ptr<int> takers_;  // this handle's part in the node's opens to take; null for other opens
  bool closed_ = false;
};

}  // namespace

MemoryHostFiles::MemoryHostFiles() { currentDirs_['C'] = "\\"; }

// The result points into nodes_, so it holds just until a node is added or erased.
const MemoryHostFiles::Node* MemoryHostFiles::find(const std::string& path) const {
  std::string key = upper(path);
  for (const Node& n : nodes_)
    if (n.path == key) return &n;
  return nullptr;
}

MemoryHostFiles::Node* MemoryHostFiles::find(const std::string& path) {
  return const_cast<Node*>(static_cast<const MemoryHostFiles*>(this)->find(path));
}

// Returns the node already at the path unchanged, whatever its kind; the directory flag matters
// for a new one alone. The reference is good until the next node is added or erased.
MemoryHostFiles::Node& MemoryHostFiles::make(const std::string& path, bool directory) {
  std::string parent = parentOf(path);
  // Missing parents are made first, by recursion that stops at a root, which needs no node. Doing
  // this after taking the new node's reference could leave it dangling.
  if (!parent.empty() && !isRoot(parent) && !find(parent)) make(parent, true);
  if (Node* existing = find(path)) return *existing;
  Node node;
  // Ids start at 1 and are not reused, so a file made again under an old name has a new identity.
  node.id = ++made_;
  node.path = upper(path);
  node.hostName = lastPart(path);
  node.directory = directory;
  nodes_.push_back(std::move(node));
  return nodes_.back();
}

void MemoryHostFiles::put(const std::string& path, std::string bytes) {
  // An existing file keeps its id and its string object, so handles already open see the new
  // bytes.
  Node& node = make(path, false);
  *node.data = std::move(bytes);
}

void MemoryHostFiles::makeDirectory(const std::string& path) { make(path, true); }

void MemoryHostFiles::enterWorkFolder() {
  makeDirectory("C:\\WORK");
  setCurrentDirectory('C', "\\WORK");
}

void MemoryHostFiles::putDevice(const std::string& path, bool rawModeWorks) {
  Node& node = make(path, false);
  node.device = true;
  node.rawModeWorks = rawModeWorks;
}

std::string MemoryHostFiles::bytes(const std::string& path) const {
  const Node* n = find(path);
  return n ? *n->data : std::string();
}

std::string MemoryHostFiles::hostName(const std::string& path) const {
  const Node* n = find(path);
  return n ? n->hostName : std::string();
}

// Like the other setters that look up a node, this does nothing for a missing path, so the file
// has to be put in first.
void MemoryHostFiles::setReadOnly(const std::string& path, bool on) {
  if (Node* n = find(path)) n->readOnly = on;
}

void MemoryHostFiles::setLocked(const std::string& path, bool on) {
  if (Node* n = find(path)) n->locked = on;
}

void MemoryHostFiles::setHidden(const std::string& path, bool on) {
  if (Node* n = find(path)) n->hidden = on;
}

void MemoryHostFiles::failReads(const std::string& path, platform::Fault fault, int fromRead) {
  if (Node* n = find(path)) {
    n->readFault = fault;
    n->readFaultFrom = fromRead;
  }
}

// Kept by path and not in a node, so it can be set before the file exists; a second call replaces
// the first.
void MemoryHostFiles::failOpen(const std::string& path, platform::OpenFailure failure) {
  openFailures_[upper(path)] = failure;
}

void MemoryHostFiles::failCreate(const std::string& path, platform::OpenFailure failure) {
  createFailures_[upper(path)] = failure;
}

void MemoryHostFiles::failClose(const std::string& path, platform::Fault fault) {
  if (Node* n = find(path)) n->closeFault = fault;
}

// No value means an unknown drive; a known drive with no directory set is at its root.
std::optional<std::string> MemoryHostFiles::currentDirectory(char drive) {
  if (!drives_.count(drive)) return std::nullopt;
  auto it = currentDirs_.find(drive);
  return it == currentDirs_.end() ? std::string("\\") : it->second;
}

// The folder and whatever follows the first dot don't count: C:\WORK\lpt1.txt is the printer,
// LPT10 is not.
bool MemoryHostFiles::isPrinter(const std::string& fullPath) {
  std::string name = upper(lastPart(fullPath));
  return name.substr(0, name.find('.')) == "LPT1";
}

// Checks the drive first, then the folder. A parent that exists but is a file also gives
// PathNotFound.
platform::OpenFailure MemoryHostFiles::parentFailure(const std::string& path) const {
  if (path.size() < 3 || !drives_.count(static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])))))
    return platform::OpenFailure::NoSuchDrive;
  std::string parent = parentOf(path);
  if (isRoot(parent)) return platform::OpenFailure::None;
  const Node* dir = find(parent);
  if (!dir || !dir->directory) return platform::OpenFailure::PathNotFound;
  return platform::OpenFailure::None;
}

platform::OpenResult MemoryHostFiles::open(const std::string& fullPath, platform::Access access) {
  // Recorded before any check, so opens that fail are listed too.
  opens.emplace_back(fullPath, access);
  // A failure set by the test comes before the tree is looked at, and is erased so that the next
  // open is judged normally.
  if (auto it = openFailures_.find(upper(fullPath)); it != openFailures_.end()) {
    platform::OpenFailure failure = it->second;
    openFailures_.erase(it);
    return {nullptr, failure};
  }
  if (auto failure = parentFailure(fullPath); failure != platform::OpenFailure::None) return {nullptr, failure};
  const Node* node = find(fullPath);
  if (!node) return {nullptr, platform::OpenFailure::FileNotFound};
  if (node->directory) return {nullptr, platform::OpenFailure::AccessDenied};
  const bool taking = access == platform::Access::ReadToTake;
  // An open to take keeps every other open out while it lasts, and waits for none.
  if (node->locked || *node->takers > 0) return {nullptr, platform::OpenFailure::SharingViolation};
  // An open to take counts as reading, so a read-only file does not refuse it.
  const bool reading = access == platform::Access::Read || taking;
  if (node->readOnly && !reading) return {nullptr, platform::OpenFailure::AccessDenied};
  platform::OpenResult result{std::make_unique<MemoryFile>(*node, openHandles_, taking), platform::OpenFailure::None};
  // The handle exists by now and shares the old node's data, so a swap made in this call leaves it
  // on the old file. The node pointer may be stale afterwards and must not be used.
  if (afterOpen) afterOpen(fullPath);
  return result;
}

// An existing writable file is a success that leaves its bytes alone and is not counted in
// creates.
platform::OpenFailure MemoryHostFiles::create(const std::string& fullPath, const std::string& asWritten) {
  if (auto it = createFailures_.find(upper(fullPath)); it != createFailures_.end()) {
    platform::OpenFailure failure = it->second;
    createFailures_.erase(it);
    return failure;
  }
  if (auto failure = parentFailure(fullPath); failure != platform::OpenFailure::None) return failure;
  if (const Node* existing = find(fullPath))
    return existing->readOnly || existing->directory ? platform::OpenFailure::AccessDenied
                                                     : platform::OpenFailure::None;
  ++creates;
  Node& node = make(fullPath, false);
  // Cut at backslashes, then again once slashes are turned into them: sub/Doc.prn becomes Doc.prn.
  std::string written = lastPart(asWritten);
  for (char& c : written)
    if (c == '/') c = '\\';
  written = lastPart(written);
  // The caller's letter case is kept if it is the same name; otherwise the name make took from
  // fullPath stays.
  if (upper(written) == upper(lastPart(fullPath))) node.hostName = written;
  return platform::OpenFailure::None;
}

// Upper case throughout, to match Node::path: C:\WORK\DOC.PRN with the name a1 gives C:\WORK\A1.
std::string MemoryHostFiles::asidePath(const std::string& fullPath, const std::string& asideName) {
  return parentOf(upper(fullPath)) + "\\" + upper(asideName);
}

platform::Move MemoryHostFiles::moveAside(const std::string& fullPath, const std::string& asideName) {
  Node* node = find(fullPath);
  if (!node) return platform::Move::Missing;
  if (refuseMoves) return platform::Move::Refused;
  if (find(asidePath(fullPath, asideName))) return platform::Move::Exists;
  // Just the names change. Id, data, counters and place in the list stay, so open handles and the
  // listing order are unaffected.
  node->path = asidePath(fullPath, asideName);
  node->hostName = asideName;
  return platform::Move::Done;
}

platform::Move MemoryHostFiles::moveBack(const std::string& asideName, const std::string& fullPath,
                                         const std::string& asWritten) {
  if (parentFailure(fullPath) != platform::OpenFailure::None) return platform::Move::Failed;
  // The target is tested before the aside file, so a taken name gives Exists even if the aside
  // file is gone.
  if (find(fullPath)) return platform::Move::Exists;
  Node* node = find(asidePath(fullPath, asideName));
  if (!node) return platform::Move::Missing;
  if (refuseMoves) return platform::Move::Refused;
  node->path = upper(fullPath);
  node->hostName = upper(asWritten) == upper(lastPart(fullPath)) ? asWritten : lastPart(fullPath);
  return platform::Move::Done;
}

platform::AsideHold MemoryHostFiles::holdAside(const std::string& fullPath, const std::string& asideName,
                                               bool exclusive) {
  const Node* node = find(asidePath(fullPath, asideName));
  if (!node) return {nullptr, platform::OpenFailure::FileNotFound};
  // Holds and locks stand in the way of an exclusive request; a shared one needs just the file.
  if (exclusive && (*node->holders > 0 || node->locked)) return {nullptr, platform::OpenFailure::SharingViolation};
  return {std::make_unique<MemoryAside>(node->id, node->holders), platform::OpenFailure::None};
}

platform::RemoveFailure MemoryHostFiles::removeAside(const std::string& fullPath, const std::string& asideName) {
  Node* node = find(asidePath(fullPath, asideName));
  if (!node) return platform::RemoveFailure::Other;
  if (refuseMoves) return platform::RemoveFailure::AccessDenied;
  // The path is copied before the erase, after which node no longer points at this file.
  removed.push_back(node->path);
  nodes_.erase(nodes_.begin() + (node - nodes_.data()));
  return platform::RemoveFailure::None;
}

bool MemoryHostFiles::writeAsideNote(const std::string& fullPath, const std::string& noteName,
                                     const std::string& text) {
  if (refuseMoves) return false;
  const std::string path = asidePath(fullPath, noteName);
  Node& node = make(path, false);
  // make got an upper-case path, so the note's name is put back as the caller wrote it.
  node.hostName = noteName;
  *node.data = text;
  return true;
}

std::optional<std::string> MemoryHostFiles::readAsideNote(const std::string& fullPath, const std::string& noteName) {
  const Node* node = find(asidePath(fullPath, noteName));
  // No value tells a missing note from an empty one.
  if (!node || node->directory || node->device) return std::nullopt;
  return *node->data;
}

// Finds files named stem, number, extension in the folder of fullPath, ignoring case: stem KEEP
// and extension .BAK match keep12.bak with the number 12.
std::vector<platform::KeptFile> MemoryHostFiles::keptBeside(const std::string& fullPath, const std::string& stem,
                                                             const std::string& extension) {
  std::vector<platform::KeptFile> kept;
  const std::string folder = parentOf(upper(fullPath)), up = upper(stem), ext = upper(extension);
  for (const Node& n : nodes_) {
    if (n.directory || n.device || parentOf(n.path) != folder) continue;
    const std::string name = upper(n.hostName);
    // The length test demands at least one character between stem and extension, so they cannot
    // overlap and std::stoull never gets an empty string.
    if (name.size() <= up.size() + ext.size() || name.compare(0, up.size(), up) != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
      continue;
    const std::string digits = name.substr(up.size(), name.size() - up.size() - ext.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    kept.push_back({n.hostName, std::stoull(digits), n.modifiedNs});
  }
  return kept;
}

void MemoryHostFiles::setModified(const std::string& path, std::int64_t modifiedNs) {
  if (Node* n = find(path)) n->modifiedNs = modifiedNs;
}

// Open handles do not prevent a removal; they keep the data alive through their shared pointers.
platform::RemoveFailure MemoryHostFiles::remove(const std::string& fullPath) {
  Node* node = find(fullPath);
  if (!node || node->directory || node->locked) return platform::RemoveFailure::Other;
  if (node->readOnly) return platform::RemoveFailure::AccessDenied;
  removed.push_back(node->path);
  nodes_.erase(nodes_.begin() + (node - nodes_.data()));
  return platform::RemoveFailure::None;
}

std::vector<platform::DirEntry> MemoryHostFiles::list(const std::string& fullDirectory,
                                                      platform::OpenFailure& failure) {
  // Cleared first, so an empty list with None means an empty folder.
  failure = platform::OpenFailure::None;
  std::string dir = upper(fullDirectory);
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  if (dir.empty() || !drives_.count(dir[0])) {
    failure = platform::OpenFailure::NoSuchDrive;
    return {};
  }
  if (!isRoot(dir)) {
    const Node* d = find(dir);
    if (!d || !d->directory) {
      failure = platform::OpenFailure::PathNotFound;
      return {};
    }
  }
  std::vector<platform::DirEntry> entries;
  for (const Node& n : nodes_) {
    // The whole parent path must match, so files in deeper folders are left out.
    if (parentOf(n.path) != dir) continue;
    platform::DirEntry e;
    e.dosName = lastPart(n.path);
    e.hostName = n.hostName;
    e.size = n.data->size();
    e.directory = n.directory;
    // A host name that starts with a dot counts as hidden even without setHidden.
    e.hidden = n.hidden || (!n.hostName.empty() && n.hostName[0] == '.');
    e.readOnly = n.readOnly;
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace qx::testing
