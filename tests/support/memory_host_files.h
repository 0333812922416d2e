// An in-memory DOS file tree standing in for the host file system in unit tests of the file layer and above.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/files/host_files.h"

namespace qx::testing {

// Paths are full DOS paths ("C:\WORK\DOC.PRN"); lookups ignore letter case. Parent directories of a
// file put in are made on the way. Entries are listed in the order they were made (the "host order").
class MemoryHostFiles : public platform::HostFiles {
 public:
  MemoryHostFiles();

  // The tree.
  void put(const std::string& path, std::string bytes = {});
  void makeDirectory(const std::string& path);
  // A character device (not the printer, which the file layer reaches through the printer port).
  void putDevice(const std::string& path, bool rawModeWorks = true);
  void addDrive(char drive) { drives_.insert(drive); }
  void setCurrentDrive(char drive) { drive_ = drive; }
  void setCurrentDirectory(char drive, std::string dosDirectory) { currentDirs_[drive] = std::move(dosDirectory); }
  // Makes the folder C:\WORK and makes it drive C's current directory: where the unit tests keep their files.
  void enterWorkFolder();

  bool exists(const std::string& path) const { return find(path) != nullptr; }
  std::string bytes(const std::string& path) const;  // empty when missing
  std::string hostName(const std::string& path) const;  // the name a create gave it
  void setReadOnly(const std::string& path, bool on = true);
  void setLocked(const std::string& path, bool on = true);  // a conflicting lock of another process
  void setHidden(const std::string& path, bool on = true);
  // Every read of the file (from the n-th on, counted from 1) reports this fault.
  void failReads(const std::string& path, platform::Fault fault, int fromRead = 1);
  // The next open of this path fails so, whatever the file's state.
  void failOpen(const std::string& path, platform::OpenFailure failure);
  // The next create of this path reports this failure and makes nothing (None: it claims to have made it).
  void failCreate(const std::string& path, platform::OpenFailure failure);
  void failClose(const std::string& path, platform::Fault fault);
  // Every move into or out of an aside name is refused, as in a folder that cannot be changed.
  bool refuseMoves = false;
  // Called after every open that succeeded, with the path asked for (lets a test swap the file behind it).
  std::function<void(const std::string& path)> afterOpen;

  // What the layer above did.
  int creates = 0;
  int openHandles() const { return *openHandles_; }
  std::vector<std::pair<std::string, platform::Access>> opens;  // every open asked for, in order
  std::vector<std::string> removed;

  // platform::HostFiles
  char currentDrive() override { return drive_; }
  std::optional<std::string> currentDirectory(char drive) override;
  bool isPrinter(const std::string& fullPath) override;
  platform::OpenResult open(const std::string& fullPath, platform::Access access) override;
  platform::OpenFailure create(const std::string& fullPath, const std::string& asWritten) override;
  platform::RemoveFailure remove(const std::string& fullPath) override;
  platform::Move moveAside(const std::string& fullPath, const std::string& asideName) override;
  platform::Move moveBack(const std::string& asideName, const std::string& fullPath,
                          const std::string& asWritten) override;
  platform::AsideHold holdAside(const std::string& fullPath, const std::string& asideName, bool exclusive) override;
  platform::RemoveFailure removeAside(const std::string& fullPath, const std::string& asideName) override;
  bool writeAsideNote(const std::string& fullPath, const std::string& noteName, const std::string& text) override;
  std::optional<std::string> readAsideNote(const std::string& fullPath, const std::string& noteName) override;
  std::vector<platform::KeptFile> keptBeside(const std::string& fullPath, const std::string& stem,
                                             const std::string& extension) override;
  // The modification time keptBeside gives a file (0 unless set).
  void setModified(const std::string& path, std::int64_t modifiedNs);
  std::vector<platform::DirEntry> list(const std::string& fullDirectory, platform::OpenFailure& failure) override;

  struct Node {
    std::string path;  // upper case
    std::string hostName;
    std::uint64_t id = 0;  // tells a file from another put in its place under the same name
    bool directory = false, device = false, rawModeWorks = true;
    bool readOnly = false, locked = false, hidden = false;
    std::int64_t modifiedNs = 0;
    std::shared_ptr<std::string> data = std::make_shared<std::string>();
    std::shared_ptr<int> reads = std::make_shared<int>(0);
    std::shared_ptr<int> holders = std::make_shared<int>(0);  // aside holds of this file now
    std::shared_ptr<int> takers = std::make_shared<int>(0);   // opens to take it now
    platform::Fault readFault;
    int readFaultFrom = 0;
    platform::Fault closeFault;
  };

 private:
  const Node* find(const std::string& path) const;
  Node* find(const std::string& path);
  Node& make(const std::string& path, bool directory);
  platform::OpenFailure parentFailure(const std::string& path) const;
  // The path of an aside name in the folder of fullPath.
  static std::string asidePath(const std::string& fullPath, const std::string& asideName);

  char drive_ = 'C';
  std::set<char> drives_{'C'};
  std::map<char, std::string> currentDirs_;
  std::vector<Node> nodes_;
  std::uint64_t made_ = 0;
  std::map<std::string, platform::OpenFailure> openFailures_;
  std::map<std::string, platform::OpenFailure> createFailures_;
  std::shared_ptr<int> openHandles_ = std::make_shared<int>(0);
};

}  // namespace qx::testing
