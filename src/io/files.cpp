// Numbered channels in three modes, the item reader's channel side, deleting, block transfers and the printer line.
#include "io/files.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "io/raised_error.h"
#include "io/channels.h"
#include "io/condition_table.h"
#include "io/full_path.h"
#include "io/item_reader.h"
#include "platform/dos_names.h"
#include "platform/signals.h"

namespace qx::io {

namespace {

using platform::Access;
using platform::DeviceCondition;
using platform::OpenFailure;

constexpr int kEndOfData = 26;
constexpr std::uint64_t kAppendSearch = 128;
constexpr std::int64_t kLargest31Bit = std::numeric_limits<std::int32_t>::max();

// A refused read or close on a file: only a sharing or lock violation has a number of its own.
[[noreturn]] void raiseRefusedFileTransfer(const platform::Fault& fault) {
  raise(fault.condition == DeviceCondition::SharingViolation ? ErrorNumber::PermissionDenied
                                                             : ErrorNumber::PathFileAccessError);
}

// The bytes of an Input channel through its 512-byte read-ahead, ending at byte 26 or the end of the file.
class ChannelBytes : public ByteSource {
 public:
  explicit ChannelBytes(FileChannel& channel) : ch_(channel) {}

  int peek() override {
    if (!ch_.moreData) return -1;
    if (ch_.inputIndex == ch_.inputFill && !refill()) {
      ch_.moreData = false;
      return -1;
    }
    const int c = static_cast<unsigned char>(ch_.input[ch_.inputIndex]);
    if (c == kEndOfData) {
      ch_.moreData = false;  // the 26 stays where it is: every later read meets the end again
      return -1;
    }
    return c;
  }

  void take() override { ++ch_.inputIndex; }

 private:
  bool refill() {
    platform::throwIfInterrupted();  // a file that never ends must not outlive SIGTERM
    const platform::Transfer t = ch_.file->read(ch_.inputOffset, ch_.input.data(), ch_.input.size());
    if (t.fault) raiseRefusedFileTransfer(t.fault);
    ch_.inputIndex = 0;
    ch_.inputFill = static_cast<std::size_t>(t.count);
    ch_.inputOffset += static_cast<std::uint64_t>(t.count);
    return t.count > 0;
  }

  FileChannel& ch_;
};

std::vector<Access> accessesOf(ChannelMode mode, AppendAccess appendAccess) {
  switch (mode) {
    case ChannelMode::Input:
      return {Access::Read};
    case ChannelMode::Append:
      if (appendAccess == AppendAccess::ReadOnly) return {Access::Read};
      return {Access::ReadWrite, Access::Write};
    case ChannelMode::Binary:
      break;
  }
  return {Access::ReadWrite, Access::Write, Access::Read};
}

// The last part of a name as the caller wrote it, which gives a created file its letter case.
std::string_view lastPartWritten(std::string_view name) {
  const std::size_t cut = name.find_last_of("\\/:");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

void closeQuietly(std::unique_ptr<platform::HostFile>& file) {
  if (file) file->close();
  file.reset();
}

// The 0-based place of an append: the first byte 26 among the last 128 bytes, else the end of the file.
std::int64_t appendPoint(platform::HostFile& file) {
  const std::uint64_t size = file.size();
  const std::uint64_t start = size > kAppendSearch ? size - kAppendSearch : 0;
  char tail[kAppendSearch];
  const platform::Transfer t = file.read(start, tail, static_cast<std::size_t>(size - start));
  if (t.fault) raiseRefusedFileTransfer(t.fault);
  const char* found = std::find(tail, tail + t.count, static_cast<char>(kEndOfData));
  if (found != tail + t.count) return static_cast<std::int64_t>(start) + (found - tail);
  return static_cast<std::int64_t>(size);
}

}  // namespace

Files::Files(platform::HostFiles& host, platform::PrinterPort& printer) : host_(host), printer_(printer) {}

Files::~Files() = default;

std::string Files::fullPathName(std::string_view name, bool wildcardsAllowed) {
  return io::fullPathName(name, wildcardsAllowed, host_.currentDrive(),
                          [this](char drive) { return host_.currentDirectory(drive); });
}

bool Files::isOpen(int channel) const {
  return channel >= 1 && channel <= 255 && channels_[static_cast<std::size_t>(channel)] != nullptr;
}

FileChannel& Files::channelOf(int channel) {
  if (!isOpen(channel)) raise(ErrorNumber::BadFileNameOrNumber);
  return *channels_[static_cast<std::size_t>(channel)];
}

void Files::open(std::string_view name, int channel, ChannelMode mode, AppendAccess appendAccess,
                 bool createMissing) {
  const std::string full = fullPathName(name);
  if (channel < 1 || channel > 255) raise(ErrorNumber::BadFileNameOrNumber);
  if (isOpen(channel)) raise(ErrorNumber::FileAlreadyOpen);

  auto ch = std::make_unique<FileChannel>();
  ch->number = channel;
  ch->mode = mode;
  ch->fullName = full;

  if (host_.isPrinter(full)) {
    openPrinterChannel(*ch);
  } else {
    ch->file = openHostFile(full, lastPartWritten(name), mode, appendAccess, createMissing);
    if (ch->file->isDevice()) {
      ch->isDevice = true;
      if (!ch->file->makeRaw()) {
        closeQuietly(ch->file);
        raise(ErrorNumber::DeviceIoError);
      }
    }
  }

  ch->moreData = true;
  if (mode == ChannelMode::Append && !ch->isDevice) {
    try {
      ch->position = appendPoint(*ch->file);
    } catch (...) {
      closeQuietly(ch->file);
      throw;
    }
  }
  channels_[static_cast<std::size_t>(channel)] = std::move(ch);
}

void Files::openPrinterChannel(FileChannel& ch) {
  // The printer is written to, never read or measured: only a binary open reaches it.
  if (ch.mode != ChannelMode::Binary) raise(ErrorNumber::PathFileAccessError);
  if (!printer_.isOpen()) {
    switch (printer_.open()) {
      case platform::PortOpen::Ok:
        break;
      case platform::PortOpen::RawModeFailed:
        if (printer_.isOpen()) printer_.close();
        raise(ErrorNumber::DeviceIoError);
      case platform::PortOpen::NoDevice:
      case platform::PortOpen::NoPort:
        if (printer_.isOpen()) printer_.close();
        raise(ErrorNumber::PathFileAccessError);
    }
  }
  ch.printer = true;
  ch.isDevice = true;
}

std::unique_ptr<platform::HostFile> Files::openHostFile(const std::string& full, std::string_view asWritten,
                                                        ChannelMode mode, AppendAccess appendAccess,
                                                        bool createMissing) {
  const std::vector<Access> accesses = accessesOf(mode, appendAccess);
  bool created = false;
  for (std::size_t next = 0;;) {
    platform::OpenResult result = host_.open(full, accesses[next]);
    if (result.failure == OpenFailure::None && result.file) return std::move(result.file);

    if (result.failure == OpenFailure::PathNotFound) raise(ErrorNumber::PathNotFound);
    if (result.failure == OpenFailure::NotAFile) raise(ErrorNumber::PathFileAccessError);  // in every mode
    if (mode == ChannelMode::Input) {
      if (result.failure == OpenFailure::SharingViolation) raise(ErrorNumber::PermissionDenied);
      if (result.failure == OpenFailure::AccessDenied) raise(ErrorNumber::PathFileAccessError);
      raise(ErrorNumber::FileNotFound);
    }
    switch (result.failure) {
      case OpenFailure::FileNotFound: {
        if (!createMissing) raise(ErrorNumber::FileNotFound);
        if (created) raise(ErrorNumber::PathFileAccessError);  // made, yet still not there
        const OpenFailure made = host_.create(full, std::string(asWritten));
        if (made == OpenFailure::PathNotFound) raise(ErrorNumber::PathNotFound);
        if (made == OpenFailure::SharingViolation) raise(ErrorNumber::PermissionDenied);
        if (made != OpenFailure::None) raise(ErrorNumber::PathFileAccessError);
        created = true;
        continue;  // opened again with the same access
      }
      case OpenFailure::AccessDenied:
      case OpenFailure::SharingViolation:
        if (++next < accesses.size()) continue;
        raise(result.failure == OpenFailure::SharingViolation ? ErrorNumber::PermissionDenied
                                                              : ErrorNumber::PathFileAccessError);
      default:
        raise(ErrorNumber::PathFileAccessError);
    }
  }
}

void Files::openInput(std::string_view name, int channel) {
  open(name, channel, ChannelMode::Input, AppendAccess::ReadWriteElseWrite, false);
}

void Files::openAppend(std::string_view name, int channel, AppendAccess access) {
  open(name, channel, ChannelMode::Append, access, true);
}

void Files::openBinary(std::string_view name, int channel, bool createMissing) {
  open(name, channel, ChannelMode::Binary, AppendAccess::ReadWriteElseWrite, createMissing);
}

FileChannel& Files::inputChannel(int channel) {
  FileChannel& ch = channelOf(channel);
  if (ch.mode != ChannelMode::Input) raise(ErrorNumber::BadFileMode);
  return ch;
}

std::string Files::readTextItem(int channel) {
  ChannelBytes bytes(inputChannel(channel));
  return io::readTextItem(bytes);
}

float Files::readNumberItem(int channel) {
  ChannelBytes bytes(inputChannel(channel));
  return io::readNumberItem(bytes);
}

bool Files::atEnd(int channel) {
  FileChannel& ch = channelOf(channel);
  switch (ch.mode) {
    case ChannelMode::Append:
      raise(ErrorNumber::BadFileMode);
    case ChannelMode::Binary:
      return !ch.moreData;
    case ChannelMode::Input:
      break;
  }
  ChannelBytes bytes(ch);
  return bytes.peek() < 0;
}

void Files::closeChannel(int channel) {
  if (!isOpen(channel)) return;
  std::unique_ptr<FileChannel> ch = std::move(channels_[static_cast<std::size_t>(channel)]);
  // The printer channel is a view of the shared printer connection, which stays open until the program ends.
  if (ch->printer || !ch->file) return;
  const platform::Fault fault = ch->file->close();
  if (!fault) return;
  if (ch->isDevice) raise(ErrorNumber::DeviceIoError);
  raiseRefusedFileTransfer(fault);
}

void Files::deleteFiles(std::string_view name) {
  const std::string full = fullPathName(name, true);
  const std::size_t slash = full.rfind('\\');
  const std::string directory = slash == 2 ? full.substr(0, 3) : full.substr(0, slash);
  const std::string pattern = full.substr(slash + 1);

  std::vector<std::string> matches;
  if (pattern.find_first_of("*?") == std::string::npos) {
    // A name without wildcards is looked up alone: a folder of any size is not listed for it, and one that may
    // be searched but not read still gives it up.
    const std::optional<platform::DirEntry> entry = host_.entry(full);
    if (entry && !entry->directory && !entry->hidden) matches.push_back(pattern);
  } else {
    OpenFailure failure = OpenFailure::None;
    const std::vector<platform::DirEntry> entries = host_.list(directory, failure);
    if (failure == OpenFailure::None) {
      for (const platform::DirEntry& entry : entries) {
        if (entry.directory || entry.hidden) continue;
        if (platform::matchesPattern(entry.dosName, pattern)) matches.push_back(entry.dosName);
      }
    }
  }
  if (matches.empty()) raise(ErrorNumber::FileNotFound);

  const std::string prefix = directory.back() == '\\' ? directory : directory + '\\';
  for (const std::string& match : matches) {
    switch (host_.remove(prefix + match)) {
      case platform::RemoveFailure::None:
        break;
      case platform::RemoveFailure::AccessDenied:
        raise(ErrorNumber::PathFileAccessError);
      case platform::RemoveFailure::Other:
        raise(ErrorNumber::FileNotFound);
    }
  }
}

FileChannel& Files::binaryChannel(int channel, std::int64_t position) {
  if (position < 1) raise(ErrorNumber::BadRecordNumber);
  FileChannel& ch = channelOf(channel);
  if (ch.mode != ChannelMode::Binary) raise(ErrorNumber::BadFileMode);
  return ch;
}

std::int64_t Files::nextPosition(int channel) {
  FileChannel& ch = channelOf(channel);
  if (ch.mode == ChannelMode::Input) {
    return static_cast<std::int64_t>(ch.inputOffset - (ch.inputFill - ch.inputIndex)) + 1;
  }
  return ch.position + 1;
}

void Files::readBlock(int channel, std::int64_t position, std::string& buffer) {
  FileChannel& ch = binaryChannel(channel, position);
  if (buffer.empty()) return;
  ch.position = position - 1;
  if (ch.printer) raise(ErrorNumber::DeviceIoError);  // the printer gives nothing to read
  platform::throwIfInterrupted();  // every loop over blocks of a file ends with a terminating signal

  const platform::Transfer t = ch.file->read(static_cast<std::uint64_t>(ch.position), buffer.data(), buffer.size());
  if (t.fault) {
    if (ch.isDevice) raise(ErrorNumber::DeviceIoError);
    raiseRefusedFileTransfer(t.fault);
  }
  const auto count = static_cast<std::size_t>(std::clamp<long long>(t.count, 0, static_cast<long long>(buffer.size())));
  ch.position += static_cast<std::int64_t>(count);
  ch.moreData = true;
  if (count < buffer.size()) {
    std::memset(buffer.data() + count, 0, buffer.size() - count);
    ch.moreData = false;
  }
}

void Files::writeBlock(int channel, std::int64_t position, std::string_view bytes) {
  FileChannel& ch = binaryChannel(channel, position);
  if (bytes.empty()) return;
  const std::int64_t end = position - 1 + static_cast<std::int64_t>(bytes.size());
  // The printer is never positioned, so its positions may run past 31 bits: files beyond 2 GiB print whole.
  if (end > kLargest31Bit && !ch.printer) raise(ErrorNumber::BadRecordNumber);
  ch.writtenEnd = std::max(ch.writtenEnd, end);
  ch.position = position - 1;

  const std::size_t wanted = bytes.size();
  const platform::Transfer t = ch.printer ? printer_.write(bytes.data(), wanted)
                                          : ch.file->write(static_cast<std::uint64_t>(ch.position), bytes.data(), wanted);
  if (t.fault) {
    if (t.fault.condition == DeviceCondition::Refused)
      raise(ch.isDevice ? ErrorNumber::DeviceIoError : ErrorNumber::PathFileAccessError);
    raise(conditionNumber(t.fault));
  }
  if (t.count < static_cast<long long>(wanted)) {
    if (ch.isDevice) {
      // What a device did not take is lost: the channel goes, its number is free again.
      std::unique_ptr<FileChannel> gone = std::move(channels_[static_cast<std::size_t>(channel)]);
      if (gone->file) gone->file->close();
      raise(ErrorNumber::DeviceIoError);
    }
    raise(ErrorNumber::PathFileAccessError);
  }
  ch.position = end;
}

void Files::sendLineByte(char byte) {
  const platform::Transfer t = printer_.write(&byte, 1);
  if (t.fault) {
    if (t.fault.condition == DeviceCondition::Refused) raise(ErrorNumber::DeviceUnavailable);
    raise(conditionNumber(t.fault));
  }
  if (t.count < 1) raise(ErrorNumber::DeviceUnavailable);
}

void Files::printEmptyLine() {
  if (!printer_.isOpen()) {
    if (printer_.open() != platform::PortOpen::Ok) {
      if (printer_.isOpen()) printer_.close();
      raise(ErrorNumber::DeviceUnavailable);
    }
  }
  sendLineByte('\r');
  crMark_ = true;
  // The carriage return was sent, so its line feed goes at once; the line end's own line feed then follows
  // a carriage return directly and is not sent a second time.
  sendLineByte('\n');
  crMark_ = false;
}

platform::Fault Files::closeAll() {
  for (std::unique_ptr<FileChannel>& ch : channels_) {
    if (ch && ch->file) ch->file->close();
    ch.reset();
  }
  crMark_ = false;
  return printer_.isOpen() ? printer_.close() : platform::Fault{};
}

}  // namespace qx::io
