/*
 * Splits a URL with libcurl's URL API into strings that callers can compare directly. The
 * unique_ptr frees the handle on every return, and Part copies each value before freeing libcurl's
 * own, so a WebURL does not depend on the handle.
 */
#include "engine/extensions/web_url.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace nc {
namespace {

std::optional<std::string> Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) {
    curl_free(value);
    return std::nullopt;
  }
  std::string text = value;
  curl_free(value);
  return text;
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values, so a char goes through unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::optional<WebURL> ParseWebURL(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  // CURLU_NON_SUPPORT_SCHEME admits schemes that libcurl cannot transfer; without it
  // "chrome-extension" URLs would be refused.
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  std::optional<std::string> scheme = Part(url.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = Part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  WebURL parsed;
  parsed.scheme = Lower(*scheme);
  parsed.host = Lower(*host);
  parsed.port = Part(url.get(), CURLUPART_PORT).value_or("");
  // Decoding comes first, then all trailing slashes go: "/a%20b//" becomes "/a b", while "/"
  // stays.
  parsed.path = Part(url.get(), CURLUPART_PATH, CURLU_URLDECODE).value_or("");
  while (parsed.path.size() > 1 && parsed.path.back() == '/') parsed.path.pop_back();
  if (parsed.path.empty()) parsed.path += '/';
  std::optional<std::string> query = Part(url.get(), CURLUPART_QUERY);
  parsed.hasQuery = query.has_value();
  parsed.query = query.value_or("");
  parsed.hasUserInfo = Part(url.get(), CURLUPART_USER).has_value() ||
                       Part(url.get(), CURLUPART_PASSWORD).has_value();
  return parsed;
}

}  // namespace nc
