#include "engine/presentation/font_preferences.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "engine/base/completion.h"
#include "engine/cdp/cdp.h"
#include "engine/owner/reply.h"
#include "engine/presentation/presentation_state.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_requests.h"
#include "platform/dispatch/dispatch.h"

namespace nc {

namespace {

// How long "page.minimumFont" waits for the profile's settings page, in steps.
constexpr double kSettingsStep = 0.1;
constexpr int kSettingsSteps = 150;

std::string Family(const Json& params, const char* key, const char* fallback) {
  std::string family = S(params, key);
  return family.empty() ? fallback : family;
}

// Runs `method` in session `session` of the tab, then `next` with the result.
void Step(const std::string& key, const std::string& method, const Json& params,
          const std::string& session, std::function<void(Tab&, const Json&)> next,
          Completion failed) {
  Tab* found = FindLiveTab(key);
  if (!found) {
    failed(std::nullopt, "Tab closed");
    return;
  }
  CDP(
      *found, method, params,
      [key, next, failed](const std::optional<Json>& result,
                          const std::optional<std::string>& error) {
        Tab* found = FindTab(key);
        if (error || !found) {
          failed(std::nullopt, error.value_or("Tab closed"));
          return;
        }
        next(*found, result.value_or(Json::object()));
      },
      session);
}

// Sets `fonts` on the tab's page in a session of its own, which is closed afterwards.
void ApplyFonts(Tab& tab, const Json& fonts, Completion done) {
  std::string key = tab.key;
  Step(
      key, "Target.getTargetInfo", Json::object(), "",
      [key, fonts, done](Tab&, const Json& info) {
        std::string target = info.value("/targetInfo/targetId"_json_pointer, std::string());
        Step(
            key, "Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "",
            [key, fonts, done](Tab&, const Json& attached) {
              std::string session = S(attached, "sessionId");
              // The session is closed whatever the font commands answered.
              auto close = [key, session, done](const std::optional<Json>& result,
                                                const std::optional<std::string>& error) {
                Tab* found = FindTab(key);
                if (found) CDP(*found, "Target.detachFromTarget", {{"sessionId", session}}, Ignore);
                done(result, error);
              };
              Step(
                  key, "Page.setFontFamilies", {{"fontFamilies", fonts["fontFamilies"]}}, session,
                  [key, fonts, session, close](Tab&, const Json&) {
                    Step(
                        key, "Page.setFontSizes", {{"fontSizes", fonts["fontSizes"]}}, session,
                        [close](Tab&, const Json&) { close(Json::object(), std::nullopt); }, close);
                  },
                  close);
            },
            done);
      },
      done);
}

// The integer value of a number param; `fallback` when absent, not a number or not finite.
int IntegerOf(const Json& params, const char* key, int fallback) {
  auto value = params.find(key);
  if (value == params.end() || !value->is_number()) return fallback;
  double number = value->get<double>();
  if (!std::isfinite(number)) return fallback;
  return static_cast<int>(
      std::clamp<double>(number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool HasNul(const Json& params) {
  for (const char* key : {"standard", "serif", "sans", "fixed"}) {
    if (S(params, key).find('\0') != std::string::npos) return true;
  }
  return false;
}

// Sets the minimum font size in the settings page of tab `key`, retrying while the page
// is still loading.
void SetMinimumInSettings(const std::string& key, int size, const std::string& id, int step) {
  auto finish = [key, id](const std::optional<std::string>& error) {
    Tab* found = FindLiveTab(key);
    if (found && found->browser) {
      found->lifecycle.closing = true;
      found->browser->GetHost()->CloseBrowser(true);
    }
    Reply(id, Json::object(), error);
  };
  auto retry = [key, size, id, step, finish](const std::string& error) {
    if (step >= kSettingsSteps) {
      finish("The profile's settings page did not answer: " + error);
      return;
    }
    dispatch::MainQueue::PostAfter(
        kSettingsStep, [key, size, id, step] { SetMinimumInSettings(key, size, id, step + 1); });
  };
  Tab* found = FindTab(key);
  if (!found) {
    Reply(id, Json::object(), std::string("The profile's settings page closed"));
    return;
  }
  Tab& tab = *found;
  if (!tab.browser ||
      !tab.browser->GetMainFrame()->GetURL().ToString().starts_with("chrome://settings/")) {
    retry("not loaded");
    return;
  }
  std::string expression = "chrome.settingsPrivate.setPref('webkit.webprefs.minimum_font_size', " +
                           std::to_string(size) + ")";
  Eval(tab, expression, 0,
       [retry, finish](const std::optional<Json>& result, const std::optional<std::string>& error) {
         Json value = result ? result->value("/result/value"_json_pointer, Json()) : Json();
         if (error || !value.is_boolean()) {
           retry(error.value_or("no answer"));
         } else if (!value.get<bool>()) {
           finish("Chromium refused the minimum font size");
         } else {
           finish(std::nullopt);
         }
       });
}

class FontTabObserver : public TabObserver {
 public:
  void OnDevToolsReady(Tab& tab) override {
    auto fonts = GetPresentationState().profileFonts.find(tab.profile);
    if (fonts != GetPresentationState().profileFonts.end() && !tab.internal)
      ApplyFonts(tab, fonts->second, Ignore);
  }
  void OnProfileClosing(const std::string& profileId) override {
    GetPresentationState().profileFonts.erase(profileId);
  }
};

}  // namespace

void PageFamilies(Tab& tab, const Json& params, const std::string& id) {
  if (HasNul(params)) {
    ReplyError(id, "Font names must not contain NUL");
    return;
  }
  int size = IntegerOf(params, "fixedSize", kDefaultFixedFontSize);
  Json fonts = {{"fontFamilies",
                 {{"standard", Family(params, "standard", kDefaultStandardFont)},
                  {"serif", Family(params, "serif", kDefaultSerifFont)},
                  {"sansSerif", Family(params, "sans", kDefaultSansFont)},
                  {"fixed", Family(params, "fixed", kDefaultFixedFont)}}},
                {"fontSizes", {{"fixed", size}}}};
  GetPresentationState().profileFonts[tab.profile] = fonts;
  for (Tab& other : AllTabs()) {
    if (other.key == tab.key || other.profile != tab.profile || other.internal ||
        other.lifecycle.closing || !other.browser)
      continue;
    ApplyFonts(other, fonts, Ignore);
  }
  ApplyFonts(tab, fonts, [id](const std::optional<Json>&, const std::optional<std::string>& error) {
    Reply(id, Json::object(), error);
  });
}

void PageMinimumFont(Tab& tab, const Json& params, const std::string& id) {
  auto profile = profiles.find(tab.profile);
  if (profile == profiles.end() || profile->second.isPrivate) {
    ReplyError(id, "Font preferences are unavailable in private profiles");
    return;
  }
  int minimum = IntegerOf(params, "size", 0);
  std::string key = Create(tab.profile, "chrome://settings/fonts", "", true);
  if (key.empty()) {
    ReplyError(id, "The profile's settings page cannot be opened");
    return;
  }
  SetMinimumInSettings(key, minimum, id, 0);
}

void InstallFontPreferences() {
  InstallEngineState<PresentationState>();
  static FontTabObserver observer;
  AddTabObserver(&observer);
}

}  // namespace nc
