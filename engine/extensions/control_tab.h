// The extension control tab: a tab whose main frame shows exactly "chrome://extensions/".
// Its DevTools session can reach the profile's extension workers and its main world has
// chrome.developerPrivate and chrome.management.
#pragma once

namespace nc {

struct Tab;

constexpr const char* kControlTabURL = "chrome://extensions/";

bool IsControlTab(const Tab& tab);

// True when the tab's profile is private (or unknown).
bool IsPrivateProfileTab(const Tab& tab);

}  // namespace nc
