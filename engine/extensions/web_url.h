// The parts of a web URL that the bridge's checks read, parsed by libcurl.
#pragma once

#include <optional>
#include <string>

namespace nc {

struct WebURL {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased
  std::string port;    // as written; empty when absent
  std::string path;    // percent-decoded, a trailing "/" dropped; "/" when empty
  std::string query;   // without "?"; empty when absent
  bool hasQuery = false;
  bool hasUserInfo = false;  // a user or a password, even an empty one
};

// Nothing when the text is not a URL with a scheme and a host.
std::optional<WebURL> ParseWebURL(const std::string& text);

}  // namespace nc
