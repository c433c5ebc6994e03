/*
 * Finds the update feed's address, asks it for the current release and turns the JSON answer into
 * a checked Release. fetch drives the path: checkURL adds this app's build, system and
 * architecture to the feed address, loadToMemory gets the document, and parse accepts or refuses
 * it. A bad required field refuses the whole release, while a bad optional one is dropped. The
 * feed address is worked out once per process and shared by feed, enabled, site and fetch.
 */
#include "updater/update.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "platform/base/json_depth.h"
#include "store/main_bundle.h"
#include "store/store.h"
#include "updater/url_loader.h"

namespace NuvUpdate::Update {
namespace {

using nlohmann::json;

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// Returns null for text that is no URL. A NUL is refused first because c_str() would cut the text
// there and only the front would be checked. Schemes that libcurl cannot load still parse, so
// callers that care about the scheme must test it, as acceptableURL does.
UrlHandle ParseURL(std::string_view text) {
  UrlHandle url(curl_url());
  if (!url || text.find('\0') != std::string_view::npos ||
      curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return nullptr;
  }
  return url;
}

// Copies the part out, since libcurl allocates the string and it must go back through curl_free.
// The part comes as written in the URL, without percent-decoding.
std::optional<std::string> Part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string text = value;
  curl_free(value);
  return text;
}

// Percent-encodes a query value, so that a & or = inside it cannot start another item.
std::string Escape(std::string_view text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  std::string out = escaped ? escaped : "";
  curl_free(escaped);
  return out;
}

std::string Trim(const std::string& text) {
  const char* kSpace = " \t\n\r\v\f";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// The number written by `count` digits at `at`, or -1 when any of them is not a digit.
int Digits(const std::string& text, size_t at, size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// `month` must be 1 to 12, as it indexes the table. 2000 and 2024 are leap years, 1900 is not.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "2026-03-01T12:00:00Z", "2026-03-01T12:00:00.250+02:00"; the fraction only when
// `fraction` is true. The date must be a real calendar day and the time and offset
// real clock readings (a leap second is allowed).
std::optional<Date> ParseInternetDate(const std::string& text, bool fraction) {
  // Twenty characters is the shortest full form, ending in Z, so the fixed positions below and the
  // one at 19 exist.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  // The month is tested before DaysInMonth uses it; the order of these conditions matters.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  size_t at = 19;
  double fractional = 0;
  if (fraction) {
    if (at >= text.size() || text[at] != '.') return std::nullopt;
    size_t digits = at + 1;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits == at + 1) return std::nullopt;
    // For ".250+02:00" this converts "0.250" and leaves `at` on the plus sign.
    fractional = std::stod("0" + text.substr(at, digits - at));
    at = digits;
  }
  int offset = 0;
  // Both branches demand that the zone ends the text, so trailing characters are refused. So is a
  // fraction when `fraction` is false, because `at` then still points to the dot.
  if (at + 1 == text.size() && text[at] == 'Z') {
    offset = 0;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    int hours = Digits(text, at + 1, 2), minutes = Digits(text, at + 4, 2);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::nullopt;
    // "+02:00" gives 7200, which is subtracted below: 12:00 at +02:00 is 10:00 UTC.
    offset = (text[at] == '+' ? 1 : -1) * (hours * 3600 + minutes * 60);
  } else {
    return std::nullopt;
  }
  struct tm fields = {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // timegm reads the fields as UTC whatever the local zone is, and carries a second of 60 into the
  // next minute.
  time_t seconds = ::timegm(&fields);
  double total = static_cast<double>(seconds) - offset + fractional;
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(total)));
}

// Takes a build as a JSON integer, a whole float or a decimal string: 42, 42.0 and "42" all give
// 42, while 42.5 gives nothing.
std::optional<int64_t> BuildOf(const json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return value.get<int64_t>();
  }
  if (value.is_number_float()) {
    double number = value.get<double>();
    // The bound lies just under 2^63 (about 9.22e18), so the cast below cannot overflow. NaN fails
    // the first test, as it is unequal to itself.
    if (std::trunc(number) != number || std::fabs(number) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (value.is_string()) return parseInteger(value.get<std::string>());
  return std::nullopt;
}

// In testing mode NUV_FEED wins if it parses, whatever its scheme; otherwise the bundle's own
// entry is used, which must be https.
std::optional<std::string> ComputeFeed() {
  if (NuvStore::Store::testing()) {
    if (const char* override = std::getenv("NUV_FEED")) {
      if (ParseURL(override)) return std::string(override);
    }
  }
  auto declared = NuvStore::MainBundle::get().infoString("NuvFeed");
  if (!declared || !acceptableURL(*declared, /*allowingHTTP=*/false)) return std::nullopt;
  return declared;
}

}  // namespace

// Accepts an optional sign and decimal digits only; "+5" is 5, while "", "-" and " 5" give
// nothing.
std::optional<int64_t> parseInteger(std::string_view text) {
  size_t at = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    at = 1;
  }
  if (at == text.size()) return std::nullopt;
  uint64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    // Checked before multiplying, so that ten times the magnitude plus a digit of up to 9 still
    // fits in 64 bits.
    if (magnitude > (UINT64_MAX - 9) / 10) return std::nullopt;
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[at] - '0');
  }
  // The negative side reaches one further: -9223372036854775808 is accepted, the same number
  // without its sign is not.
  uint64_t limit =
      negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
  if (magnitude > limit) return std::nullopt;
  // Negating while still unsigned avoids signed overflow for the lowest value.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// The scheme must be in lower case, since the prefix is compared byte by byte.
bool acceptableURL(std::string_view text, bool allowingHTTP) {
  bool https = text.rfind("https:", 0) == 0;
  bool http = allowingHTTP && text.rfind("http:", 0) == 0;
  if (!https && !http) return false;
  UrlHandle url = ParseURL(text);
  return url && Part(url.get(), CURLUPART_HOST).has_value();
}

// Computed on the first call and kept, so a later change of the environment has no effect on it.
const std::optional<std::string>& feed() {
  static const std::optional<std::string> value = ComputeFeed();
  return value;
}

bool enabled() { return feed().has_value(); }

bool overridden() { return NuvStore::Store::testing() && std::getenv("NUV_FEED") != nullptr; }

std::optional<std::string> site() {
  if (!feed()) return std::nullopt;
  UrlHandle url = ParseURL(*feed());
  if (!url) return std::nullopt;
  std::string path = Part(url.get(), CURLUPART_PATH).value_or("/");
  // Drops the last path segment: "/updates/feed.json" becomes "/updates/", and "/updates/" becomes
  // "/" because its closing slash is removed first.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  path = path.substr(0, path.rfind('/') + 1);
  if (path.empty()) path = "/";
  curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0);
  curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return Part(url.get(), CURLUPART_URL);
}

std::string version() {
  return NuvStore::MainBundle::get().infoString("CFBundleShortVersionString").value_or("dev");
}

// A missing or unreadable build counts as 0.
int64_t build() {
  auto text = NuvStore::MainBundle::get().infoString("CFBundleVersion");
  return text ? parseInteger(*text).value_or(0) : 0;
}

std::string system() {
  auto version = runningSystemVersion();
  return std::to_string(version[0]) + "." + std::to_string(version[1]);
}

// These names go into the check address, and parse compares against "arm64", so the spelling must
// stay the same in both places.
std::optional<std::string> arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return std::nullopt;
#endif
}

// Keeps the feed's own query items and appends ours. With nightly set and build 42,
// "channel=beta&k=1" becomes "k=1&b=42", then os and the other items, then "channel=nightly". If
// the URL cannot be taken apart or rebuilt, the feed is returned unchanged.
std::string checkURL(const std::string& feed, int64_t build, const std::string& system,
                     const std::optional<std::string>& failure, bool again, bool nightly,
                     const std::optional<std::string>& arch) {
  UrlHandle url = ParseURL(feed);
  if (!url) return feed;
  std::vector<std::string> items;
  if (auto query = Part(url.get(), CURLUPART_QUERY)) {
    size_t start = 0;
    // An `end` at the query's end puts `start` one past it, which stops the loop.
    while (start <= query->size()) {
      size_t end = query->find('&', start);
      if (end == std::string::npos) end = query->size();
      std::string item = query->substr(start, end - start);
      start = end + 1;
      if (item.empty()) continue;
      // Any channel the feed names is dropped, so that the nightly one added below is the only
      // one.
      if (nightly && item.substr(0, item.find('=')) == "channel") continue;
      items.push_back(item);
    }
  }
  items.push_back("b=" + std::to_string(build));
  items.push_back("os=" + Escape(system));
  if (arch) items.push_back("arch=" + Escape(*arch));
  if (failure) items.push_back("fail=" + Escape(*failure));
  if (again) items.push_back("again=1");
  if (nightly) items.push_back("channel=nightly");
  std::string query;
  for (const std::string& item : items) query += (query.empty() ? "" : "&") + item;
  if (curl_url_set(url.get(), CURLUPART_QUERY, query.c_str(), 0) != CURLUE_OK) return feed;
  return Part(url.get(), CURLUPART_URL).value_or(feed);
}

std::optional<Release> parse(std::string_view data, bool allowingHTTP,
                             const std::optional<std::string>& architecture) {
  json doc = base::ParseOutsideJSON(data, "update feed");
  if (!doc.is_object() || doc.empty()) return std::nullopt;
  Release release;

  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return std::nullopt;
  release.version = version->get<std::string>();

  auto build = doc.find("build");
  if (build == doc.end()) return std::nullopt;
  auto number = BuildOf(*build);
  if (!number) return std::nullopt;
  release.build = *number;

  // Gives the address under `key`, or nothing if it is absent, no string or not acceptable. That
  // refuses the release for "url" and "dmg", but only leaves "changelog" unset.
  auto url = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string() ||
        !acceptableURL(it->get<std::string>(), allowingHTTP)) {
      return std::nullopt;
    }
    return it->get<std::string>();
  };
  auto archive = url("url");
  if (!archive) return std::nullopt;
  auto dmg = url("dmg");
  if (!dmg) return std::nullopt;
  release.archive = *archive;
  release.dmg = *dmg;

  // Only an "arm64" release on a machine known to be something else is refused; a missing or
  // different value passes.
  auto arch = doc.find("arch");
  if (architecture && arch != doc.end() && arch->is_string() && *arch == "arm64" &&
      *architecture != "arm64") {
    return std::nullopt;
  }

  auto sha = doc.find("sha256");
  if (sha != doc.end() && sha->is_string()) {
    std::string digest = Trim(sha->get<std::string>());
    // Lower case gives the digest one spelling, whichever case the feed uses.
    for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!digest.empty()) release.sha256 = digest;
  }
  auto notes = doc.find("notes");
  if (notes != doc.end() && notes->is_string()) {
    std::string text = Trim(notes->get<std::string>());
    if (!text.empty()) release.notes = text;
  }
  auto hours = doc.find("rolloutHours");
  double rollout = hours != doc.end() && hours->is_number() ? hours->get<double>() : 0;
  // Negative and non-finite values become 0, and 1000 hours is cut to 720.
  if (!std::isfinite(rollout) || rollout <= 0) rollout = 0;
  release.rolloutHours = std::min(rollout, 720.0);
  release.changelog = url("changelog");
  auto minimum = doc.find("minimumSystemVersion");
  if (minimum != doc.end() && minimum->is_string())
    release.minimumSystemVersion = minimum->get<std::string>();
  auto size = doc.find("size");
  if (size != doc.end()) {
    auto bytes = BuildOf(*size);
    // BuildOf would also read a string, but a size must be a JSON number above zero.
    if (bytes && *bytes > 0 && !size->is_string()) release.size = *bytes;
  }
  auto critical = doc.find("critical");
  if (critical != doc.end()) {
    if (critical->is_boolean()) {
      release.critical = critical->get<bool>();
    } else if (critical->is_number() &&
               (critical->get<double>() == 1 || critical->get<double>() == 0)) {
      release.critical = critical->get<double>() == 1;
    }
  }
  auto published = doc.find("published");
  if (published != doc.end() && published->is_string()) {
    std::string text = published->get<std::string>();
    // Each form refuses the other, so both are tried; if neither fits, the date stays unset and
    // the release still counts.
    release.published = ParseInternetDate(text, true);
    if (!release.published) release.published = ParseInternetDate(text, false);
  }
  return release;
}

FetchResult fetch(const std::optional<std::string>& failure, bool again) {
  if (!feed()) return {};
  // Read on each fetch, so a changed setting takes effect at the next check.
  bool nightly = NuvStore::Store::settings().boolean(nightlyKey).value_or(false);
  std::string url = checkURL(*feed(), build(), system(), failure, again, nightly, arch());
  UrlAnswer answer;
  try {
    answer = loadToMemory(url, 12, overridden(), maxFeedBytes);
  } catch (const NetworkError&) {
    return {};
  } catch (const TooLarge&) {
    return {true, std::nullopt};  // the server answered, but with no feed document
  }
  // The leading true says that the server answered, even without a usable release. An answer that
  // carries no status goes on to parse.
  if (answer.status && (*answer.status < 200 || *answer.status > 299)) return {true, std::nullopt};
  return {true, parse(answer.body, overridden(), arch())};
}

}  // namespace NuvUpdate::Update
