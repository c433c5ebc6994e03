#include "updater/url_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
  curl_easy_setopt(handle.get(), CURLOPT_REDIR_PROTOCOLS_STR,
                   allowInsecure ? "https,http" : "https");
  curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  // Always ask the server, never a cache in between.
  static curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers);
  return handle;
}

// Where a body goes, and how much of it may come. A body is only taken from a 2xx
// answer (or one that is not HTTP); for any other status the transfer stops at once.
struct Sink {
  CURL* handle = nullptr;
  uint64_t max_bytes = 0;
  std::string* memory = nullptr;  // one of memory and fd
  int fd = -1;
  uint64_t received = 0;
  bool started = false;
  bool not_success = false;  // stopped: the status is outside 2xx
  bool too_large = false;    // stopped: the body is longer than max_bytes
};

bool IsHttp(CURL* handle) {
  char* scheme = nullptr;
  curl_easy_getinfo(handle, CURLINFO_SCHEME, &scheme);
  return scheme && (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0);
}

// Checks the answer before its first byte is kept: its status, and a length it
// announces beyond the limit.
bool AcceptAnswer(Sink& sink) {
  if (IsHttp(sink.handle)) {
    long status = 0;
    curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      sink.not_success = true;
      return false;
    }
  }
  curl_off_t length = -1;
  curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length > 0 && static_cast<uint64_t>(length) > sink.max_bytes) {
    sink.too_large = true;
    return false;
  }
  return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t wrote = ::write(fd, data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// curl's write callback; returning less than it got makes curl stop with a write error.
size_t Receive(char* data, size_t size, size_t count, void* out) {
  Sink& sink = *static_cast<Sink*>(out);
  size_t total = size * count;
  if (!sink.started) {
    sink.started = true;
    if (!AcceptAnswer(sink)) return 0;
  }
  if (total > sink.max_bytes - sink.received) {
    sink.too_large = true;
    return 0;
  }
  sink.received += total;
  if (sink.memory) {
    sink.memory->append(data, total);
    return total;
  }
  return WriteAll(sink.fd, data, total) ? total : 0;
}

UrlAnswer Perform(CURL* handle, const std::string& url, Sink& sink) {
  sink.handle = handle;
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(handle);
  if (sink.too_large) {
    throw TooLarge(url + ": the answer is longer than " + std::to_string(sink.max_bytes) +
                   " bytes");
  }
  if (code != CURLE_OK && !sink.not_success) {
    throw NetworkError(url + ": " + (error[0] ? error : curl_easy_strerror(code)));
  }
  UrlAnswer answer;
  if (IsHttp(handle)) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    answer.status = status;
  }
  return answer;
}

}  // namespace

UrlAnswer loadToMemory(const std::string& url, double timeout, bool allowInsecure,
                       uint64_t maxBytes) {
  auto handle = NewHandle(url, allowInsecure);
  std::string body;
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout * 1000));
  Sink sink;
  sink.max_bytes = maxBytes;
  sink.memory = &body;
  UrlAnswer answer = Perform(handle.get(), url, sink);
  answer.body = std::move(body);
  return answer;
}

UrlAnswer loadToFile(const std::string& url, bool allowInsecure, const FileLoadLimits& limits,
                     const std::filesystem::path& file) {
  auto handle = NewHandle(url, allowInsecure);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(), "cannot create " + file.string());
  curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>(limits.idleTimeout)));
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline * 1000));
  Sink sink;
  sink.max_bytes = limits.maxBytes;
  sink.fd = fd;
  UrlAnswer answer;
  try {
    answer = Perform(handle.get(), url, sink);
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
