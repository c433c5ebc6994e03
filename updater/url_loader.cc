#include "updater/url_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include <curl/curl.h>

namespace NuvUpdate {
namespace {

struct CurlFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// A handle for one request, redirects not followed: the loader follows them itself on
// a fresh handle, so that a redirect's body is never read (curl would read it whole to
// keep the connection, past every bound of the caller). `hop` counts the redirects
// that led here; after the first, local files are never allowed.
std::unique_ptr<CURL, CurlFree> NewHandle(const std::string& url, bool allowInsecure, int hop) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) throw NetworkError("cannot start a request");
  const char* protocols = !allowInsecure ? "https" : hop == 0 ? "https,http,file" : "https,http";
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 0L);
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
  std::string location;      // the Location header of the latest answer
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

// curl's header callback: keeps the Location of the latest answer, since curl only
// works out where a redirect leads once the transfer has ended without error.
size_t ReceiveHeader(char* data, size_t size, size_t count, void* out) {
  Sink& sink = *static_cast<Sink*>(out);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) sink.location.clear();
  constexpr std::string_view kLocation = "location:";
  if (line.size() > kLocation.size() &&
      strncasecmp(line.data(), kLocation.data(), kLocation.size()) == 0) {
    std::string_view value = line.substr(kLocation.size());
    size_t first = value.find_first_not_of(" \t");
    size_t last = value.find_last_not_of(" \t\r\n");
    sink.location = first == std::string_view::npos ? "" : value.substr(first, last - first + 1);
  }
  return size * count;
}

UrlAnswer Perform(CURL* handle, const std::string& url, Sink& sink) {
  sink.handle = handle;
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, ReceiveHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &sink);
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

// Where a redirect from `url` leads (its Location, resolved against `url`), or "" when
// the answer is not one.
std::string RedirectTarget(const std::string& url, const UrlAnswer& answer, const Sink& sink) {
  if (!answer.status || sink.location.empty()) return "";
  long status = *answer.status;
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return "";
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> target(curl_url(), curl_url_cleanup);
  char* resolved = nullptr;
  if (!target || curl_url_set(target.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_set(target.get(), CURLUPART_URL, sink.location.c_str(), 0) != CURLUE_OK ||
      curl_url_get(target.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) {
    return "";
  }
  std::string next = resolved;
  curl_free(resolved);
  return next;
}

constexpr int kMaxRedirects = 10;

// Loads `url`, following up to kMaxRedirects redirects, each on a new connection. The
// time limit holds for all hops together; `configure` sets a hop's other limits.
UrlAnswer Load(const std::string& url, bool allowInsecure, double timeout, Sink& sink,
               const std::function<void(CURL*)>& configure) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(timeout));
  std::string current = url;
  for (int hop = 0;; ++hop) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) throw NetworkError(url + ": timed out after redirects");
    auto handle = NewHandle(current, allowInsecure, hop);
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    if (configure) configure(handle.get());
    sink.started = sink.not_success = false;
    sink.location.clear();
    UrlAnswer answer = Perform(handle.get(), current, sink);
    std::string next = RedirectTarget(current, answer, sink);
    if (next.empty()) return answer;
    if (hop == kMaxRedirects) throw NetworkError(url + ": more than 10 redirects");
    current = next;
  }
}

}  // namespace

UrlAnswer loadToMemory(const std::string& url, double timeout, bool allowInsecure,
                       uint64_t maxBytes) {
  std::string body;
  Sink sink;
  sink.max_bytes = maxBytes;
  sink.memory = &body;
  UrlAnswer answer = Load(url, allowInsecure, timeout, sink, {});
  answer.body = std::move(body);
  return answer;
}

UrlAnswer loadToFile(const std::string& url, bool allowInsecure, const FileLoadLimits& limits,
                     const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(), "cannot create " + file.string());
  Sink sink;
  sink.max_bytes = limits.maxBytes;
  sink.fd = fd;
  auto idle = [&](CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(limits.idleTimeout)));
  };
  UrlAnswer answer;
  try {
    answer = Load(url, allowInsecure, limits.deadline, sink, idle);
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
