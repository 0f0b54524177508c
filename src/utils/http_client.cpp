#include "utils/http_client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace vesmer::utils::http_internal {
namespace {

struct EasyCleanup {
  void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// libcurl's global state, set up once for every caller of the process.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl opens its connections without close-on-exec; this makes them with the flag, so that a
// program another thread starts meanwhile does not inherit the connection.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& headers = *static_cast<std::map<std::string, std::string>*>(user);
  const std::string_view line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    headers[name] = std::string(value);
  }
  return size * count;
}

FailureKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::kTimeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return FailureKind::kConnection;
    default:
      return FailureKind::kOther;
  }
}

// Throws the failure of `code`, in the error buffer's words when libcurl left any there.
void check(CURLcode code, const char* errors) {
  if (code == CURLE_OK) return;
  throw TransportError(kind_of(code),
                       *errors != '\0' ? std::string(errors) : curl_easy_strerror(code));
}

}  // namespace

Reply send(const Request& request) {
  global_init();
  std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
  if (!curl) throw TransportError(FailureKind::kSetup, "cannot create an HTTP client");
  std::unique_ptr<curl_slist, ListCleanup> list;
  for (const auto& h : request.headers) {
    curl_slist* grown = curl_slist_append(list.get(), h.c_str());
    if (grown == nullptr) throw TransportError(FailureKind::kSetup, "out of memory");
    list.release();  // `grown` is the same list, one entry longer
    list.reset(grown);
  }

  Reply reply;
  char errors[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  check(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors), errors);
  check(curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()), errors);
  check(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"), errors);
  check(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L), errors);
  check(curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &open_socket), errors);
  check(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L), errors);
  check(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L), errors);
  check(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L), errors);
  check(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())),
        errors);
  if (request.connect_timeout) {
    check(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(request.connect_timeout->count())),
          errors);
  }
  // The body is handed over with its length, so the Content-Length libcurl writes is always
  // that of the bytes it sends. An empty body still needs a non-null pointer, or libcurl would
  // read the body from stdin.
  check(curl_easy_setopt(c, CURLOPT_POST, 1L), errors);
  check(curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data()),
        errors);
  check(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size())),
        errors);
  if (request.method != "POST") {
    check(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str()), errors);
  }
  check(curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get()), errors);
  if (request.basic_auth) {
    check(curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)), errors);
    check(curl_easy_setopt(c, CURLOPT_USERNAME, request.basic_auth->user.c_str()), errors);
    check(curl_easy_setopt(c, CURLOPT_PASSWORD, request.basic_auth->password.c_str()), errors);
  }
  check(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body), errors);
  check(curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body), errors);
  check(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header), errors);
  check(curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply.headers), errors);
  check(curl_easy_perform(c), errors);
  check(curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status), errors);
  return reply;
}

}  // namespace vesmer::utils::http_internal
