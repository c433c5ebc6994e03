/*
 * Turns a cookie list from the browser into parameters that can set the same session cookies
 * again, and keeps those in a JSON file between two runs. Saving an empty list removes the file,
 * so no stale cookies come back. Taking reads the file once and then unlinks it, whether or not
 * its content was usable.
 */
#include "platform/cef/chromium/profiles/session_cookies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/atomic_file.h"
#include "platform/base/json_depth.h"

namespace cef::chromium {
namespace {

// What a saved file may hold at most; a profile's session cookies take far less.
constexpr off_t kMaxFileBytes = 16 << 20;

// Cookie fields that Storage.setCookies takes back as they are.
const char* const kKeptFields[] = {"name",       "value",       "path",     "secure",
                                   "httpOnly",   "sameSite",    "priority", "sourceScheme",
                                   "sourcePort", "partitionKey"};

}  // namespace

std::string SessionCookiesPath(const std::string& profile_folder) {
  return profile_folder + "/Session Cookies.json";
}

nlohmann::json SessionCookieParams(const nlohmann::json& cookies) {
  nlohmann::json params = nlohmann::json::array();
  if (!cookies.is_array()) return params;
  for (const auto& cookie : cookies) {
    if (!cookie.is_object() || !cookie.value("session", false)) continue;
    std::string domain = cookie.value("domain", "");
    if (domain.empty() || !cookie.contains("name")) continue;
    nlohmann::json param = nlohmann::json::object();
    // `expires` is not in the list, so the cookie comes back without an expiry, as a session
    // cookie.
    for (const char* field : kKeptFields) {
      if (cookie.contains(field)) param[field] = cookie[field];
    }
    // A leading dot means that subdomains get the cookie too, so it is set by domain and not by
    // URL.
    if (domain[0] == '.') {
      param["domain"] = domain;
    } else {
      // A cookie set for a URL without a domain attribute stays host-only.
      param["url"] = std::string(cookie.value("secure", false) ? "https://" : "http://") + domain +
                     cookie.value("path", "/");
    }
    params.push_back(std::move(param));
  }
  return params;
}

bool SaveSessionCookies(const std::string& path, const nlohmann::json& params, std::string* error) {
  if (!params.is_array() || params.empty()) {
    // A file that is already gone is what the caller wants, so ENOENT counts as success.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      *error = "cannot remove " + path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  base::FileReplacement replaced = base::ReplaceFile(path, params.dump(), 0600);
  if (!replaced) {
    *error = "cannot write " + path + ": " + std::strerror(replaced.error);
    return false;
  }
  return true;
}

std::optional<nlohmann::json> TakeSessionCookies(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // No file is the normal case and leaves `error` alone. O_NOFOLLOW makes a link fail here, and
    // unlink removes the link, not its target.
    if (errno != ENOENT) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      unlink(path.c_str());
    }
    return std::nullopt;
  }
  struct stat info;
  std::string text;
  // Checked on the open descriptor, so the file examined is the one read below, even if the path
  // is replaced meanwhile.
  bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                info.st_size <= kMaxFileBytes;
  if (usable) {
    char buffer[65536];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        usable = false;
        break;
      }
      text.append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  unlink(path.c_str());
  // An unusable file becomes a null value, which fails the array check below like any other wrong
  // content.
  nlohmann::json params =
      usable ? base::ParseOutsideJSON(text, "saved session cookies") : nlohmann::json();
  if (!params.is_array()) {
    *error = path + " is not a list of saved session cookies; ignored";
    return std::nullopt;
  }
  return params;
}

}  // namespace cef::chromium
