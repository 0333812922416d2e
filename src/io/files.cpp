// Numbered channels in three modes, the item reader's channel side, deleting, block transfers and the printer line.
//
// The channel table: numbers 1 to 255 each hold an open channel or nothing. A channel owns its host file;
// the printer channel owns nothing, it is a view of the one printer connection that the printer line shares,
// which opens on first use and stays open until closeAll at the program end.
//
// The open policy: the full DOS path is built (and checked) first, then the channel number. A name the host
// calls the printer ("LPT1", in any folder, with any extension) goes to the printer connection, for a Binary
// open only. Any other name opens the host file with the accesses of its mode, each after the one before was
// refused (Input: read; Append: read-write, write, or read only for measuring; Binary: read-write, write, read).
// A missing file is created for Append and Binary, unless the caller says it must exist, and opened again.
// A device file is switched to pass bytes unchanged. An Append open of a file starts at the first byte 26 among
// its last 128 bytes, else at its end. A failure the host reports becomes an error number in condition_table.
//
// The read-ahead: an Input channel reads its file 512 bytes at a time into its buffer and the item reader takes
// bytes from there. The data end at the end of the file or at the first byte 26, which stays unread, so every
// later read meets the end again. The next position of an Input channel counts the bytes taken, not those read.
#include "io/files.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <vector>

#include "io/raised_error.h"
#include "io/channels.h"
#include "io/condition_table.h"
#include "io/full_path.h"
#include "io/item_reader.h"
#include "platform/base/shown_text.h"
#include "platform/files/dos_names.h"
#include "platform/base/signals.h"

namespace qx::io {

namespace {

using platform::Access;
using platform::OpenFailure;

constexpr int kEndOfData = 26;
constexpr std::uint64_t kAppendSearch = 128;
constexpr std::int64_t kLargest31Bit = std::numeric_limits<std::int32_t>::max();

// A number the printer channel or the printer line raises for a failed open or write is the printer's failure.
[[noreturn]] void raiseFrom(bool printer, ErrorNumber number, std::string words) {
  if (printer) raisePrinter(number, std::move(words));
  raise(number, std::move(words));
}

// Why a host file could not be opened, in the words of the line after the program ends. The host's own report
// says more than the number where one number stands for several reports.
std::string openFailureText(ErrorNumber number, OpenFailure host = OpenFailure::None) {
  if (host == OpenFailure::NotAFile) return "not a regular file (a folder, FIFO, device or socket)";
  if (host == OpenFailure::Outside) {
    return "outside the folders this run may open (its drive; with QX_DROP_FOLDER, that folder and "
           "QX_ALLOWED_FOLDERS)";
  }
  switch (number) {
    case ErrorNumber::FileNotFound: return "no such file";
    case ErrorNumber::PathNotFound: return "no such folder";
    case ErrorNumber::PermissionDenied: return "locked by another program";
    case ErrorNumber::PathFileAccessError: return "access denied";
    case ErrorNumber::DeviceIoError: return "a device that cannot pass bytes unchanged";
    case ErrorNumber::BadFileName:
    case ErrorNumber::BadFileNameOrNumber: return "not a valid file name";
    case ErrorNumber::DeviceUnavailable: return "no such drive";
    default: return "cannot be opened";
  }
}

// The words of the failure line for a name that could not be opened, named as the program was given it.
std::string openFailureWords(std::string_view name, ErrorNumber number, OpenFailure host = OpenFailure::None) {
  return platform::oneLine(name) + ": " + openFailureText(number, host);
}

// Runs an open step; a number it raises goes on with the words of that failure.
template <typename Step>
auto namingFailure(std::string_view name, Step step, const OpenFailure& host = OpenFailure::None) {
  try {
    return step();
  } catch (RaisedError& error) {
    error.words = openFailureWords(name, error.number, host);
    throw;
  }
}

// Runs an item read; the two numbers that come from the items themselves go on with words naming the file.
template <typename Read>
auto namingItemFailure(const FileChannel& channel, Read read) {
  try {
    return read();
  } catch (RaisedError& error) {
    const std::string name = platform::oneLine(channel.name);
    if (error.number == ErrorNumber::InputPastEnd)
      error.words = name + ": ends before all its items are read (input past end of file)";
    else if (error.number == ErrorNumber::Overflow)
      error.words = name + ": holds a number too large to read (overflow)";
    throw;
  }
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
    if (t.fault) raise(transferNumber(t.fault, TransferStep::ReadAhead, ch_.isDevice), t.fault.words);
    ch_.inputIndex = 0;
    ch_.inputFill = static_cast<std::size_t>(t.count);
    ch_.inputOffset += static_cast<std::uint64_t>(t.count);
    return t.count > 0;
  }

  FileChannel& ch_;
};

std::vector<Access> accessesOf(ChannelMode mode, AppendAccess appendAccess, InputUse inputUse) {
  switch (mode) {
    case ChannelMode::Input:
      return {inputUse == InputUse::Take ? Access::ReadToTake : Access::Read};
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
  if (t.fault) raise(transferNumber(t.fault, TransferStep::ReadAhead, false), t.fault.words);
  const char* found = std::find(tail, tail + t.count, static_cast<char>(kEndOfData));
  if (found != tail + t.count) return static_cast<std::int64_t>(start) + (found - tail);
  return static_cast<std::int64_t>(size);
}

}  // namespace

Files::Files(platform::HostFiles& host, platform::PrinterPort& printer) : host_(host), printer_(printer) {}

Files::~Files() = default;

std::string Files::fullPathName(std::string_view name, bool wildcardsAllowed) {
  std::pair<std::string, bool> key{std::string(name), wildcardsAllowed};
  if (const auto built = fullPaths_.find(key); built != fullPaths_.end()) return built->second;
  std::string full = io::fullPathName(name, wildcardsAllowed, host_.currentDrive(),
                                      [this](char drive) { return host_.currentDirectory(drive); });
  fullPaths_.emplace(std::move(key), full);
  return full;
}

void Files::open(std::string_view name, int channel, ChannelMode mode, AppendAccess appendAccess,
                 bool createMissing, InputUse inputUse) {
  const std::string full = namingFailure(name, [&] { return fullPathName(name); });
  if (channel < 1 || channel > 255) raise(ErrorNumber::BadFileNameOrNumber);
  if (isOpen(channel)) raise(ErrorNumber::FileAlreadyOpen);

  auto ch = std::make_unique<FileChannel>();
  ch->mode = mode;
  ch->fullName = full;
  ch->name = std::string(name);

  if (host_.isPrinter(full)) {
    openPrinterChannel(*ch);
  } else {
    OpenFailure refusal = OpenFailure::None;
    ch->file = namingFailure(
        name,
        [&] { return openHostFile(full, lastPartWritten(name), mode, appendAccess, createMissing, inputUse, refusal); },
        refusal);
    if (ch->file->isDevice()) {
      ch->isDevice = true;
      if (!ch->file->makeRaw()) {
        closeQuietly(ch->file);
        const ErrorNumber number = deviceOpenNumber(platform::PortOpen::RawModeFailed, DeviceUse::Channel);
        raise(number, openFailureWords(name, number));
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
    lineBytes_ = 0;
    const platform::PortOpen opened = printer_.open();
    if (opened != platform::PortOpen::Ok) raiseRefusedOpen(opened, DeviceUse::Channel);
  }
  ch.printer = true;
  ch.isDevice = true;
}

std::unique_ptr<platform::HostFile> Files::openHostFile(const std::string& full, std::string_view asWritten,
                                                        ChannelMode mode, AppendAccess appendAccess,
                                                        bool createMissing, InputUse inputUse,
                                                        OpenFailure& refusal) {
  const std::vector<Access> accesses = accessesOf(mode, appendAccess, inputUse);
  const bool reading = mode == ChannelMode::Input;
  bool created = false;
  for (std::size_t next = 0;;) {
    platform::OpenResult result = host_.open(full, accesses[next]);
    if (result.failure == OpenFailure::None && result.file) return std::move(result.file);

    const bool refused = result.failure == OpenFailure::AccessDenied ||
                         result.failure == OpenFailure::SharingViolation;
    if (!reading && refused && next + 1 < accesses.size()) {
      ++next;  // the mode's next access
      continue;
    }
    if (!reading && result.failure == OpenFailure::FileNotFound && createMissing && !created) {
      const OpenFailure made = host_.create(full, std::string(asWritten));
      if (made != OpenFailure::None) raise(openFailureNumber(made, OpenStep::Creating));
      created = true;
      continue;  // opened again with the same access
    }
    refusal = result.failure;
    raise(openFailureNumber(result.failure, reading   ? OpenStep::Reading
                                            : created ? OpenStep::Creating
                                                      : OpenStep::Writing));
  }
}

void Files::openInput(std::string_view name, int channel, InputUse use) {
  open(name, channel, ChannelMode::Input, AppendAccess::ReadWriteElseWrite, false, use);
}

void Files::openAppend(std::string_view name, int channel, AppendAccess access) {
  open(name, channel, ChannelMode::Append, access, true, InputUse::Read);
}

void Files::openBinary(std::string_view name, int channel, bool createMissing) {
  open(name, channel, ChannelMode::Binary, AppendAccess::ReadWriteElseWrite, createMissing, InputUse::Read);
}

FileChannel& Files::inputChannel(int channel) {
  FileChannel& ch = channelOf(channel);
  if (ch.mode != ChannelMode::Input) raise(ErrorNumber::BadFileMode);
  return ch;
}

std::string Files::readTextItem(int channel) {
  FileChannel& ch = inputChannel(channel);
  ChannelBytes bytes(ch);
  return namingItemFailure(ch, [&] { return io::readTextItem(bytes); });
}

float Files::readNumberItem(int channel) {
  FileChannel& ch = inputChannel(channel);
  ChannelBytes bytes(ch);
  return namingItemFailure(ch, [&] { return io::readNumberItem(bytes); });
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
  if (fault) raise(transferNumber(fault, TransferStep::Close, ch->isDevice), fault.words);
}

void Files::deleteFiles(std::string_view name) { deleteMatching(name); }

std::optional<platform::FileIdentity> Files::channelIdentity(int channel) {
  if (!isOpen(channel)) return std::nullopt;
  FileChannel& ch = *channels_[static_cast<std::size_t>(channel)];
  if (!ch.file || ch.isDevice || ch.printer) return std::nullopt;
  return ch.file->identity();
}

HeldFile Files::holdAside(std::string_view name, std::string_view asideName, int openOn) {
  const std::string full = fullPathName(name);
  const std::string aside(asideName);
  // What the delete would refuse stays where it is: a rename would go through where the removal does not.
  const std::optional<platform::DirEntry> entry = host_.entry(full);
  if (!entry || entry->directory || entry->hidden) raise(ErrorNumber::FileNotFound);
  if (entry->readOnly) {
    raise(removeFailureNumber(platform::RemoveFailure::AccessDenied),
          platform::oneLine(name) + ": read-only, so it cannot be taken");
  }
  // The lock of the file open for taking goes aside with it, so that no other run ever finds it there unheld.
  std::unique_ptr<platform::AsideFile> lock;
  if (isOpen(openOn) && channelOf(openOn).file) lock = channelOf(openOn).file->hold();
  if (const platform::Move moved = host_.moveAside(full, aside); moved != platform::Move::Done) {
    const ErrorNumber number = moveAsideNumber(moved);
    raise(number, openFailureWords(name, number));
  }
  platform::AsideHold there = host_.holdAside(full, aside, false);
  // What was moved is the file open, unless another was put in its place meanwhile: then that one is held.
  if (lock && there.file && lock->identity() == there.file->identity()) return HeldFile{full, aside, std::move(lock)};
  return HeldFile{full, aside, std::move(there.file)};
}

bool Files::heldByAnotherRun(std::string_view name, std::string_view asideName) {
  try {
    return host_.holdAside(fullPathName(name), std::string(asideName), true).failure ==
           OpenFailure::SharingViolation;
  } catch (const RaisedError&) {
    return false;
  }
}

std::optional<HeldFile> Files::findUnheld(std::string_view name, std::string_view asideName) {
  try {
    const std::string full = fullPathName(name);
    platform::AsideHold hold = host_.holdAside(full, std::string(asideName), true);
    if (!hold.file) return std::nullopt;
    return HeldFile{full, std::string(asideName), std::move(hold.file)};
  } catch (const RaisedError&) {
    return std::nullopt;
  }
}

bool Files::present(std::string_view name) {
  try {
    const std::optional<platform::DirEntry> entry = host_.entry(fullPathName(name));
    return entry && !entry->directory;
  } catch (const RaisedError&) {
    return false;
  }
}

std::vector<std::pair<HeldFile, platform::KeptFile>> Files::keptBeside(std::string_view name, std::string_view stem,
                                                                      std::string_view extension) {
  std::vector<std::pair<HeldFile, platform::KeptFile>> kept;
  try {
    const std::string full = fullPathName(name);
    for (platform::KeptFile& file : host_.keptBeside(full, std::string(stem), std::string(extension))) {
      HeldFile unheld{full, file.hostName, nullptr};
      kept.emplace_back(std::move(unheld), std::move(file));
    }
  } catch (const RaisedError&) {
  }
  return kept;
}

platform::Move Files::moveBack(HeldFile& held, const std::string& lastPart) {
  held.file.reset();
  const std::size_t slash = held.fullName.rfind('\\');
  if (slash == std::string::npos) return platform::Move::Failed;
  std::string full = held.fullName.substr(0, slash + 1);
  for (char c : lastPart) full += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return host_.moveBack(held.asideName, full, lastPart);
}

bool Files::removeHeld(HeldFile& held) {
  // Removed while it is still held: let go of first, it could be taken by another run's start for a stray job.
  if (host_.removeAside(held.fullName, held.asideName) != platform::RemoveFailure::None) return false;
  held.file.reset();
  return true;
}

void Files::deleteMatching(std::string_view name) {
  // The pattern is taken as written: a name without a dot matches only files without an extension,
  // and the root alone ("C:\") matches nothing.
  const auto [folder, pattern] = splitFullPath(fullPathName(name, true));

  const std::string prefix = folder.back() == '\\' ? folder : folder + '\\';
  std::vector<std::string> matches;
  if (pattern.find_first_of("*?") == std::string::npos) {
    // A name without wildcards is looked up alone: a folder of any size is not listed for it, and one that may
    // be searched but not read still gives it up.
    const std::optional<platform::DirEntry> entry =
        pattern.empty() ? std::nullopt : host_.entry(prefix + pattern);
    if (entry && !entry->directory && !entry->hidden) matches.push_back(pattern);
  } else {
    OpenFailure failure = OpenFailure::None;
    const std::vector<platform::DirEntry> entries = host_.list(folder, failure);
    if (failure == OpenFailure::None) {
      for (const platform::DirEntry& entry : entries) {
        if (entry.directory || entry.hidden) continue;
        if (platform::matchesPattern(entry.dosName, pattern)) matches.push_back(entry.dosName);
      }
    }
  }
  if (matches.empty()) raise(ErrorNumber::FileNotFound);

  for (const std::string& match : matches) {
    const platform::RemoveFailure refused = host_.remove(prefix + match);
    if (refused != platform::RemoveFailure::None) raise(removeFailureNumber(refused));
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
  if (t.fault) raise(transferNumber(t.fault, TransferStep::BlockRead, ch.isDevice), t.fault.words);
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
  ch.position = position - 1;

  const std::size_t wanted = bytes.size();
  const platform::Transfer t = ch.printer ? printer_.write(bytes.data(), wanted)
                                          : ch.file->write(static_cast<std::uint64_t>(ch.position), bytes.data(), wanted);
  const bool printer = ch.printer;
  if (t.fault) raiseFrom(printer, transferNumber(t.fault, TransferStep::BlockWrite, ch.isDevice), t.fault.words);
  if (t.count < static_cast<long long>(wanted)) {
    const ErrorNumber number = shortWriteNumber(TransferStep::BlockWrite, ch.isDevice);
    if (ch.isDevice) {
      // What a device did not take is lost: the channel goes, its number is free again.
      std::unique_ptr<FileChannel> gone = std::move(channels_[static_cast<std::size_t>(channel)]);
      if (gone->file) gone->file->close();
    }
    raiseFrom(printer, number, {});
  }
  ch.position = end;
}

void Files::sendLineByte(char byte) {
  platform::Transfer t;
  try {
    t = printer_.write(&byte, 1);
  } catch (const platform::WriteGivenUp&) {
    // Escape while the printer test stalls: the printer did not take its line, as when the timeout runs out.
    t.fault = platform::Fault{platform::DeviceCondition::NotReady, true, 0};
  }
  if (t.fault) raisePrinter(transferNumber(t.fault, TransferStep::PrinterLine, true), t.fault.words);
  if (t.count < 1) raisePrinter(shortWriteNumber(TransferStep::PrinterLine, true));
  lineBytes_ += t.count;
}

void Files::raiseRefusedOpen(platform::PortOpen opened, DeviceUse use) {
  std::string words = printer_.openWords();
  if (printer_.isOpen()) printer_.close();
  raisePrinter(deviceOpenNumber(opened, use), std::move(words));
}

void Files::printEmptyLine() {
  if (!printer_.isOpen()) {
    lineBytes_ = 0;
    const platform::PortOpen opened = printer_.open();
    if (opened != platform::PortOpen::Ok) raiseRefusedOpen(opened, DeviceUse::PrinterLine);
  }
  sendLineByte('\r');
  sendLineByte('\n');
}

void Files::finishPrinter(const std::function<void()>& settled) {
  if (!printer_.isOpen()) return;
  const platform::Fault fault = printer_.finish(settled);
  if (fault) raisePrinter(ErrorNumber::DeviceFault, fault.words);
}

void Files::cancelPrinter() {
  if (printer_.isOpen()) printer_.cancel();
}

std::optional<long long> Files::printerAcknowledged() const {
  const std::optional<long long> acknowledged = printer_.acknowledged();
  if (!acknowledged) return std::nullopt;
  return std::max(0LL, *acknowledged - lineBytes_);
}

platform::Fault Files::closeAll() {
  for (std::unique_ptr<FileChannel>& ch : channels_) {
    if (ch && ch->file) ch->file->close();
    ch.reset();
  }
  return printer_.isOpen() ? printer_.close() : platform::Fault{};
}

}  // namespace qx::io
