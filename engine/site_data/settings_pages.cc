/*
 * Serves two owner requests that are accepted only from an internal tab showing a settings page.
 * One evaluates the owner's script in that tab once it is ready and returns the resulting value.
 * The other uses the tab only to pick the profile, and runs a built-in script on that profile's
 * engagement page instead.
 */
#include "engine/site_data/settings_pages.h"

#include "engine/cdp/devtools_ready.h"
#include "engine/owner/reply.h"
#include "engine/scripting/internal_page.h"
#include "engine/scripting/worlds.h"
#include "engine/site_data/forget_engagement.js.h"
#include "engine/site_data/site_data_deadline.h"
#include "engine/tabs/tab.h"
#include "platform/cef/cef_frame.h"

namespace nc {

namespace {

constexpr const char* kEngagementPage = "chrome://site-engagement/";

}  // namespace

bool IsSettingsManagementTab(const Tab& tab) {
  if (!tab.internal || !tab.browser) return false;
  CefRefPtr<CefFrame> frame = tab.browser->GetMainFrame();
  // The trailing slash is part of the test, so a host that merely begins with "settings" does not
  // pass.
  return frame && frame->GetURL().ToString().starts_with("chrome://settings/");
}

void SettingsRun(Tab& tab, const Json& params, const std::string& id) {
  if (!IsSettingsManagementTab(tab)) {
    ReplyError(id, "Use a chrome://settings management tab");
    return;
  }
  std::string script = S(params, "script");
  if (script.empty()) {
    ReplyError(id, "script required");
    return;
  }
  DRMWhenReady(
      tab.key,
      [id, script](Tab& ready) {
        Eval(ready, script, 0,
             [id](const std::optional<Json>& result, const std::optional<std::string>& error) {
               if (error) {
                 ReplyError(id, *error);
                 return;
               }
               // DevTools wraps the value in a remote object: {"result": {"type": "number",
               // "value": 3}} is answered as {"value": 3}. A result without a value, such as
               // undefined, is answered as null.
               Json remote = result ? result->value("result", Json()) : Json();
               Reply(id, {{"value", remote.is_object() ? remote.value("value", Json()) : Json()}});
             });
      },
      [id](const std::string& error) { ReplyError(id, error); },
      SiteDataDeadline(kSettingsScriptWait));
}

// The page's script reports what it could not forget, so an empty array is the only success; a
// result of another type and a non-empty array are separate errors, the latter quoting the entries
// kept.
void SettingsForgetUse(Tab& tab, const Json&, const std::string& id) {
  if (!IsSettingsManagementTab(tab)) {
    ReplyError(id, "Use a chrome://settings management tab");
    return;
  }
  RunInInternalPage(tab.profile, kEngagementPage, kForgetEngagementJs,
                    [id](const Json& kept, const std::optional<std::string>& error) {
                      if (error) {
                        ReplyError(id, *error);
                      } else if (!kept.is_array()) {
                        ReplyError(id, "The browser's engagement page gave no scores");
                      } else if (!kept.empty()) {
                        ReplyError(id, "The browser kept the engagement of " + kept.dump());
                      } else {
                        Reply(id, Json::object());
                      }
                    });
}

}  // namespace nc
