// URL loading on libcurl: one GET at a time, on the calling thread. Plain https;
// plain http and local files only when the caller allows them (test runs). Up to ten
// redirects are followed to https (or http, in test runs), each on a new connection and
// without reading the redirect's body. Every load is bounded in time and size, over all
// of its redirects together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace NuvUpdate {

// A request that got no answer: no connection, a time-out, a TLS failure, a refused
// scheme. The updater reports it as "network".
class NetworkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A successful answer whose body is longer than the caller allows (by its announced
// length, or by what arrived). Nothing past the limit was kept.
class TooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UrlAnswer {
  std::optional<long> status;  // the HTTP status; none for an answer that is not HTTP
  std::string body;            // loadToMemory only
};

// Loads the URL into memory; gives up after `timeout` seconds in all, and throws
// TooLarge once a 2xx body exceeds `maxBytes`. The body of any other status is not
// read.
UrlAnswer loadToMemory(const std::string& url, double timeout, bool allowInsecure,
                       uint64_t maxBytes);

// How long and how far a download to a file may go.
struct FileLoadLimits {
  double idleTimeout;  // seconds without any data
  double deadline;     // seconds in all
  uint64_t maxBytes;   // a longer 2xx body throws TooLarge
};
// Loads the URL into `file` (created, mode 0600, must not exist). The body of a status
// outside 2xx is not written. The file is removed when the request fails.
UrlAnswer loadToFile(const std::string& url, bool allowInsecure, const FileLoadLimits& limits,
                     const std::filesystem::path& file);

}  // namespace NuvUpdate
