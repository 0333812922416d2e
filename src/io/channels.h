// What an open numbered channel holds: its mode, its host file or the printer, and the read-ahead of Input mode.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "io/files.h"
#include "platform/host_files.h"

namespace qx::io {

inline constexpr std::size_t kInputBufferSize = 512;

struct FileChannel {
  int number = 0;
  ChannelMode mode = ChannelMode::Input;
  std::unique_ptr<platform::HostFile> file;  // empty for the printer channel
  bool printer = false;                      // the channel's target is the shared printer connection
  std::string fullName;
  bool isDevice = false;
  bool moreData = true;

  // Input mode: bytes read ahead, and where the next refill starts in the file.
  std::array<char, kInputBufferSize> input{};
  std::size_t inputFill = 0;
  std::size_t inputIndex = 0;
  std::uint64_t inputOffset = 0;

  // Binary mode: 0-based offset of the next block transfer, and the end of what block writes covered.
  // Append mode keeps its append point in position.
  std::int64_t position = 0;
  std::int64_t writtenEnd = 0;
};

}  // namespace qx::io
