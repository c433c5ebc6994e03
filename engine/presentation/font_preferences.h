// Font preferences of a tab's profile: "page.fonts" sets the four generic font families
// and the default fixed font size, "page.minimumFont" the minimum font size.
//
// The families and the fixed size go to every page of the profile through DevTools
// (Page.setFontFamilies, Page.setFontSizes), each time in a fresh session on the page's
// target: Chromium takes font families only once per session. The profile keeps the
// values, and every page of it whose DevTools agent attaches later gets them too. The
// minimum font size has no DevTools command: it is set as the profile's own preference
// through the browser's settings page, where Chromium reads it for every page of the
// profile (new documents show it). A private profile has no settings page.
#pragma once

#include <map>
#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// Chromium's own defaults on Linux, which an empty family or a missing size brings back.
constexpr const char* kDefaultStandardFont = "Times New Roman";
constexpr const char* kDefaultSerifFont = "Times New Roman";
constexpr const char* kDefaultSansFont = "Arial";
constexpr const char* kDefaultFixedFont = "Monospace";
constexpr int kDefaultFixedFontSize = 13;

void PageFamilies(Tab& tab, const Json& params, const std::string& id);
void PageMinimumFont(Tab& tab, const Json& params, const std::string& id);

// Registers the font preferences with tabs (once): pages get their profile's fonts when
// their DevTools agent attaches, and a closed profile's fonts are forgotten.
void InstallFontPreferences();

}  // namespace nc
