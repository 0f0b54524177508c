// `SFTPClient`: one SFTP session over SSH, configured by an `SftpSetting` whose record it keeps
// (changes to it are seen at the next login). Nothing is opened until `connect`; `close` (also run
// by the destructor) releases the session and the connection. One thread at a time; no locks.
//
// Fork: a forked child's copy of a connected client, when closed or destroyed, sends nothing and
// closes only the child's descriptor, so the parent's session goes on. The child must not use
// the inherited session (its requests would mix with the parent's on one connection); `close`
// and then `connect` give it one of its own. The connection's socket is close-on-exec.
//
// At exit: a connected client in static storage may be destroyed after the crypto library's own
// exit handler has ended it; it then sends nothing and only closes its socket.
//
// SSH choices: password login, 3 tries 3 s apart; one bound of 60 s per try for the TCP connect
// (to every address the host resolves to), the server's banner and the key exchange together;
// the host is read as libssh reads it ("[::1]", "user@host"); the server's host key must be listed for "[host]:port" (or "host" on port
// 22) in the known-hosts files, an unknown or changed key is refused and never added; ssh_config
// files are not read; AES-GCM is preferred among libssh's default ciphers and Nagle's algorithm
// is off. Downloads keep many read requests in flight and land in memory only.
//
// Example:
//   SFTPClient client(setting);
//   { SFTPScope scope(client);          // connect; close at the end of the block
//     client.ensure_dir("20240105/run-1");
//     Table t = client.read_df("20240105/run-1", "*.parquet"); }
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "vesmer/setting.hpp"
#include "vesmer/table/table.hpp"

struct ssh_session_struct;  // libssh's handles, kept out of this header
struct sftp_session_struct;

namespace vesmer::utils::sftp {

// Default permission bits of directories the client creates: rwxrwxr-x.
inline constexpr int kDefaultDirMode = 0775;

// The connection under the session is gone (the server restarted, the link dropped): thrown by
// the operations of a connected client with libssh's message (e.g. "Socket error:
// disconnected"). The client has then released the dead session and is no longer connected, so
// `connect` opens a new one.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SFTPClientOptions {
  // The user's known-hosts file; empty means ~/.ssh/known_hosts.
  std::string known_hosts;
  // The system-wide known-hosts file, consulted after the user's.
  std::string global_known_hosts = "/etc/ssh/ssh_known_hosts";
  // Waits between login attempts; empty means std::this_thread::sleep_for.
  std::function<void(std::chrono::milliseconds)> sleep;
};

class SFTPClient {
 public:
  // Keeps `setting` (not a copy; null throws std::invalid_argument) and `chmod`, the bits given to
  // `home_path` when `connect` has to create it. Opens nothing.
  explicit SFTPClient(std::shared_ptr<SftpSetting> setting, int chmod = kDefaultDirMode,
                      SFTPClientOptions options = {});
  ~SFTPClient();
  SFTPClient(const SFTPClient&) = delete;
  SFTPClient& operator=(const SFTPClient&) = delete;
  SFTPClient(SFTPClient&&) noexcept;
  SFTPClient& operator=(SFTPClient&&) noexcept;

  // Opens the session unless connected (then it returns at once, sending nothing): logs in (up to
  // 3 attempts; after a failed first or second one the error and "Try n/3" are logged at ERROR
  // and the client waits 3 s; the third failure is thrown), opens SFTP, creates `home_path` as
  // `ensure_dir` does with the client's `chmod` and makes it the working directory for relative
  // paths. Login errors are std::runtime_error with libssh's message; a failure after the login
  // is thrown unretried and leaves the handles for `close` to release. A port outside 1..65535
  // throws std::invalid_argument before any attempt.
  SFTPClient& connect();

  // Closes the SFTP session, then the SSH connection, and marks the client not connected. Any
  // number of calls; never throws.
  void close() noexcept;

  // The operations below need a connected client (else AssertionError with an empty message).
  // When the connection fails under one of them it throws TransportError and closes the client.
  //
  // Makes sure `dir_path` exists: true when it already did (file or directory), false when it was
  // created. Missing ancestors are created first with rwxrwxr-x, the directory itself with
  // `chmod`; trailing "/" are ignored and "/" is always there. A directory that cannot be made
  // throws the server's error (FileNotFoundError or std::runtime_error); levels made before stay.
  bool ensure_dir(const std::string& dir_path, int chmod = kDefaultDirMode);

  // Deletes the tree at `path`, deepest entries first. A path the server will not list is left
  // alone silently (a lost connection still throws TransportError); a directory that cannot be
  // removed at the end throws the server's error.
  void rmdir_recursive(const std::string& path);

  // The rows of every file of `remote_dir` whose name ends with ".parquet" and matches the
  // wildcard `pattern` (*, ?, [set], [!set] only; "[^set]" is no negation; ASCII letters in any
  // case), stacked in listing order. Each file is downloaded into memory and read whole; a file
  // is decoded on a worker thread while the next one downloads (the session stays on the
  // caller's thread). Logs "Downloaded, elapsed <s> seconds" at TRACE. No match: a table without
  // columns. Errors of the listing, a download, a file's Parquet or of stacking files with
  // different columns or types are thrown, the first in listing order; no partial table.
  Table read_df(const std::string& remote_dir, const std::string& pattern);

  const std::shared_ptr<SftpSetting>& setting() const noexcept { return setting_; }
  int chmod() const noexcept { return chmod_; }
  // The connection and the SFTP session of the latest `connect`, null when closed. Applications
  // may issue other SFTP requests on the session; it stays owned by the client.
  ssh_session_struct* ssh() const noexcept;
  sftp_session_struct* sftp() const noexcept;
  bool connected() const noexcept { return connected_; }
  // The working directory relative paths resolve against (the server's form of `home_path`);
  // empty until `connect` completes.
  const std::string& cwd() const noexcept { return cwd_; }

 private:
  struct Handles;

  // The open session; AssertionError (empty message) when there is none.
  sftp_session_struct* get_sftp() const;
  // ensure_dir and rmdir_recursive without closing the client on a TransportError.
  bool make_dirs(const std::string& dir_path, int chmod);
  void remove_tree(const std::string& path);
  Table read_tables(const std::string& remote_dir, const std::string& pattern);
  void login_once();
  // `path` as the server should see it: relative paths joined to the working directory.
  std::string adjust(const std::string& path) const;

  std::shared_ptr<SftpSetting> setting_;
  int chmod_;
  SFTPClientOptions options_;
  std::unique_ptr<Handles> handles_;
  std::string cwd_;
  bool connected_ = false;
};

// Scoped use: connects on construction and closes at the end of the scope, also when it ends with
// an error (which goes on to the caller).
class SFTPScope {
 public:
  explicit SFTPScope(SFTPClient& client) : client_(client.connect()) {}
  ~SFTPScope() { client_.close(); }
  SFTPScope(const SFTPScope&) = delete;
  SFTPScope& operator=(const SFTPScope&) = delete;

  SFTPClient& client() const noexcept { return client_; }

 private:
  SFTPClient& client_;
};

}  // namespace vesmer::utils::sftp
