// Extension asks that wait for the user, watched in the extension's worker and raised on
// the application's browser-process handler: a desktop-media pick
// (chrome.desktopCapture.chooseDesktopMedia) and the consent to remove the extension
// (chrome.management.uninstallSelf with "showConfirmDialog"). Headless Chromium would
// show its own picker or dialog, which no one can answer, and leave the extension
// waiting for good; so the wrapper keeps such calls from Chromium, reports them, and
// settles them with the owner's answer:
//   - a pick gets the chosen display source as its stream id ("" when cancelled) with
//     "canRequestAudioTrack" as the owner allowed;
//   - an accepted removal removes the extension for real (uninstallSelf without the
//     dialog); a refused one fails the extension's call.
// cancelDesktopMedia on an open pick, and a worker that stops or restarts, withdraw the
// worker's open asks.
//
// The answers come back through the wrapper's control object, which only the layer's
// session holds, so the extension can neither answer its own asks nor reach the report
// binding.
#pragma once

#include <string>

namespace cef::chromium {

// The wrapper's section for these calls; it runs inside the worker watch's wrapper and
// defines `asks`, the control object's function that settles an ask with the layer's
// answer.
std::string ExtensionAsksWatchSource();

}  // namespace cef::chromium
