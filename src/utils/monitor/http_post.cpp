#include "utils/monitor/http_post.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace vesmer::utils::monitor::internal {

namespace {

struct EasyCleanup {
  void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    headers[name] = std::string(value);
  }
  return size * count;
}

void check(CURLcode code, const char* errors, const std::string& what) {
  if (code == CURLE_OK) return;
  const std::string reason =
      errors != nullptr && *errors != '\0' ? errors : curl_easy_strerror(code);
  throw std::runtime_error(what + " failed: " + reason);
}

}  // namespace

HttpReply http_post(const std::string& url, const std::string& body,
                    const std::vector<std::string>& headers, const std::string& what) {
  global_init();
  std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
  if (!curl) throw std::runtime_error(what + " failed: cannot create an HTTP client");
  std::unique_ptr<curl_slist, ListCleanup> list;
  for (const auto& h : headers) {
    curl_slist* grown = curl_slist_append(list.get(), h.c_str());
    if (grown == nullptr) throw std::runtime_error(what + " failed: out of memory");
    list.release();
    list.reset(grown);
  }

  HttpReply reply;
  char errors[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  check(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors), errors, what);
  check(curl_easy_setopt(c, CURLOPT_URL, url.c_str()), errors, what);
  check(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"), errors, what);
  check(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L), errors, what);
  check(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L), errors, what);
  check(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L), errors, what);
  check(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L), errors, what);
  check(curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L), errors, what);
  check(curl_easy_setopt(c, CURLOPT_POST, 1L), errors, what);
  check(curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data()), errors, what);
  check(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())),
        errors, what);
  check(curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get()), errors, what);
  check(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body), errors, what);
  check(curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body), errors, what);
  check(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header), errors, what);
  check(curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply.headers), errors, what);
  check(curl_easy_perform(c), errors, what);
  check(curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status), errors, what);
  return reply;
}

}  // namespace vesmer::utils::monitor::internal
