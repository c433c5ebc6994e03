// The update feed: where it is, what the running build reports with each check, how
// the check request is built and sent, and how the feed document becomes a Release.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "updater/release.h"

namespace NuvUpdate::Update {

// The feed address: NUV_FEED in test runs (any scheme), else the bundle's "NuvFeed"
// when it is an https URL. Computed once.
const std::optional<std::string>& feed();
// The module checks at all: there is a feed.
bool enabled();
// A test run with NUV_FEED set (any value): plain-http archive URLs are accepted.
bool overridden();
// The feed address without its last path component.
std::optional<std::string> site();
// The running build's display version ("dev" when missing) and build number.
std::string version();
int64_t build();
// The running system's major.minor version, such as 12.4.
std::string system();
// The architecture this module is built for.
std::optional<std::string> arch();

inline constexpr double interval = 3600;
inline constexpr double retry = 3600;
inline constexpr std::string_view checkedKey = "update.checked";
inline constexpr std::string_view nightlyKey = "update.nightly";
inline constexpr std::string_view soonerKey = "update.sooner";

// The address a check with these values asks for: the feed's own query items (without
// "channel" on the nightly channel) followed by b, os, arch, fail, again and channel.
std::string checkURL(const std::string& feed, int64_t build, const std::string& system,
                     const std::optional<std::string>& failure, bool again, bool nightly,
                     const std::optional<std::string>& arch);

// Reads a feed document; none when it is not a usable announcement.
std::optional<Release> parse(std::string_view data, bool allowingHTTP,
                             const std::optional<std::string>& architecture);

// The longest feed document read; a longer answer counts as no feed document.
inline constexpr uint64_t maxFeedBytes = 1 << 20;

// Sends the check request for the current feed (12 s time-out, never a cached answer)
// and reads the answer. `reached`: the server answered at all.
struct FetchResult {
  bool reached = false;
  std::optional<Release> release;
};
FetchResult fetch(const std::optional<std::string>& failure, bool again);

// Parses a base-10 64-bit integer: an optional sign, then digits only.
std::optional<int64_t> parseInteger(std::string_view text);
// Whether `text` parses as an absolute URL whose scheme is exactly "https" (or "http"
// when allowed; compared as written, so "HTTPS" is refused).
bool acceptableURL(std::string_view text, bool allowingHTTP);

}  // namespace NuvUpdate::Update
