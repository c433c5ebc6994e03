// URL loading on libcurl: one GET at a time, on the calling thread. Plain https;
// plain http and local files only when the caller allows them (test runs). Redirects
// are followed within the same schemes.
#pragma once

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

struct UrlAnswer {
  std::optional<long> status;  // the HTTP status; none for an answer that is not HTTP
  std::string body;            // loadToMemory only
};

// Loads the URL into memory; gives up after `timeout` seconds in all.
UrlAnswer loadToMemory(const std::string& url, double timeout, bool allowInsecure);
// Loads the URL into `file` (created, mode 0600, must not exist); gives up when no
// data arrives for `idleTimeout` seconds. The file is removed when the request fails.
UrlAnswer loadToFile(const std::string& url, double idleTimeout, bool allowInsecure,
                     const std::filesystem::path& file);

}  // namespace NuvUpdate
