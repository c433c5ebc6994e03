/*
 * Splits URLs with libcurl's parser and decides which ones a page may fetch. IsWebUrl reads the
 * scheme itself and needs ParseUrl only for http and https.
 */
#include "engine/page/url_parts.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace nc {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  // A part the URL lacks and one that cannot be read both give "". libcurl allocates the text, so
  // it is copied and then freed with curl_free.
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return "";
  std::string copy = text;
  curl_free(text);
  return copy;
}

}  // namespace

std::optional<UrlParts> ParseUrl(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // c_str() ends at the first NUL for libcurl, which would then parse a shorter URL than the
  // string holds.
  if (!parsed || url.find('\0') != std::string::npos) return std::nullopt;
  // Any scheme: the callers decide which they take.
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = Part(parsed.get(), CURLUPART_SCHEME);
  std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  parts.host = Part(parsed.get(), CURLUPART_HOST);
  parts.path = Part(parsed.get(), CURLUPART_PATH, CURLU_URLDECODE);
  parts.credentials = !Part(parsed.get(), CURLUPART_USER).empty() ||
                      !Part(parsed.get(), CURLUPART_PASSWORD).empty();
  return parts;
}

bool IsWebUrl(const std::string& url) {
  size_t colon = url.find(':');
  std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Accepted by scheme alone: "DATA:,x" passes without being parsed.
  if (scheme == "data" || scheme == "blob") return true;
  return (scheme == "http" || scheme == "https") && ParseUrl(url);
}

}  // namespace nc
