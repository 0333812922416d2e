// What an open numbered channel holds: its mode, its host file or the printer, and the read-ahead of Input mode.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "io/files.h"
#include "platform/files/host_files.h"

namespace qx::io {

inline constexpr std::size_t kInputBufferSize = 512;

struct FileChannel {
  ChannelMode mode = ChannelMode::Input;
  std::unique_ptr<platform::HostFile> file;  // empty for the printer channel
  bool printer = false;                      // the channel's target is the shared printer connection
  std::string fullName;                      // the full DOS path it was opened by
  std::string name;                          // the name as the program was given it, for the failure line
  bool isDevice = false;                     // a character device (or the printer): its failures are device errors
  bool moreData = true;                      // false once a read met the end of the data

  // Input mode: bytes read ahead, and where the next refill starts in the file.
  std::array<char, kInputBufferSize> input{};
  std::size_t inputFill = 0;
  std::size_t inputIndex = 0;
  std::uint64_t inputOffset = 0;

  // Binary mode: 0-based offset of the next block transfer. Append mode keeps its append point here.
  std::int64_t position = 0;
};

}  // namespace qx::io
