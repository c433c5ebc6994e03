/*
 * Switches a tab's focus emulation for the owner and keeps the latest text-input report of its
 * page. Reports replace the stored state and are passed on, requests read it, and a reset sets it
 * to null.
 */
#include "engine/page/focus.h"

#include "engine/cdp/cdp.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/owner/reply.h"
#include "engine/page/tab_text_input.h"
#include "engine/tabs/client.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {

void TabFocus(Tab& tab, const Json& params, const std::string& id) {
  const TabHosting& hosting = HostingOf(tab);
  if (!hosting.externallyHosted || !hosting.window || !hosting.browserView) {
    ReplyError(id, "External focus requires an externally hosted tab");
    return;
  }
  bool focused = B(params, "focused");
  // Only gaining focus needs a visible tab; a hidden one can still lose it.
  if (focused && !hosting.visible) {
    ReplyError(id, "Cannot focus a hidden tab");
    return;
  }
  std::string key = tab.key;
  CDP(tab, "Emulation.setFocusEmulationEnabled", {{"enabled", focused}},
      [key, id, focused](const std::optional<Json>&, const std::optional<std::string>& error) {
        // Looked up again because the tab may have closed before the answer came.
        Tab* found = FindTab(key);
        if (error || !found) {
          ReplyError(id, "CEF refused external focus");
          return;
        }
        // Recorded only after the command succeeded, so a refusal leaves the old value.
        HostingOf(*found).focused = focused;
        Reply(id, {{"focused", focused}});
      });
}

void TabTextInputRequest(Tab& tab, const Json&, const std::string& id) {
  const Json& state = TextInputOf(tab).state;
  Reply(id, {{"state", state.is_object() ? state : Json()}, {"available", 1}});
}

void OnTextInputReport(Tab& tab, const Json& report, int) {
  // A report of another version is dropped and the previous state stays.
  if (!report.is_object() || N(report, "stateVersion") != 1) return;
  TextInputOf(tab).state = report;
  if (!tab.internal) Event("page.textInput", &tab, report);
}

void ResetTextInput(Tab& tab) { TextInputOf(tab).state = nullptr; }

}  // namespace nc
