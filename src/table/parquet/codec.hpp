// Page compression: the codecs a column chunk may name, behind two functions. Stateless and
// safe from any thread. Decompression checks that the output has exactly the size the page
// header promises, so a lying header cannot make a short or overlong page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "table/parquet/format.hpp"

namespace vesmer::parquet {

// Decompresses `size` bytes into `out`, resized to `uncompressed_size`. Throws
// std::runtime_error for a codec we do not read (LZO, the deprecated LZ4) or corrupt data.
void decompress(format::Codec codec, const std::uint8_t* data, std::size_t size,
                std::size_t uncompressed_size, std::vector<std::uint8_t>& out);

// Compresses `size` bytes, appending to `out`. REQUIRES: codec is uncompressed, SNAPPY or ZSTD.
void compress(format::Codec codec, int zstd_level, const char* data, std::size_t size,
              std::string& out);

const char* codec_name(format::Codec codec);

}  // namespace vesmer::parquet
