// What an extension asks of the owner's interface about one of its tabs, watched in the
// extension's worker: a tab made active (chrome.tabs.update with "active", or
// chrome.tabs.highlight), a window focused (chrome.windows.update with "focused",
// reported for the window's active tab), its side panel opened (chrome.sidePanel.open,
// with the panel URL set for that tab or the default one) or configured for a tab
// (chrome.sidePanel.setOptions with a tab id), and the tab operations that the owner's
// tab strip must mirror: a tab moved (chrome.tabs.move) or pinned or unpinned
// (chrome.tabs.update with "pinned").
//
// The wrapper reports after Chromium carried the call out, with the tab Chromium
// answered with, except the side panel's open: Chromium opens its own panel only for a
// user gesture, but the panel the owner shows is the owner's, so the ask is reported
// as the extension made it and Chromium's answer reaches the extension unchanged.
#pragma once

#include <string>

namespace cef::chromium {

// Operation numbers of a "tabOperation" report.
constexpr int kTabOperationMove = 1;
constexpr int kTabOperationPin = 2;

// The wrapper's section for these calls. It runs inside the worker watch's wrapper and
// uses what that took from the global first: `report`, `stringify`, `apply`, `then`.
std::string ExtensionTabRequestsWatchSource();

}  // namespace cef::chromium
