/*
 * Tells whether a tab's main frame shows the control page at this moment, by exact URL, and
 * whether its profile counts as private.
 */
#include "engine/extensions/control_tab.h"

#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"

namespace nc {

bool IsControlTab(const Tab& tab) {
  if (!tab.browser) return false;
  CefRefPtr<CefFrame> frame = tab.browser->GetMainFrame();
  return frame && frame->GetURL().ToString() == kControlTabURL;
}

bool IsPrivateProfileTab(const Tab& tab) {
  auto profile = profiles.find(tab.profile);
  return profile == profiles.end() || profile->second.isPrivate;
}

}  // namespace nc
