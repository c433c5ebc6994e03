// Tabs that Chromium made by itself (popups above all): how they are described to the
// owner ("tab.created", the "tab.adopt" reply) and when they are announced or retired.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// The created state of a tab: profile, privacy, opener, source, URL and purpose.
Json CreatedState(const Tab& tab);

// Announces an explained engine-created tab with "tab.created", once.
void PublishNativeCreation(Tab& tab);

// Runs after creation for a new engine-created tab: announces it when something explains
// it, and closes it otherwise.
void FinishNativeCreation(const std::string& key);

}  // namespace nc
