#include "updater/url_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include <curl/curl.h>

namespace NuvUpdate {
namespace {

struct CurlFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

std::unique_ptr<CURL, CurlFree> NewHandle(const std::string& url, bool allowInsecure) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) throw NetworkError("cannot start a request");
  const char* protocols = allowInsecure ? "https,http,file" : "https";
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(handle.get(), CURLOPT_REDIR_PROTOCOLS_STR, allowInsecure ? "https,http" : "https");
  curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  // Always ask the server, never a cache in between.
  static curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers);
  return handle;
}

UrlAnswer Perform(CURL* handle, const std::string& url) {
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    throw NetworkError(url + ": " + (error[0] ? error : curl_easy_strerror(code)));
  }
  UrlAnswer answer;
  char* scheme = nullptr;
  curl_easy_getinfo(handle, CURLINFO_SCHEME, &scheme);
  if (scheme && (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0)) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    answer.status = status;
  }
  return answer;
}

size_t AppendToString(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* out) {
  int fd = *static_cast<int*>(out);
  size_t total = size * count, done = 0;
  while (done < total) {
    ssize_t wrote = ::write(fd, data + done, total - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return 0;  // makes curl fail with a write error
    done += static_cast<size_t>(wrote);
  }
  return total;
}

}  // namespace

UrlAnswer loadToMemory(const std::string& url, double timeout, bool allowInsecure) {
  auto handle = NewHandle(url, allowInsecure);
  std::string body;
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout * 1000));
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, AppendToString);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
  UrlAnswer answer = Perform(handle.get(), url);
  answer.body = std::move(body);
  return answer;
}

UrlAnswer loadToFile(const std::string& url, double idleTimeout, bool allowInsecure,
                     const std::filesystem::path& file) {
  auto handle = NewHandle(url, allowInsecure);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + file.string());
  curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(idleTimeout));
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &fd);
  UrlAnswer answer;
  try {
    answer = Perform(handle.get(), url);
  } catch (...) {
    ::close(fd);
    ::unlink(file.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(file.c_str());
    throw std::system_error(error, std::generic_category(), "cannot write " + file.string());
  }
  return answer;
}

}  // namespace NuvUpdate
