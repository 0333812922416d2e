// Numbered channels in three modes, the item reader, deleting, block transfers and the printer line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/raised_error.h"
#include "platform/files/host_files.h"
#include "platform/printer/printer_port.h"

namespace qx::io {

enum class ChannelMode { Input, Append, Binary };

// Which accesses an append open asks for. The measuring of a file to print needs no write access.
enum class AppendAccess { ReadWriteElseWrite, ReadOnly };

// What an input open is for. Take: the file is to be moved aside and held (a job file), so it is opened under a
// lock that keeps every other such open out, by this program or another run of it, until it is held.
enum class InputUse { Read, Take };

struct FileChannel;      // defined in channels.h
enum class DeviceUse;    // defined in condition_table.h

// A file moved aside in its folder and held there, open and locked, until it is removed or moved back.
struct HeldFile {
  std::string fullName;   // the full DOS path it stands aside for ("C:\WORK\QX.DAT")
  std::string asideName;  // its host name meanwhile
  std::unique_ptr<platform::AsideFile> file;

  // Whether the file held is that one, told apart by the file itself, never by its name.
  bool is(const platform::FileIdentity& identity) const { return file && file->identity() == identity; }
};

class Files {
 public:
  Files(platform::HostFiles& host, platform::PrinterPort& printer);
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Every failure raises its ErrorNumber (RaisedError).
  void openInput(std::string_view name, int channel, InputUse use = InputUse::Read);
  void openAppend(std::string_view name, int channel, AppendAccess access = AppendAccess::ReadWriteElseWrite);
  // createMissing false: a missing file raises FileNotFound (53) instead of being created empty.
  void openBinary(std::string_view name, int channel, bool createMissing = true);

  std::string readTextItem(int channel);
  float readNumberItem(int channel);
  bool atEnd(int channel);
  void closeChannel(int channel);  // a channel that is not open is skipped
  void deleteFiles(std::string_view name);
  // Which file is open on a channel, asked of the open file; nullopt when the host cannot tell.
  std::optional<platform::FileIdentity> channelIdentity(int channel);
  // Where deleteFiles(name) would remove the one file name names, moves it aside instead and holds it: with the
  // lock of the file open on channel openOn (opened to take), when that is the file moved, so the file is never
  // unheld on the way. Raises what that delete would raise (53 when it is gone, 75 when it is read-only or its
  // folder cannot be changed), and 70 when another run holds a file aside there. The channel stays open.
  HeldFile holdAside(std::string_view name, std::string_view asideName, int openOn = 0);
  // Whether another run holds a file aside for name now. Raises nothing.
  bool heldByAnotherRun(std::string_view name, std::string_view asideName);
  // Whether the one file name names is there (a folder is not). Raises nothing.
  bool present(std::string_view name);
  // The files kept beside name's folder under stem, a number and extension, each as a HeldFile (not held) that
  // moveBack can put back under name's last part. Raises nothing.
  std::vector<std::pair<HeldFile, platform::KeptFile>> keptBeside(std::string_view name, std::string_view stem,
                                                                 std::string_view extension);
  // The file aside for name that no run holds (one left by a run that was killed), held now; nullopt when
  // there is none or another run holds it. Raises nothing.
  std::optional<HeldFile> findUnheld(std::string_view name, std::string_view asideName);
  // Moves the held file to lastPart in its folder (letter case as written), only when no file has that name;
  // the hold ends first, so that the file is never found there locked. Raises nothing.
  platform::Move moveBack(HeldFile& held, const std::string& lastPart);
  // Removes the held file, durably, and only then lets go of it; one that cannot be removed stays held. Raises
  // nothing.
  bool removeHeld(HeldFile& held);

  // Block transfers at 1-based positions, exact in 64 bits.
  std::int64_t nextPosition(int channel);
  void readBlock(int channel, std::int64_t position, std::string& buffer);  // fills buffer in place, keeps its length
  void writeBlock(int channel, std::int64_t position, std::string_view bytes);

  // Sends 13, 10 to the printer, opening the shared printer connection on first use.
  void printEmptyLine();
  // Names the printer's job after the file about to be printed (for printers that keep jobs).
  void namePrinterJob(std::string_view fileName) { printer_.nameJob(fileName); }

  // The end of the job on the printer: its connection is released once the printer has every byte, Escape
  // meanwhile throws platform::WriteGivenUp (see PrinterPort::finish), a printer that has not taken the job
  // raises DeviceFault as the printer's failure.
  // `settled` as PrinterPort::finish calls it, the moment delivery is certain.
  void finishPrinter(const std::function<void()>& settled);
  // The user gave the job up: the printer connection goes at once, with what the host still holds for it.
  void cancelPrinter();
  // Of the bytes the block transfers sent to the printer, how many it acknowledged, where the printer can tell.
  std::optional<long long> printerAcknowledged() const;
  // Every byte sent is with the printer.
  bool printerDelivered() const { return printer_.delivered(); }

  // Program end: closes every channel and the printer connection; sends nothing, raises no error number.
  // Gives the fault the connection reported on its release: a print command that took every byte and then
  // failed. A terminating signal while it waits for that command still comes through (platform::Interrupted).
  platform::Fault closeAll();

  bool isOpen(int channel) const;

  // The full DOS path of a name as every open and delete builds it (raises 52, 64, 68). Built once for each name:
  // the current directory is the same for the whole run, and the print run opens its file at every copy.
  std::string fullPathName(std::string_view name, bool wildcardsAllowed = false);

 private:
  void open(std::string_view name, int channel, ChannelMode mode, AppendAccess appendAccess, bool createMissing,
            InputUse inputUse);
  void openPrinterChannel(FileChannel& channel);
  // A printer open that failed: raised as the printer's, with the words the port found for it.
  [[noreturn]] void raiseRefusedOpen(platform::PortOpen opened, DeviceUse use);
  std::unique_ptr<platform::HostFile> openHostFile(const std::string& full, std::string_view asWritten,
                                                   ChannelMode mode, AppendAccess appendAccess, bool createMissing,
                                                   InputUse inputUse,
                                                   platform::OpenFailure& refusal);  // the host's report, on a raise
  FileChannel& channelOf(int channel);  // raises 52 when it is not open
  FileChannel& inputChannel(int channel);
  FileChannel& binaryChannel(int channel, std::int64_t position);
  void sendLineByte(char byte);
  void deleteMatching(std::string_view name);

  platform::HostFiles& host_;
  platform::PrinterPort& printer_;
  long long lineBytes_ = 0;  // what the printer line sent over the connection, before any block transfer
  std::array<std::unique_ptr<FileChannel>, 256> channels_;
  std::map<std::pair<std::string, bool>, std::string> fullPaths_;  // by name and wildcardsAllowed
};

// Both are asked several times for every block a print run sends: defined where every caller sees them.
inline bool Files::isOpen(int channel) const {
  return channel >= 1 && channel <= 255 && channels_[static_cast<std::size_t>(channel)] != nullptr;
}

inline FileChannel& Files::channelOf(int channel) {
  if (!isOpen(channel)) raise(ErrorNumber::BadFileNameOrNumber);
  return *channels_[static_cast<std::size_t>(channel)].get();
}

}  // namespace qx::io
