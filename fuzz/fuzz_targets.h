// The bodies of the fuzz targets: each takes arbitrary bytes and must never crash, hang or leak.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qx::fuzz {

using Target = int (*)(const std::uint8_t* data, std::size_t size);

int itemReader(const std::uint8_t* data, std::size_t size);
int numericConversion(const std::uint8_t* data, std::size_t size);
int fullPathName(const std::uint8_t* data, std::size_t size);
int listingReader(const std::uint8_t* data, std::size_t size);
int keyDecoder(const std::uint8_t* data, std::size_t size);
int lineEditor(const std::uint8_t* data, std::size_t size);

// The target of a name ("itemReader", ...), nullptr for an unknown one.
Target targetNamed(std::string_view name);

}  // namespace qx::fuzz
