// Owners of libssh's handles and the translation of its errors, shared by the SFTP client's
// source files; the only header that brings libssh into the library.
//
// Each owner is move-only and frees its handle exactly once. The translate functions are called
// right after the libssh call that failed, while its error is still the session's latest.
#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/descriptors.hpp"

namespace vesmer::utils::sftp::internal {

struct SshSessionDeleter {
  void operator()(ssh_session s) const noexcept;  // disconnects, then frees
};
struct SftpSessionDeleter {
  void operator()(sftp_session s) const noexcept { sftp_free(s); }
};
struct SftpFileDeleter {
  void operator()(sftp_file f) const noexcept { sftp_close(f); }
};
struct SftpDirDeleter {
  void operator()(sftp_dir d) const noexcept { sftp_closedir(d); }
};
struct SftpAttributesDeleter {
  void operator()(sftp_attributes a) const noexcept { sftp_attributes_free(a); }
};

using SshSession = std::unique_ptr<ssh_session_struct, SshSessionDeleter>;
using SftpSession = std::unique_ptr<sftp_session_struct, SftpSessionDeleter>;
using SftpFile = std::unique_ptr<sftp_file_struct, SftpFileDeleter>;
using SftpDir = std::unique_ptr<sftp_dir_struct, SftpDirDeleter>;
using SftpAttributes = std::unique_ptr<sftp_attributes_struct, SftpAttributesDeleter>;

// Connects `session`, whose host and port are set, over a socket of ours kept in `socket` (lent
// to libssh, which may close it): the TCP connect, the server's banner and the key exchange
// together end by `deadline`. Throws std::runtime_error on failure.
void connect_session(ssh_session session, int port, std::chrono::steady_clock::time_point deadline,
                     util::LentSocket& socket);

// False once the crypto library libssh encrypts with has been ended (by its exit handler, or a
// program's OPENSSL_cleanup): freeing a connected session would then use freed locks.
bool crypto_usable() noexcept;

// Throws std::runtime_error with libssh's latest error of `session`, after `what`.
[[noreturn]] void throw_ssh_error(ssh_session session, std::string_view what);

// Throws the error of the SFTP request on `path` that just failed: TransportError when the
// connection under the session is gone, FileNotFoundError when the server reports a missing
// file or path, std::runtime_error otherwise, each with the server's (or libssh's) message and
// the path.
[[noreturn]] void throw_sftp_error(sftp_session sftp, std::string_view path);

// Throws TransportError (libssh's message and `path`) when the connection under `sftp` is gone;
// for a request that failed and whose failure has a meaning of its own (a stat that tells a
// missing path).
void throw_if_lost(sftp_session sftp, std::string_view path);

// The names in `path` without "." and "..", in the server's order. Throws as throw_sftp_error.
std::vector<std::string> list_names(sftp_session sftp, const std::string& path);

}  // namespace vesmer::utils::sftp::internal
