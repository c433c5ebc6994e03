/*
 * Removes the cookies of one site in three steps, each started by the completion of the one
 * before: read all cookies, delete those that match, then read again to count what is left.
 * Between steps the tab is remembered by its key rather than by reference, since it may close
 * while a command is pending. Matching works on lower-case host names, taken from a cookie's
 * domain or from the site it is partitioned under.
 */
#include "engine/site_data/site_cookies.h"

#include <cctype>
#include <functional>
#include <memory>

#include "engine/cdp/cdp.h"
#include "engine/cdp/devtools_ready.h"
#include "engine/owner/reply.h"
#include "engine/site_data/site_data_deadline.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// True for the site itself and its subdomains; "notexample.com" is not "example.com".
bool HostOfSite(const std::string& host, const std::string& site) {
  if (host == site) return true;
  // The length test comes first so that the index cannot wrap. For "example.com" (11 bytes),
  // "a.example.com" has its dot at 13 - 11 - 1 = 1 and matches, while "notexample.com" has 't' at
  // index 2 and does not.
  return host.size() > site.size() && host.ends_with(site) &&
         host[host.size() - site.size() - 1] == '.';
}

std::string DomainOf(const Json& cookie) {
  std::string domain = Lower(S(cookie, "domain"));
  // A leading dot marks a domain cookie; dropping it lets ".example.com" equal the site.
  return domain.starts_with(".") ? domain.substr(1) : domain;
}

// The host of a site URL ("https://example.com" or with a port); "" for anything else.
std::string SiteURLHost(const std::string& url) {
  size_t start = url.find("://");
  if (start == std::string::npos) return "";
  start += 3;
  size_t end = url.find_first_of(":/?#", start);
  return Lower(url.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

// The host of the top-level site a cookie is partitioned under, or "".
std::string PartitionHost(const Json& cookie) {
  // The key may be an object with a "topLevelSite" or a plain string, and both forms are read;
  // anything else gives "", which matches no non-empty site.
  const Json key = cookie.value("partitionKey", Json());
  if (key.is_object()) return SiteURLHost(S(key, "topLevelSite"));
  return key.is_string() ? SiteURLHost(key.get<std::string>()) : "";
}

// Deletes each cookie; `done` runs once every deletion has answered.
void DeleteCookies(Tab& tab, const Json& cookies, std::function<void()> done) {
  // The count is shared by all completions and complete before the first command is sent. The list
  // must not be empty, because `done` is called only from a completion.
  auto remaining = std::make_shared<size_t>(cookies.size());
  for (const Json& cookie : cookies) {
    // The domain goes back as Chromium reported it, dot and case included; the normalized form is
    // for matching only.
    Json params = {
        {"name", S(cookie, "name")}, {"domain", S(cookie, "domain")}, {"path", S(cookie, "path")}};
    // A partitioned cookie is told apart from an unpartitioned one of the same name by its key, so
    // the key must go along.
    if (cookie.contains("partitionKey")) params["partitionKey"] = cookie["partitionKey"];
    CDP(tab, "Network.deleteCookies", params,
        [remaining, done](const std::optional<Json>&, const std::optional<std::string>&) {
          // A failed deletion counts as answered too; its cookie then shows up in the count of
          // what is left.
          if (--*remaining == 0) done();
        });
  }
}

// Counts what is left of the site after the deletions and answers.
void ReplyLeft(const std::string& key, const std::string& site, size_t removed,
               const std::string& id) {
  DRMCDP(
      key, "Network.getAllCookies", Json::object(),
      [site, removed, id](const std::optional<Json>& result,
                          const std::optional<std::string>& error) {
        if (error) {
          ReplyError(id, *error);
          return;
        }
        // "removed" is the number of cookies that deletion was requested for, whereas "left" comes
        // from a fresh read and can include cookies set in the meantime.
        Reply(id, {{"removed", removed},
                   {"left", CookiesOfSite(result.value_or(Json()), site).size()}});
      },
      SiteDataDeadline());
}

}  // namespace

Json CookiesOfSite(const Json& result, const std::string& site) {
  Json matches = Json::array();
  const Json cookies = result.is_object() ? result.value("cookies", Json()) : Json();
  if (!cookies.is_array()) return matches;
  for (const Json& cookie : cookies) {
    if (!cookie.is_object()) continue;
    // Either test suffices, so a third party's cookie partitioned under the site goes as well, and
    // a cookie passing both is still listed once.
    if (HostOfSite(DomainOf(cookie), site) || HostOfSite(PartitionHost(cookie), site))
      matches.push_back(cookie);
  }
  return matches;
}

void SiteCookiesClear(Tab& tab, const Json& params, const std::string& id) {
  std::string site = Lower(S(params, "site"));
  if (site.empty()) {
    ReplyError(id, "site required");
    return;
  }
  std::string key = tab.key;
  DRMCDP(
      key, "Network.getAllCookies", Json::object(),
      [key, site, id](const std::optional<Json>& result, const std::optional<std::string>& error) {
        if (error) {
          ReplyError(id, *error);
          return;
        }
        // The tab may have closed while the cookies were being read, so it is looked up again
        // before use.
        Tab* found = FindLiveTab(key);
        if (!found) {
          ReplyError(id, "Tab closed");
          return;
        }
        Json matches = CookiesOfSite(result.value_or(Json()), site);
        // This case has to be answered here, since with nothing to delete the final count would
        // never be started.
        if (matches.empty()) {
          Reply(id, {{"removed", 0}, {"left", 0}});
          return;
        }
        size_t removed = matches.size();
        DeleteCookies(*found, matches,
                      [key, site, removed, id] { ReplyLeft(key, site, removed, id); });
      },
      SiteDataDeadline());
}

}  // namespace nc
