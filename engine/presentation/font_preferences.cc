/*
 * Sets the fonts of a whole profile from a request made on one of its tabs. PageFamilies stores
 * the fonts in the presentation state, applies them to the open tabs through a chain of DevTools
 * commands and, unless the profile is private, also writes them as preferences through the
 * settings page. FontTabObserver reads the same table for tabs that become ready later, and erases
 * the entry when the profile closes. PageMinimumFont uses the settings page alone and stores
 * nothing in the table.
 */
#include "engine/presentation/font_preferences.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "engine/base/completion.h"
#include "engine/cdp/cdp.h"
#include "engine/owner/reply.h"
#include "engine/presentation/presentation_state.h"
#include "engine/scripting/internal_page.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_requests.h"
#include "platform/base/log.h"

namespace nc {

namespace {

// An empty name selects the fallback, so it puts the default back in place of a name set earlier.
std::string Family(const Json& params, const char* key, const char* fallback) {
  std::string family = S(params, key);
  return family.empty() ? fallback : family;
}

// Runs `method` in session `session` of the tab, then `next` with the result.
void Step(const std::string& key, const std::string& method, const Json& params,
          const std::string& session, std::function<void(Tab&, const Json&)> next,
          Completion failed) {
  // The chain runs across asynchronous answers, so the tab is carried by key and looked up anew at
  // each step; a Tab reference kept between steps could dangle.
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
          // The command's own error is reported if there is one; "Tab closed" stands only for a
          // command that succeeded on a tab that has since gone.
          failed(std::nullopt, error.value_or("Tab closed"));
          return;
        }
        next(*found, result.value_or(Json::object()));
      },
      session);
}

// Sets `fonts` on the tab's page in a session of its own, which is closed afterwards.
void ApplyFonts(Tab& tab, const Json& fonts, Completion done) {
  // Four commands run in turn: find the target, attach a session to it, set the families, set the
  // sizes. Until the session exists a failure goes straight to `done`; from then on both success
  // and failure pass through `close`, which sends the detach and calls `done` without waiting for
  // the detach to be answered.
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
              // `fonts` is const here, and operator[] on a const Json needs the key to exist.
              // Whatever is stored in profileFonts must therefore hold both "fontFamilies" and
              // "fontSizes", as PageFamilies builds it.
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
  // The clamp comes before the cast because converting a double outside the range of int is
  // undefined. A fraction is cut off: 13.9 gives 13, and 1e12 gives 2147483647. Negative numbers
  // pass through.
  auto value = params.find(key);
  if (value == params.end() || !value->is_number()) return fallback;
  double number = value->get<double>();
  if (!std::isfinite(number)) return fallback;
  return static_cast<int>(
      std::clamp<double>(number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The keys are those of the request, where the sans-serif family is called "sans"; PageFamilies
// renames it to "sansSerif" for DevTools. The search covers the whole std::string, which can hold
// a NUL in the middle.
bool HasNul(const Json& params) {
  for (const char* key : {"standard", "serif", "sans", "fixed"}) {
    if (S(params, key).find('\0') != std::string::npos) return true;
  }
  return false;
}

// The profile's font settings page, where the browser's own preferences can be set.
constexpr const char* kFontSettingsPage = "chrome://settings/fonts";
// Used both to set the preference and to recognise its name among the refused ones, so the two
// must stay the same text.
constexpr const char* kFixedSizePref = "webkit.webprefs.default_fixed_font_size";

// A script that sets each preference of `prefs` (name to value) in the settings page and
// answers the names that the browser refused, each with its reason.
std::string SetPrefsScript(const Json& prefs) {
  // Until the page has its settings interface, the script throws and is tried again.
  return "(async (prefs) => { const settings = chrome.settingsPrivate; const refused = {};"
         " if (!settings) throw new Error('no settings interface yet');"
         " for (const [name, value] of Object.entries(prefs)) {"
         "  try { if (!await settings.setPref(name, value)) refused[name] = 'refused'; }"
         "  catch (e) { refused[name] = String(e && e.message || e); } }"
         " return refused; })(" +
         JSON(prefs) + ")";
}

// An unknown profile counts as private, so no preference is written for it.
bool IsPrivateProfile(const std::string& profileId) {
  auto profile = profiles.find(profileId);
  return profile == profiles.end() || profile->second.isPrivate;
}

// Keeps the families and the fixed size in the profile's own preferences, so that they
// outlive the engine; a refused preference is logged.
void PersistFonts(const std::string& profile, const Json& fonts, std::function<void()> done) {
  const Json& families = fonts["fontFamilies"];
  Json prefs = {{"webkit.webprefs.fonts.standard.Zyyy", families["standard"]},
                {"webkit.webprefs.fonts.serif.Zyyy", families["serif"]},
                {"webkit.webprefs.fonts.sansserif.Zyyy", families["sansSerif"]},
                {"webkit.webprefs.fonts.fixed.Zyyy", families["fixed"]},
                {kFixedSizePref, fonts["fontSizes"]["fixed"]}};
  // `done` runs whether the page failed, some names were refused or everything was set. A failed
  // save is thus only logged and does not turn the owner's reply into an error.
  RunInInternalPage(profile, kFontSettingsPage, SetPrefsScript(prefs),
                    [done](const Json& refused, const std::optional<std::string>& error) {
                      if (error) {
                        base::Log(base::Level::kWarning, "NuvCore page.fonts: %s", error->c_str());
                      } else if (refused.is_object()) {
                        for (const auto& [name, reason] : refused.items()) {
                          std::string text = reason.is_string() ? reason.get<std::string>() : "";
                          // The fixed size is logged by its short name.
                          std::string shown =
                              name == kFixedSizePref ? "default_fixed_font_size" : name;
                          base::Log(base::Level::kWarning, "NuvCore page.fonts %s: %s",
                                    shown.c_str(), text.c_str());
                        }
                      }
                      done();
                    });
}

class FontTabObserver : public TabObserver {
 public:
  void OnDevToolsReady(Tab& tab) override {
    auto fonts = GetPresentationState().profileFonts.find(tab.profile);
    // No request waits for this run, so its outcome is ignored. Internal tabs keep their own
    // fonts.
    if (fonts != GetPresentationState().profileFonts.end() && !tab.internal)
      ApplyFonts(tab, fonts->second, Ignore);
  }
  void OnProfileClosing(const std::string& profileId) override {
    GetPresentationState().profileFonts.erase(profileId);
  }
};

}  // namespace

void PageFamilies(Tab& tab, const Json& params, const std::string& id) {
  // Checked before anything is stored or sent, so a rejected request leaves the profile's current
  // fonts as they were.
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
  // Stored before the commands go out, so that a tab whose DevTools becomes ready in the meantime
  // already finds the new fonts. The whole entry is replaced, not merged with the earlier one.
  GetPresentationState().profileFonts[tab.profile] = fonts;
  for (Tab& other : AllTabs()) {
    // The requesting tab is skipped because it is handled below, where its result decides the
    // reply. A tab without a browser cannot take commands yet.
    if (other.key == tab.key || other.profile != tab.profile || other.internal ||
        other.lifecycle.closing || !other.browser)
      continue;
    ApplyFonts(other, fonts, Ignore);
  }
  // The reply waits for both, so that the owner's next "page.fonts" comes after this one.
  auto left = std::make_shared<int>(2);
  // Both values are shared because the callbacks outlive this call. Each of the two parts must
  // call `finished` exactly once: the count goes from 2 to 1 to 0, and the reply is sent at 0. One
  // call too few and the owner would get no reply.
  auto error = std::make_shared<std::optional<std::string>>();
  auto finished = [id, left, error] {
    if (--*left == 0) Reply(id, Json::object(), *error);
  };
  ApplyFonts(
      tab, fonts,
      [error, finished](const std::optional<Json>&, const std::optional<std::string>& failed) {
        *error = failed;
        // The error is stored first, since this call may be the one that sends the reply.
        finished();
      });
  // Nothing is saved for a private profile, so its part counts as finished at once.
  if (IsPrivateProfile(tab.profile)) {
    finished();
  } else {
    PersistFonts(tab.profile, fonts, finished);
  }
}

void PageMinimumFont(Tab& tab, const Json& params, const std::string& id) {
  if (IsPrivateProfile(tab.profile)) {
    ReplyError(id, "Font preferences are unavailable in private profiles");
    return;
  }
  // A missing or unusable size becomes 0.
  int minimum = IntegerOf(params, "size", 0);
  RunInInternalPage(tab.profile, kFontSettingsPage,
                    SetPrefsScript({{"webkit.webprefs.minimum_font_size", minimum}}),
                    [id](const Json& refused, const std::optional<std::string>& error) {
                      // The script answers an object of refused names, so only an empty object
                      // means success. An answer such as {"webkit.webprefs.minimum_font_size":
                      // "refused"}, or one that is not an object, becomes the refusal text; an
                      // error of the run itself is passed on below.
                      if (!error && !(refused.is_object() && refused.empty())) {
                        Reply(id, Json::object(),
                              std::string("Chromium refused the minimum font size"));
                        return;
                      }
                      Reply(id, Json::object(), error);
                    });
}

void InstallFontPreferences() {
  // The state is installed before the observer, whose methods read it. The observer is static
  // because its address is handed over and must stay valid.
  InstallEngineState<PresentationState>();
  static FontTabObserver observer;
  AddTabObserver(&observer);
}

}  // namespace nc
