/*
 * Decides whether one of an extension's granted patterns covers a URL. The URL is parsed once and
 * must be http or https before a pattern is looked at, so even "<all_urls>" and a "*" scheme reach
 * no further. Each pattern is then cut into scheme, host and path, which must all match; the first
 * match grants, and a malformed pattern matches nothing.
 */
#include "engine/extensions/host_grants.h"

#include <cctype>
#include <regex>

#include "engine/extensions/web_url.h"

namespace nc {
namespace {

std::string LowerHost(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// For "*.example.org" the dotted form is ".example.org": "example.org" and "a.example.org" match,
// "badexample.org" does not.
bool HostMatches(const std::string& pattern, const std::string& host) {
  if (pattern == "*" || pattern == host) return true;
  if (pattern.rfind("*.", 0) != 0) return false;
  std::string domain = pattern.substr(2);
  std::string dotted = pattern.substr(1);  // ".domain": a subdomain, never a look-alike
  return host == domain || (host.size() > dotted.size() &&
                            host.compare(host.size() - dotted.size(), dotted.size(), dotted) == 0);
}

bool PathMatches(const std::string& pattern, const std::string& target) {
  std::string expression = "^";
  for (char c : pattern) {
    if (c == '*') {
      expression += ".*";
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      // Letters and digits stay bare because a backslash would give some of them a meaning, as in
      // "\d". Characters such as "." and "?" need it to be literal.
      expression += c;
    } else {
      expression += '\\';
      expression += c;
    }
  }
  expression += "$";
  try {
    return std::regex_match(target, std::regex(expression));
  } catch (const std::regex_error&) {
    return false;
  }
}

bool PatternAllows(const std::string& pattern, const WebURL& url) {
  if (pattern == "<all_urls>") return true;
  size_t separator = pattern.find("://");
  if (separator == std::string::npos) return false;
  std::string scheme = pattern.substr(0, separator);
  if (scheme != "*" && scheme != url.scheme) return false;
  std::string rest = pattern.substr(separator + 3);
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  if (!HostMatches(LowerHost(rest.substr(0, slash)), url.host)) return false;
  std::string target = url.path;
  // The query is part of what the path pattern must match in full: "/a" does not cover "/a?x=1",
  // but "/a*" does.
  if (url.hasQuery) target += "?" + url.query;
  return PathMatches(rest.substr(slash), target);
}

}  // namespace

bool ExtensionAllowed(const Json& grants, const std::string& url) {
  std::optional<WebURL> parsed = ParseWebURL(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return false;
  if (!grants.is_array()) return false;
  for (const Json& grant : grants) {
    if (grant.is_string() && PatternAllows(grant.get<std::string>(), *parsed)) return true;
  }
  return false;
}

}  // namespace nc
