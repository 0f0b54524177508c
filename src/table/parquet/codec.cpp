/*
 * Compresses and decompresses page bytes with the codec a column chunk names. decompress first
 * runs check_expansion, which refuses a stated page size that the compressed bytes cannot produce
 * or that the stream's own header contradicts. It then sizes the output to exactly that size and
 * lets the codec's library decode into it, throwing through corrupt unless the result fills it
 * exactly. GZIP goes through inflate_gzip so that members stored back to back are all read.
 * compress appends to whatever `out` already holds.
 */
#include "table/parquet/codec.hpp"

#include <brotli/decode.h>
#include <lz4.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace vesmer::parquet {
namespace {

// Every data error goes through here, so each message names the codec, for example "corrupt GZIP
// page: bad member".
[[noreturn]] void corrupt(format::Codec codec, const std::string& what) {
  throw std::runtime_error(std::string("corrupt ") + codec_name(codec) + " page: " + what);
}

// GZIP pages may hold several gzip members back to back; each is inflated in turn.
void inflate_gzip(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
  z_stream zs{};
  // 15 + 32: zlib or gzip header, detected.
  if (inflateInit2(&zs, 15 + 32) != Z_OK) throw std::runtime_error("zlib initialisation failed");
  // inflateEnd runs even when corrupt throws mid-loop, so the zlib stream's state is always
  // released.
  struct Closer {
    z_stream* zs;
    ~Closer() { inflateEnd(zs); }
  } closer{&zs};
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  // Inflating writes straight into the pre-sized buffer; avail_out counts the room left, which the
  // checks below rely on.
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  while (true) {
    const int rc = inflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      // Another member follows.
      if (inflateReset(&zs) != Z_OK) corrupt(format::Codec::kGzip, "bad member");
      continue;
    }
    // With no output room left and input still pending, the data would be longer than the page
    // header states.
    if (rc == Z_BUF_ERROR && zs.avail_out == 0) corrupt(format::Codec::kGzip, "output too large");
    corrupt(format::Codec::kGzip, zs.msg != nullptr ? zs.msg : "inflate failed");
  }
  // A short result is refused too, so the output always has exactly the stated size.
  if (zs.avail_out != 0) corrupt(format::Codec::kGzip, "output shorter than the page size");
}

}  // namespace

// Gives the name used in error messages; a value outside the enum yields "unknown codec".
const char* codec_name(format::Codec codec) {
  switch (codec) {
    case format::Codec::kUncompressed:
      return "UNCOMPRESSED";
    case format::Codec::kSnappy:
      return "SNAPPY";
    case format::Codec::kGzip:
      return "GZIP";
    case format::Codec::kLzo:
      return "LZO";
    case format::Codec::kBrotli:
      return "BROTLI";
    case format::Codec::kLz4:
      return "LZ4";
    case format::Codec::kZstd:
      return "ZSTD";
    case format::Codec::kLz4Raw:
      return "LZ4_RAW";
  }
  return "unknown codec";
}

namespace {

// Refuses a page size that the compressed bytes cannot produce, before the output buffer is
// allocated: a lying header must not cost gigabytes.
void check_expansion(format::Codec codec, const std::uint8_t* data, std::size_t size,
                     std::size_t uncompressed_size) {
  // The largest expansion each format allows (LZ4: a 255-fold run per byte; DEFLATE: 1032:1).
  std::size_t bound = std::numeric_limits<std::size_t>::max();
  switch (codec) {
    case format::Codec::kLz4Raw:
      // For example, 10 compressed bytes allow at most 10 * 255 + 64 = 2614 bytes.
      bound = size * 255 + 64;
      break;
    case format::Codec::kGzip:
      bound = size * 1032 + 1024;
      break;
    // Snappy stores its length in a preamble, so the stated size must equal it; return skips the
    // bound test below.
    case format::Codec::kSnappy: {
      std::size_t n = 0;
      if (!snappy::GetUncompressedLength(reinterpret_cast<const char*>(data), size, &n) ||
          n != uncompressed_size) {
        corrupt(codec, "length differs from the page header");
      }
      return;
    }
    case format::Codec::kZstd: {
      // Reads the first frame's header; a page of several frames may state more bytes than this
      // frame holds.
      const unsigned long long n = ZSTD_getFrameContentSize(data, size);
      if (n == ZSTD_CONTENTSIZE_ERROR) corrupt(codec, "bad frame header");
      // Only a single frame states its size; a page of several frames is checked when inflated.
      if (n != ZSTD_CONTENTSIZE_UNKNOWN && n > uncompressed_size) {
        corrupt(codec, "length differs from the page header");
      }
      // When this frame spans all `size` bytes, the page is a single frame, so its size must match
      // exactly.
      if (n != ZSTD_CONTENTSIZE_UNKNOWN && ZSTD_findFrameCompressedSize(data, size) == size &&
          n != uncompressed_size) {
        corrupt(codec, "length differs from the page header");
      }
      return;
    }
    // Uncompressed, BROTLI and the unread codecs get no bound here.
    default:
      return;
  }
  if (uncompressed_size > bound) corrupt(codec, "page size beyond what its bytes can expand to");
}

}  // namespace

void decompress(format::Codec codec, const std::uint8_t* data, std::size_t size,
                std::size_t uncompressed_size, std::vector<std::uint8_t>& out) {
  // The check comes before the resize, so a lying header is refused before any output is
  // allocated.
  check_expansion(codec, data, size, uncompressed_size);
  out.resize(uncompressed_size);
  const char* in = reinterpret_cast<const char*>(data);
  char* dst = reinterpret_cast<char*>(out.data());
  switch (codec) {
    case format::Codec::kUncompressed:
      if (size != uncompressed_size) corrupt(codec, "sizes differ");
      std::memcpy(dst, in, size);
      return;
    case format::Codec::kSnappy: {
      std::size_t n = 0;
      if (!snappy::GetUncompressedLength(in, size, &n) || n != uncompressed_size) {
        corrupt(codec, "bad length");
      }
      if (!snappy::RawUncompress(in, size, dst)) corrupt(codec, "bad data");
      return;
    }
    case format::Codec::kGzip:
      // zlib counts bytes in uInt; larger sizes would be truncated when they are stored in the
      // stream.
      if (size > std::numeric_limits<uInt>::max() ||
          uncompressed_size > std::numeric_limits<uInt>::max()) {
        corrupt(codec, "page too large");
      }
      inflate_gzip(data, size, out);
      return;
    case format::Codec::kZstd: {
      const std::size_t n = ZSTD_decompress(dst, uncompressed_size, in, size);
      if (ZSTD_isError(n)) corrupt(codec, ZSTD_getErrorName(n));
      if (n != uncompressed_size) corrupt(codec, "output shorter than the page size");
      return;
    }
    case format::Codec::kLz4Raw: {
      // LZ4 takes int sizes, so anything beyond INT_MAX is refused before the casts.
      if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
          uncompressed_size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        corrupt(codec, "page too large");
      }
      const int n =
          LZ4_decompress_safe(in, dst, static_cast<int>(size), static_cast<int>(uncompressed_size));
      if (n < 0 || static_cast<std::size_t>(n) != uncompressed_size) corrupt(codec, "bad data");
      return;
    }
    case format::Codec::kBrotli: {
      // n goes in as the buffer's capacity and comes back as the number of bytes written.
      std::size_t n = uncompressed_size;
      if (BrotliDecoderDecompress(size, data, &n, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
          n != uncompressed_size) {
        corrupt(codec, "bad data");
      }
      return;
    }
    case format::Codec::kLz4:
      throw std::runtime_error(
          "the deprecated LZ4 codec is not supported (files written with LZ4_RAW are)");
    case format::Codec::kLzo:
      throw std::runtime_error("the LZO codec is not supported");
  }
  // Reached only for a value that matches none of the enum's cases.
  throw std::runtime_error("unknown compression codec " + std::to_string(static_cast<int>(codec)));
}

void compress(format::Codec codec, int zstd_level, const char* data, std::size_t size,
              std::string& out) {
  // Existing content is kept; compressed bytes go after `start`.
  const std::size_t start = out.size();
  switch (codec) {
    case format::Codec::kUncompressed:
      out.append(data, size);
      return;
    case format::Codec::kSnappy: {
      // The string is grown to the library's worst-case bound, and after compressing it is cut to
      // the bytes actually written.
      out.resize(start + snappy::MaxCompressedLength(size));
      std::size_t n = 0;
      snappy::RawCompress(data, size, out.data() + start, &n);
      out.resize(start + n);
      return;
    }
    case format::Codec::kZstd: {
      out.resize(start + ZSTD_compressBound(size));
      const std::size_t n =
          ZSTD_compress(out.data() + start, out.size() - start, data, size, zstd_level);
      if (ZSTD_isError(n)) throw std::runtime_error(std::string("ZSTD: ") + ZSTD_getErrorName(n));
      out.resize(start + n);
      return;
    }
    // Only uncompressed, SNAPPY and ZSTD can be written; any other codec breaks the caller's
    // precondition.
    default:
      throw std::logic_error("compression codec not supported for writing");
  }
}

}  // namespace vesmer::parquet
