#include "platform/cef/persistent_profile_pages.h"

#include <set>

namespace cef {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Chromium trims spaces and controls (anything up to U+0020) at both ends, and drops
// tabs and line breaks anywhere in the URL.
std::string Cleaned(const std::string& url) {
  size_t begin = 0;
  size_t end = url.size();
  while (begin < end && static_cast<unsigned char>(url[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(url[end - 1]) <= 0x20) --end;
  std::string cleaned;
  for (size_t i = begin; i < end; ++i) {
    if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r') cleaned.push_back(url[i]);
  }
  return cleaned;
}

std::string PercentDecoded(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

bool EndsAuthority(char c) { return c == '/' || c == '\\' || c == '?' || c == '#'; }

bool EndsHost(char c) { return EndsAuthority(c) || c == ':'; }

// The host in `rest` (what follows "chrome:" and its slashes): the authority without
// its user information and port.
std::string HostOf(const std::string& rest) {
  size_t end = 0;
  while (end < rest.size() && !EndsAuthority(rest[end])) ++end;
  std::string authority = rest.substr(0, end);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  // An escaped character can itself end the host ("settings%2Fx").
  std::string decoded = PercentDecoded(authority);
  size_t cut = 0;
  while (cut < decoded.size() && !EndsHost(decoded[cut])) ++cut;
  decoded.resize(cut);
  for (char& c : decoded) c = Lower(c);
  while (!decoded.empty() && decoded.back() == '.') decoded.pop_back();
  return decoded;
}

}  // namespace

std::string ChromePageHost(const std::string& url) {
  std::string text = Cleaned(url);
  const std::string viewSource = "view-source:";
  while (StartsWithNoCase(text, viewSource)) text = Cleaned(text.substr(viewSource.size()));
  const std::string chrome = "chrome:";
  if (!StartsWithNoCase(text, chrome)) return "";
  size_t start = chrome.size();
  while (start < text.size() && (text[start] == '/' || text[start] == '\\')) ++start;
  return HostOf(text.substr(start));
}

bool NeedsPersistentProfile(const std::string& url) {
  // Each one ended Chromium 156's browser process when opened in an off-the-record
  // context, with a segmentation fault or a failed check, within a few seconds ("help"
  // is another name of the settings page). Every page that chrome://chrome-urls lists
  // was tried; the others work there.
  static const std::set<std::string> hosts = {
      "app-settings",
      "apps",
      "customize-chrome-side-panel.top-chrome",
      "extensions",
      "help",
      "history",
      "history-sync-optin",
      "password-manager",
      "profile-customization",
      "segmentation-internals",
      "settings",
      "signout-confirmation",
      "support-tool",
  };
  std::string host = ChromePageHost(url);
  if (host.empty()) return false;
  // Chromium maps a non-ASCII host onto ASCII (full-width letters, soft hyphens
  // dropped...): such a host may name any of them, and names no other page.
  for (char c : host) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return hosts.count(host) > 0;
}

}  // namespace cef
