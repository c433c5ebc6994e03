// The parts of a URL that capture checks before it fetches or opens anything: the
// scheme, whether it carries a user or password, its host and its decoded path.
#pragma once

#include <optional>
#include <string>

namespace nc {

struct UrlParts {
  std::string scheme;  // lower-case
  std::string host;
  std::string path;  // percent-decoded
  bool credentials = false;
};

// The parts of `url`, or none when it does not parse.
std::optional<UrlParts> ParseUrl(const std::string& url);

// True for a URL the page may fetch on the owner's behalf: http, https, data or blob (any
// case), the first two only when they parse.
bool IsWebUrl(const std::string& url);

}  // namespace nc
