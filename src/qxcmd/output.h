// Where a command's output goes: a standard stream (as UTF-8 glyphs on a terminal), or a file named by ">".
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files/host_files.h"
#include "qxcmd/command_line.h"

namespace qx::qxcmd {

// Texts are code page 437 throughout; an output decides what reaches the host.
class Output {
 public:
  virtual ~Output() = default;
  // False when the bytes could not all be written.
  virtual bool write(std::string_view cp437) = 0;
};

// Gathers what is written into writes of about kChunk bytes to another output: a listing of 100,000 lines goes
// out in a few dozen system calls rather than one a line, and holds no more than a chunk.
class BufferedOutput : public Output {
 public:
  static constexpr std::size_t kChunk = 64 * 1024;

  explicit BufferedOutput(Output& to) : to_(to) {}
  ~BufferedOutput() override { flush(); }
  BufferedOutput(const BufferedOutput&) = delete;
  BufferedOutput& operator=(const BufferedOutput&) = delete;
  // False once a write to the other output failed.
  bool write(std::string_view cp437) override;
  // Writes what is gathered; false when that or an earlier write failed.
  bool flush();

 private:
  Output& to_;
  std::string gathered_;
  bool failed_ = false;
};

class StreamOutput : public Output {
 public:
  StreamOutput(std::FILE* stream, bool toTerminal) : stream_(stream), toTerminal_(toTerminal) {}
  bool write(std::string_view cp437) override;

 private:
  std::FILE* stream_;
  bool toTerminal_;
};

class FileOutput : public Output {
 public:
  FileOutput(std::unique_ptr<platform::HostFile> file, std::uint64_t offset)
      : file_(std::move(file)), offset_(offset) {}
  ~FileOutput() override;
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;
  bool write(std::string_view cp437) override;
  // False when the host reports a failure at the close (the data may not have reached the file).
  bool close();

 private:
  std::unique_ptr<platform::HostFile> file_;
  std::uint64_t offset_;
};

// Opens the file of a redirection through the DOS name layer: ">" creates it or empties the existing one
// (keeping its host name), ">>" writes after its end and creates it when missing. On failure error holds
// the message and the result is empty.
std::unique_ptr<FileOutput> openRedirection(platform::HostFiles& host, const Redirection& redirection,
                                            std::string& error);

}  // namespace qx::qxcmd
