// SFTPClient: login with retries, the session's lifecycle, and the directory operations.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "util/descriptors.hpp"
#include "util/keep_until_exit.hpp"
#include "utils/sftp_handles.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/utils/logger.hpp"
#include "vesmer/utils/sftp.hpp"

namespace vesmer::utils::sftp {
namespace {

using logger::logger;

constexpr int kLoginAttempts = 3;
constexpr std::chrono::seconds kLoginPause{3};
// Bounds the TCP connect, the wait for the server's banner and the key exchange together, once
// per login attempt; afterwards, the wait for each reply.
constexpr std::chrono::seconds kConnectTimeout{60};
// libssh's default ciphers, AES-GCM first: with the processor's AES instructions it moves data
// several times faster than ChaCha20-Poly1305, libssh's first choice otherwise.
constexpr const char* kCiphers =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
    "aes256-ctr,aes192-ctr,aes128-ctr";

void set_option(ssh_session session, ssh_options_e option, const void* value,
                std::string_view name) {
  if (ssh_options_set(session, option, value) != SSH_OK) {
    internal::throw_ssh_error(session, "Cannot set the SSH option " + std::string(name));
  }
}

// "[host]:port" as known-hosts files and libssh's messages name a server. `host` is libssh's
// reading of the setting, the host its known-hosts check looks up, never the setting's own text:
// "[::1]" or "user@host" there would give "[[::1]]:port" or "[user@host]:port", which no line of
// the file matches. (On port 22 libssh looks up the bare host and takes a "[host]:22" line too.)
std::string server_name(std::string_view host, int port) {
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

// The setting's port, refused when no TCP port has that number (libssh would silently keep only
// its low 16 bits and reach another port).
unsigned int checked_port(const SftpSetting& s) {
  if (s.port < 1 || s.port > 65535) {
    throw std::invalid_argument("SFTP port " + std::to_string(s.port) +
                                " is out of range: it must be from 1 to 65535");
  }
  return static_cast<unsigned int>(s.port);
}

// libssh's reading of the host option: "[::1]" as "::1", "user@host" as "host".
std::string host_of(ssh_session session) {
  char* host = nullptr;
  if (ssh_options_get(session, SSH_OPTIONS_HOST, &host) != SSH_OK || host == nullptr) {
    internal::throw_ssh_error(session, "Cannot read the SSH option host");
  }
  std::string out(host);
  ssh_string_free_char(host);
  return out;
}

// The wait for each reply from the server; at least 1 ms, since libssh takes 0 for none.
void set_timeout(ssh_session session, std::chrono::microseconds timeout) {
  const auto micros = std::max<std::int64_t>(timeout.count(), 1000);
  const long seconds = static_cast<long>(micros / 1'000'000);
  const long rest = static_cast<long>(micros % 1'000'000);
  set_option(session, SSH_OPTIONS_TIMEOUT, &seconds, "timeout");
  set_option(session, SSH_OPTIONS_TIMEOUT_USEC, &rest, "timeout");
}

// Refuses the server, named `server`, whose key is not the one the known-hosts files hold for it.
void verify_host_key(ssh_session session, const std::string& server) {
  switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
      return;
    case SSH_KNOWN_HOSTS_CHANGED:
      throw std::runtime_error("Host key for server " + server +
                               " does not match the known one: refused");
    case SSH_KNOWN_HOSTS_OTHER:
      throw std::runtime_error("Host key for server " + server +
                               " is of another type than the known one: refused");
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      throw std::runtime_error("Host key for server " + server + " is not known: refused");
    case SSH_KNOWN_HOSTS_ERROR:
      break;
  }
  internal::throw_ssh_error(session, "Cannot check the host key of " + server);
}

// The parent directory of `path`, or nullopt for a single relative name, whose parent is the
// server's starting directory and so exists. Ending there (and at "/") bounds the recursion of
// ensure_dir by the number of path components.
std::optional<std::string> parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string parent = path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  if (parent.empty()) return std::string("/");
  return parent;
}

}  // namespace

namespace internal {

void connect_session(ssh_session session, int port, std::chrono::steady_clock::time_point deadline,
                     util::LentSocket& socket) {
  const auto left = [&] { return deadline - std::chrono::steady_clock::now(); };
  // The socket is opened here, close-on-exec from the start: libssh opens its own without the
  // flag, and a program the host starts meanwhile would keep the session open. Nagle's algorithm
  // is off on it: read requests are small packets sent while data flows in, which would wait for
  // the server's delayed acknowledgements and stall the pipeline. The host is the one libssh read
  // from the setting: an IPv6 literal without its brackets, and no "user@" before it.
  const std::string host = host_of(session);
  const std::string name = server_name(host, port);
  util::TcpConnection tcp = util::connect_tcp(
      host, port,
      std::max(std::chrono::ceil<std::chrono::milliseconds>(left()), std::chrono::milliseconds(1)));
  if (!tcp.fd) throw std::runtime_error("Cannot connect to " + name + ": " + tcp.error);
  socket = util::LentSocket(std::move(tcp.fd));
  const int fd = socket.get();
  set_option(session, SSH_OPTIONS_FD, &fd, "socket");
  // The banner and the key exchange get what the TCP connect left of the bound.
  set_timeout(session, std::chrono::duration_cast<std::chrono::microseconds>(left()));
  if (ssh_connect(session) != SSH_OK) throw_ssh_error(session, "Cannot connect to " + name);
}

}  // namespace internal

struct SFTPClient::Handles {
  // Declared in this order so that the session is freed before the connection under it, and the
  // socket under both after them.
  util::LentSocket socket;
  internal::SshSession ssh;
  internal::SftpSession sftp;
  // The process that opened `ssh`: a forked child holds a copy that must not speak on it.
  pid_t owner = 0;
};

SFTPClient::SFTPClient(std::shared_ptr<SftpSetting> setting, int chmod, SFTPClientOptions options)
    : setting_(std::move(setting)),
      chmod_(chmod),
      options_(std::move(options)),
      handles_(std::make_unique<Handles>()) {
  if (!setting_) throw std::invalid_argument("SFTPClient needs an SftpSetting");
  if (!options_.sleep) {
    options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  }
}

SFTPClient::~SFTPClient() { close(); }

SFTPClient::SFTPClient(SFTPClient&& other) noexcept
    : setting_(std::move(other.setting_)),
      chmod_(other.chmod_),
      options_(std::move(other.options_)),
      handles_(std::move(other.handles_)),
      cwd_(std::move(other.cwd_)),
      connected_(std::exchange(other.connected_, false)) {}

SFTPClient& SFTPClient::operator=(SFTPClient&& other) noexcept {
  if (this != &other) {
    close();
    setting_ = std::move(other.setting_);
    chmod_ = other.chmod_;
    options_ = std::move(other.options_);
    handles_ = std::move(other.handles_);
    cwd_ = std::move(other.cwd_);
    connected_ = std::exchange(other.connected_, false);
  }
  return *this;
}

ssh_session_struct* SFTPClient::ssh() const noexcept {
  return handles_ ? handles_->ssh.get() : nullptr;
}

sftp_session_struct* SFTPClient::sftp() const noexcept {
  return handles_ ? handles_->sftp.get() : nullptr;
}

sftp_session_struct* SFTPClient::get_sftp() const {
  if (sftp() == nullptr) throw AssertionError("");
  return sftp();
}

void SFTPClient::login_once() {
  const SftpSetting& s = *setting_;  // read at each attempt: the caller may change it meanwhile
  handles_->sftp.reset();
  handles_->ssh.reset(ssh_new());
  handles_->owner = ::getpid();
  ssh_session session = handles_->ssh.get();
  if (session == nullptr) throw std::runtime_error("Cannot create an SSH session");

  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  const unsigned int port = checked_port(s);
  const bool process_config = false;  // configuration is code: no ~/.ssh/config overrides
  set_option(session, SSH_OPTIONS_HOST, s.host.c_str(), "host");
  set_option(session, SSH_OPTIONS_PORT, &port, "port");
  set_option(session, SSH_OPTIONS_USER, s.username.c_str(), "user");
  set_option(session, SSH_OPTIONS_PROCESS_CONFIG, &process_config, "process config");
  set_option(session, SSH_OPTIONS_CIPHERS_C_S, kCiphers, "ciphers");
  set_option(session, SSH_OPTIONS_CIPHERS_S_C, kCiphers, "ciphers");
  set_option(session, SSH_OPTIONS_KNOWNHOSTS,
             options_.known_hosts.empty() ? nullptr : options_.known_hosts.c_str(), "known hosts");
  set_option(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS,
             options_.global_known_hosts.empty() ? nullptr : options_.global_known_hosts.c_str(),
             "global known hosts");

  internal::connect_session(session, static_cast<int>(port), deadline, handles_->socket);
  set_timeout(session, kConnectTimeout);
  const std::string server = server_name(host_of(session), static_cast<int>(port));
  verify_host_key(session, server);
  const int auth = ssh_userauth_password(session, nullptr, s.password.c_str());
  if (auth != SSH_AUTH_SUCCESS) {
    internal::throw_ssh_error(session,
                              "Authentication failed for user " + s.username + " at " + server);
  }
}

SFTPClient& SFTPClient::connect() {
  if (connected_) return *this;
  if (!handles_) handles_ = std::make_unique<Handles>();  // after a move-from
  checked_port(*setting_);  // a setting that cannot work is not worth three attempts
  for (int attempt = 1;; ++attempt) {
    try {
      login_once();
      break;
    } catch (const std::exception& e) {
      if (attempt >= kLoginAttempts) throw;
      logger.error(std::string_view(e.what()));
      logger.error("Try {}/{}", attempt, kLoginAttempts);
      options_.sleep(kLoginPause);
    }
  }

  ssh_session session = handles_->ssh.get();
  handles_->sftp.reset(sftp_new(session));
  if (!handles_->sftp) internal::throw_ssh_error(session, "Cannot open an SFTP session");
  if (sftp_init(handles_->sftp.get()) != SSH_OK) {
    internal::throw_ssh_error(session, "Cannot start the SFTP session");
  }

  const std::string& home = setting_->home_path;
  cwd_.clear();
  make_dirs(home, chmod_);

  // The working directory is kept on this side, as SFTP has none: relative paths are joined to
  // the server's canonical form of home_path.
  sftp_session sftp = handles_->sftp.get();
  const internal::SftpAttributes attrs(sftp_stat(sftp, home.c_str()));
  if (!attrs) internal::throw_sftp_error(sftp, home);
  if (attrs->type != SSH_FILEXFER_TYPE_DIRECTORY) {
    throw std::runtime_error("Not a directory: " + home);
  }
  char* canonical = sftp_canonicalize_path(sftp, home.c_str());
  if (canonical == nullptr) internal::throw_sftp_error(sftp, home);
  cwd_ = canonical;
  ssh_string_free_char(canonical);

  connected_ = true;
  return *this;
}

void SFTPClient::close() noexcept {
  if (handles_) {
    // Freeing the sessions sends the server an EOF and a disconnect, encrypted: a forked child's
    // copy must not speak on the parent's connection, and once the process's exit handlers have
    // ended the crypto library (a client in static storage) there is nothing to encrypt with.
    // Then the sessions are kept, untouched, until the process ends, and only this process's
    // descriptor is closed: the server sees the connection end.
    if (handles_->ssh && (handles_->owner != ::getpid() || !internal::crypto_usable())) {
      util::keep_until_exit(
          std::make_shared<std::pair<internal::SftpSession, internal::SshSession>>(
              std::move(handles_->sftp), std::move(handles_->ssh)));
    }
    handles_->sftp.reset();
    handles_->ssh.reset();
    handles_->socket.reset();
  }
  cwd_.clear();
  connected_ = false;
}

std::string SFTPClient::adjust(const std::string& path) const {
  if (cwd_.empty() || (!path.empty() && path.front() == '/')) return path;
  if (path.empty()) return cwd_;
  if (cwd_ == "/") return "/" + path;
  return cwd_ + "/" + path;
}

bool SFTPClient::ensure_dir(const std::string& dir_path, int chmod) {
  try {
    return make_dirs(dir_path, chmod);
  } catch (const TransportError&) {
    close();  // the session is dead: a later connect makes a new one
    throw;
  }
}

bool SFTPClient::make_dirs(const std::string& dir_path, int chmod) {
  sftp_session sftp = get_sftp();
  if (dir_path == "/") return true;
  std::string path = dir_path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return true;  // a run of "/" names the root too
  path = adjust(path);

  const internal::SftpAttributes attrs(sftp_stat(sftp, path.c_str()));
  if (attrs) return true;
  internal::throw_if_lost(sftp, path);  // else the path counts as missing

  if (const auto parent = parent_of(path)) make_dirs(*parent, kDefaultDirMode);
  if (sftp_mkdir(sftp, path.c_str(), static_cast<mode_t>(chmod)) != SSH_OK) {
    internal::throw_sftp_error(sftp, path);
  }
  // The server applies its umask to mkdir; the bits are set explicitly afterwards.
  if (sftp_chmod(sftp, path.c_str(), static_cast<mode_t>(chmod)) != SSH_OK) {
    internal::throw_sftp_error(sftp, path);
  }
  return false;
}

void SFTPClient::rmdir_recursive(const std::string& path) {
  try {
    remove_tree(path);
  } catch (const TransportError&) {
    close();
    throw;
  }
}

void SFTPClient::remove_tree(const std::string& path) {
  sftp_session sftp = get_sftp();
  const std::string target = adjust(path);
  std::vector<std::string> names;
  try {
    names = internal::list_names(sftp, target);
  } catch (const TransportError&) {
    throw;  // not a path without entries: the session is gone
  } catch (const std::exception&) {
    return;  // nothing to remove there
  }
  for (const std::string& name : names) {
    std::string entry = target;
    if (entry.empty() || entry.back() != '/') entry += '/';
    entry += name;
    if (sftp_unlink(sftp, entry.c_str()) != SSH_OK) remove_tree(entry);
  }
  if (sftp_rmdir(sftp, target.c_str()) != SSH_OK) internal::throw_sftp_error(sftp, target);
}

}  // namespace vesmer::utils::sftp
