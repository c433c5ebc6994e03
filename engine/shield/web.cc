/*
 * Examines URLs by plain string search, without decoding or changing case. The host comes back as
 * a view into the caller's URL, so it lasts only as long as those bytes.
 */
#include "engine/shield/web.h"

namespace nc {

bool ShieldWeb(std::string_view url) {
  for (std::string_view prefix : {"https://", "http://", "wss://", "ws://"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

std::string_view ShieldHost(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  size_t authority_start = scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  std::string_view authority = url.substr(authority_start, authority_end - authority_start);

  // The authority is already cut at the path, query or fragment, so an '@' further on cannot be
  // taken for the end of the user information.
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    return close == std::string_view::npos ? std::string_view() : host.substr(0, close + 1);
  }
  return host.substr(0, host.find(':'));
}

}  // namespace nc
