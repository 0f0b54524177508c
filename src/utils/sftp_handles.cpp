#include "utils/sftp_handles.hpp"

#include <openssl/crypto.h>

#include <stdexcept>

#include "vesmer/errors.hpp"
#include "vesmer/utils/sftp.hpp"

namespace vesmer::utils::sftp::internal {

void SshSessionDeleter::operator()(ssh_session s) const noexcept {
  if (ssh_is_connected(s) != 0) ssh_disconnect(s);
  ssh_free(s);
}

bool crypto_usable() noexcept {
  // After OPENSSL_cleanup the library cannot be initialised again, and says so.
  return OPENSSL_init_crypto(0, nullptr) == 1;
}

void throw_ssh_error(ssh_session session, std::string_view what) {
  std::string message(what);
  const char* detail = session != nullptr ? ssh_get_error(session) : nullptr;
  if (detail != nullptr && *detail != '\0') {
    message += ": ";
    message += detail;
  }
  throw std::runtime_error(message);
}

namespace {

// A fatal error of the SSH session (its socket closed or failed, the channel gone) ends every
// request after it; the server's own answers are never fatal.
bool lost(sftp_session sftp, int code) {
  return ssh_get_error_code(sftp->session) == SSH_FATAL || ssh_is_connected(sftp->session) == 0 ||
         code == SSH_FX_NO_CONNECTION || code == SSH_FX_CONNECTION_LOST;
}

std::string error_text(sftp_session sftp, int code, std::string_view path) {
  // libssh keeps the server's status text as the session's error ("SFTP server: No such file").
  std::string message = ssh_get_error(sftp->session);
  if (message.empty()) message = "SFTP error " + std::to_string(code);
  message += ": ";
  message += path;
  return message;
}

}  // namespace

void throw_if_lost(sftp_session sftp, std::string_view path) {
  const int code = sftp_get_error(sftp);
  if (lost(sftp, code)) throw TransportError(error_text(sftp, code, path));
}

void throw_sftp_error(sftp_session sftp, std::string_view path) {
  const int code = sftp_get_error(sftp);
  const std::string message = error_text(sftp, code, path);
  if (lost(sftp, code)) throw TransportError(message);
  if (code == SSH_FX_NO_SUCH_FILE || code == SSH_FX_NO_SUCH_PATH) {
    throw FileNotFoundError(message);
  }
  throw std::runtime_error(message);
}

std::vector<std::string> list_names(sftp_session sftp, const std::string& path) {
  const SftpDir dir(sftp_opendir(sftp, path.c_str()));
  if (!dir) throw_sftp_error(sftp, path);
  std::vector<std::string> names;
  while (true) {
    const SftpAttributes entry(sftp_readdir(sftp, dir.get()));
    if (!entry) break;
    const std::string_view name = entry->name != nullptr ? entry->name : "";
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // A listing that stops before the end of the directory is an error, not a short list.
  if (sftp_dir_eof(dir.get()) == 0) throw_sftp_error(sftp, path);
  return names;
}

}  // namespace vesmer::utils::sftp::internal
