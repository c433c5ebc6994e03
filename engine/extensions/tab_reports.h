// Reports of what an extension did with a tab, or asks of the owner about it, as the
// layer raises them, turned into the tab's extension record and the owner's events.
#pragma once

#include <optional>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// Longest side panel URL or path an extension may hand the owner.
constexpr size_t kMaxSidePanelURL = 8192;

// By the report's "requestedKind": "tabOperation" -> "extension.tabOperation";
// "activate" -> "tab.extensionActivate"; "focus" -> "tab.extensionFocus"; "sidePanel"
// -> "extension.sidePanelOpen"; "sidePanelOptions" -> "extension.sidePanelOptions".
// Any other report is a creation report: the tab becomes explained as the extension's,
// is announced with "tab.created" and reported with "tab.extensionCreated". Reports
// that fail their checks send nothing.
void NativeExtensionTab(Tab& tab, const Json& report);

// The "extension.sidePanelOpen" params of a side panel report: the panel must be a page
// of the reporting extension itself.
std::optional<Json> ExtensionSidePanelRequest(const Json& report);
// The "extension.sidePanelOptions" params of a side panel options report.
std::optional<Json> ExtensionPanelOptionsEvent(const Json& report);

}  // namespace nc
