// Whole-file downloads into memory with pipelined reads, for the SFTP client and its benchmark.
//
// A synchronous read costs one round trip per block; keeping many read requests in flight lets
// the server stream the file (tens of MB/s become hundreds on loopback). Runs on the caller's
// thread on a session that nothing else uses meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/sftp_handles.hpp"

namespace vesmer::utils::sftp::internal {

struct DownloadOptions {
  // Bytes asked for by one read request. OpenSSH's server answers up to 255 KiB per request;
  // shorter answers are asked again for the rest.
  std::uint32_t block_size = 128 * 1024;
  // Read requests kept in flight. On loopback 8 to 32 requests of 128 KiB measured alike (about
  // 600 MB/s, bound by the client's decryption); more in flight covers a longer round trip.
  std::size_t in_flight = 16;
};

// The whole content of the remote file `path`. Throws as throw_sftp_error on a failed open or
// read; no partial content is returned.
std::string download(sftp_session sftp, const std::string& path,
                     const DownloadOptions& options = {});

}  // namespace vesmer::utils::sftp::internal
