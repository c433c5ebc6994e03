/*
 * Checks the owner's cookie requests and turns them into DevTools Network commands on the tab,
 * answering under the request's id. Malformed parameters are answered with an error before
 * anything is sent. Get, set and delete share one path that sends a single command and relays its
 * result, while a batch waits for the tab once, sends one command per cookie and answers after the
 * last of them completes.
 */
#include "engine/site_data/cookie_requests.h"

#include <memory>
#include <vector>

#include "engine/cdp/cdp.h"
#include "engine/cdp/devtools_ready.h"
#include "engine/owner/reply.h"
#include "engine/site_data/site_data_deadline.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

// Sends one cookie command and answers with its result. Chromium answers a cookie it
// does not take with {"success": false} rather than an error.
void CookieCommand(const Tab& tab, const std::string& method, const Json& params,
                   const std::string& id) {
  DRMCDP(
      tab.key, method, params,
      [id](const std::optional<Json>& result, const std::optional<std::string>& error) {
        if (error) {
          ReplyError(id, *error);
        } else if (result && result->contains("success") && (*result)["success"] == false) {
          ReplyError(id, "Chromium rejected the cookie");
        } else {
          Reply(id, result.value_or(Json::object()));
        }
      },
      SiteDataDeadline());
}

// The owner's cookie object becomes the command's parameters as it stands, so its fields must
// carry the DevTools names.
void CookieDictionaryCommand(const Tab& tab, const std::string& method, const Json& params,
                             const std::string& id) {
  const Json cookie = params.value("cookie", Json());
  if (!cookie.is_object()) {
    ReplyError(id, "cookie must be an object");
    return;
  }
  CookieCommand(tab, method, cookie, id);
}

// The answers of one batch, shared by its commands' completions.
struct BatchResults {
  std::vector<bool> results;
  size_t remaining = 0;
};

}  // namespace

void CookiesGet(Tab& tab, const Json& params, const std::string& id) {
  const Json urls = params.value("urls", Json());
  // A missing list reads as null and fails the array test; 1 to 64 URLs pass.
  if (!urls.is_array() || urls.empty() || urls.size() > kMaxCookieURLs) {
    ReplyError(id, "urls must be a short array");
    return;
  }
  for (const Json& url : urls) {
    if (!url.is_string()) {
      ReplyError(id, "url must be a string");
      return;
    }
  }
  CookieCommand(tab, "Network.getCookies", {{"urls", urls}}, id);
}

void CookiesSet(Tab& tab, const Json& params, const std::string& id) {
  CookieDictionaryCommand(tab, "Network.setCookie", params, id);
}

void CookiesDelete(Tab& tab, const Json& params, const std::string& id) {
  CookieDictionaryCommand(tab, "Network.deleteCookies", params, id);
}

void CookiesSetBatch(Tab& tab, const Json& params, const std::string& id) {
  const Json cookies = params.value("cookies", Json());
  if (!cookies.is_array() || cookies.empty() || cookies.size() > kMaxBatchCookies) {
    ReplyError(id, "cookies must be a short array");
    return;
  }
  // The entire batch is checked first, so one malformed entry means that no cookie is set.
  for (const Json& cookie : cookies) {
    if (!cookie.is_object()) {
      ReplyError(id, "cookie must be an object");
      return;
    }
  }
  // The id and the cookies are captured by value because the work may run after this function has
  // returned; the tab is handed in afresh as `ready`.
  DRMWhenReady(
      tab.key,
      [id, cookies](Tab& ready) {
        auto batch = std::make_shared<BatchResults>();
        batch->results.assign(cookies.size(), false);
        // Set to the full count before the first command goes out, so an early completion cannot
        // bring it to zero. The batch is known to be non-empty here; with no commands nothing
        // would ever answer.
        batch->remaining = cookies.size();
        for (size_t index = 0; index < cookies.size(); ++index) {
          CDP(ready, "Network.setCookie", cookies[index],
              [id, batch, index](const std::optional<Json>& result,
                                 const std::optional<std::string>& error) {
                // Stored by index, so the answers keep the order of the cookies whatever order the
                // completions run in. An error or a missing "success" counts as false: three
                // cookies with the second refused give [true, false, true].
                batch->results[index] =
                    !error && result && result->value("success", Json()) == true;
                // Failures count down as well, so one bad cookie does not hold back the answer.
                if (--batch->remaining == 0) Reply(id, {{"results", batch->results}});
              });
        }
      },
      [id](const std::string& error) { ReplyError(id, error); }, SiteDataDeadline());
}

}  // namespace nc
