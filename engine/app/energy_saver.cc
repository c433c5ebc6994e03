/*
 * Writes the battery saver state into each ready persistent profile through a temporary settings
 * page and answers the owner once. A request opens one tab per profile, evaluates a script there
 * until the page is ready for it, and closes the tab. The outcomes meet in a shared run object
 * that counts down, and the last one to arrive sends the reply. One failure makes the whole
 * request fail, even if other profiles have already changed.
 */
#include "engine/app/energy_saver.h"

#include <memory>
#include <optional>

#include "engine/owner/reply.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_requests.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// How long a settings page may take to load, in steps.
constexpr double kSettingsStep = 0.1;
// 150 waits of 0.1 s give a page about 15 seconds to become usable, plus whatever time the
// evaluations take.
constexpr int kSettingsSteps = 150;
constexpr const char* kSettingsURL = "chrome://settings/performance";

// One "power.energySaver" across every Chromium: the reply waits for all of them and
// reports the first one's values (the first persistent profile in id order).
struct EnergySaverRun {
  std::string id;
  // Profiles that have not reported yet. Each must call Finish exactly once, or the reply is sent
  // too early or not at all.
  int left = 0;
  std::optional<Json> first;         // {"was", "state"} of the first profile
  std::optional<std::string> error;  // the first failure
  std::string firstProfile;
};

void CloseSettingsTab(const std::string& key) {
  Tab* found = FindLiveTab(key);
  if (!found || !found->browser) return;
  // Marked before the close starts, so that code checking this flag skips the tab while the
  // browser is going away.
  found->lifecycle.closing = true;
  found->browser->GetHost()->CloseBrowser(true);
}

// Records one profile's outcome. With two profiles `left` goes 2, 1, 0: the first call only stores
// its result and the second replies. The earliest error is kept and wins over any values.
void Finish(const std::shared_ptr<EnergySaverRun>& run, const std::string& profile,
            const std::optional<Json>& values, const std::optional<std::string>& error) {
  if (error && !run->error) run->error = error;
  if (values && profile == run->firstProfile) run->first = values;
  if (--run->left > 0) return;
  if (run->error) {
    ReplyError(run->id, *run->error);
  } else if (run->first) {
    Reply(run->id, *run->first);
  } else {
    ReplyError(run->id, "Chromium's preferences are not ready");
  }
}

// Sets the state in settings tab `key` of `profile`, retrying while the page loads.
void SetInSettings(const std::shared_ptr<EnergySaverRun>& run, const std::string& profile,
                   const std::string& key, int state, int step) {
  // The single way out for a profile that got a tab: it closes the tab and then counts the profile
  // as finished.
  auto done = [run, profile, key](const std::optional<Json>& values,
                                  const std::optional<std::string>& error) {
    CloseSettingsTab(key);
    Finish(run, profile, values, error);
  };
  auto retry = [run, profile, key, state, step, done](const std::string& why) {
    if (step >= kSettingsSteps) {
      done(std::nullopt, "Chromium's preferences are not ready: " + why);
      return;
    }
    // Captures the tab's key and not the tab, which may be gone when the timer fires. The next
    // step looks it up again.
    dispatch::MainQueue::PostAfter(kSettingsStep, [run, profile, key, state, step] {
      SetInSettings(run, profile, key, state, step + 1);
    });
  };
  Tab* found = FindTab(key);
  if (!found) {
    done(std::nullopt, "Chromium's preferences are not ready: the settings page closed");
    return;
  }
  Tab& tab = *found;
  // A new tab may still show another URL, and the preference API belongs to the settings page, so
  // nothing is evaluated before the address matches.
  if (!tab.browser || !tab.browser->GetMainFrame()->GetURL().ToString().starts_with(kSettingsURL)) {
    retry("the settings page did not load");
    return;
  }
  Eval(tab, EnergySaverExpression(state), 0,
       [retry, done](const std::optional<Json>& result, const std::optional<std::string>& error) {
         // The script's returned object sits at /result/value in the DevTools answer. If it is
         // absent, `value` is null and the step is retried.
         Json value = result ? result->value("/result/value"_json_pointer, Json()) : Json();
         if (error || !value.is_object()) {
           // The settings page's scripts may not have run yet.
           retry(error.value_or("no answer"));
         } else if (!S(value, "error").empty()) {
           // The script ran and Chromium refused the change, so trying again is pointless and this
           // ends the profile's part.
           done(std::nullopt, S(value, "error"));
         } else {
           done(Json{{"state", value.value("state", Json())}, {"was", value.value("was", -1)}},
                std::nullopt);
         }
       });
}

// The state param as 0 to 3; none for anything else (a fraction, a string, absent).
std::optional<int> StateParam(const Json& params) {
  auto state = params.find("state");
  if (state == params.end() || !state->is_number()) return std::nullopt;
  double value = state->get<double>();
  for (int allowed = 0; allowed <= 3; ++allowed) {
    if (value == allowed) return allowed;
  }
  return std::nullopt;
}

}  // namespace

// The name is inserted as a JSON string, which is also a valid JavaScript literal. The state is
// read again after the write, so the answer shows what Chromium holds and not what was asked for.
std::string EnergySaverExpression(int state) {
  std::string name = JSON(kBatterySaverPreference);
  return "(async () => {"
         " const read = async () => { const pref = await chrome.settingsPrivate.getPref(" +
         name +
         "); return pref ? pref.value : undefined; };"
         " const before = await read();"
         " let error = '';"
         " try { if (!(await chrome.settingsPrivate.setPref(" +
         name + ", " + std::to_string(state) +
         "))) error = 'Chromium refused the battery saver state'; }"
         " catch (e) { error = String(e && e.message || e); }"
         " return {was: Number.isInteger(before) ? before : -1, state: await read(), error}; })()";
}

void EnergySaverRequest(const Json& params, const std::string& id) {
  std::optional<int> state = StateParam(params);
  if (!state) {
    ReplyError(id, "state must be 0, 1, 2 or 3");
    return;
  }
  // Every Chromium keeps its own Local State: each persistent profile's gets the mode.
  std::vector<std::string> persistent;
  for (const auto& [profileId, profile] : profiles) {
    if (!profile.isPrivate && profile.ready) persistent.push_back(profileId);
  }
  if (persistent.empty()) {
    ReplyError(id, "Chromium's preferences are not ready");
    return;
  }
  auto run = std::make_shared<EnergySaverRun>();
  run->id = id;
  // Set to the full count before the loop, because Finish can run inside it when a tab cannot be
  // made. Counting up as tabs open would let an early failure reach zero and reply before the
  // other profiles had started.
  run->left = static_cast<int>(persistent.size());
  run->firstProfile = persistent.front();
  for (const std::string& profile : persistent) {
    std::string key = Create(profile, kSettingsURL, "", true);
    if (key.empty()) {
      Finish(run, profile, std::nullopt, "Chromium's preferences are not ready");
      continue;
    }
    SetInSettings(run, profile, key, *state, 0);
  }
}

}  // namespace nc
