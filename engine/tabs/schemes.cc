/*
 * Cuts the scheme off a URL and looks schemes up in two fixed sets. The look-ups match exact
 * lowercase text, which both cutting functions produce, so "HTTPS" passed in directly would not be
 * found.
 */
#include "engine/tabs/schemes.h"

#include <set>

namespace nc {

std::string LeadingSchemeOf(const std::string& url) {
  std::string scheme = url.substr(0, url.find(':'));
  // tolower() is undefined for negative values other than EOF, which a plain char above 127 can
  // be, hence the cast to unsigned char first.
  for (char& c : scheme) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return scheme;
}

std::string SchemeOf(const std::string& url) {
  // The ":" is tested here because LeadingSchemeOf() would return all of "no-colon-here" where
  // this must return nothing.
  return url.find(':') == std::string::npos ? "" : LeadingSchemeOf(url);
}

bool IsBrowsableScheme(const std::string& scheme) {
  // Built on the first call and kept for later ones. An empty scheme is not in the set, so a URL
  // without a scheme is not browsable.
  static const std::set<std::string> browsable = {"http",
                                                  "https",
                                                  "file",
                                                  "about",
                                                  "data",
                                                  "blob",
                                                  "filesystem",
                                                  "ws",
                                                  "wss",
                                                  "chrome",
                                                  "chrome-extension",
                                                  "chrome-untrusted",
                                                  "chrome-search",
                                                  "chrome-error",
                                                  "devtools",
                                                  "view-source",
                                                  "javascript",
                                                  "nuv"};
  return browsable.count(scheme) > 0;
}

bool IsMainFrameScheme(const std::string& scheme) {
  // The browsable set without "ws", "wss" and "nuv"; a scheme added here belongs in the other set
  // too, or main frames would accept what other frames do not.
  static const std::set<std::string> mainFrame = {"http",
                                                  "https",
                                                  "about",
                                                  "data",
                                                  "blob",
                                                  "file",
                                                  "filesystem",
                                                  "chrome",
                                                  "chrome-extension",
                                                  "chrome-untrusted",
                                                  "chrome-error",
                                                  "chrome-search",
                                                  "devtools",
                                                  "view-source",
                                                  "javascript"};
  return mainFrame.count(scheme) > 0;
}

}  // namespace nc
