// The capture wrapper: a script in the page's own world of every document, installed
// before any page script. It keeps the tracks the page's getUserMedia and getDisplayMedia
// calls got and reports which kinds are live (camera, microphone, a tab, window or screen
// of the display, display audio) through a binding. A getDisplayMedia call waits as a
// picker for the owner's grant: headless Chromium shows no picker of its own, and with
// its switch "auto-accept-this-tab-capture" it captures the calling tab when asked for
// "the current tab", which is what a grant of the tab itself does.
//
// The wrapper has to live in the page's world to reach the page's streams, so a page can
// misreport its own capture or settle its own picker; neither reaches beyond the page's
// own tab.
#pragma once

#include <string>

namespace nc {

constexpr const char* kCaptureBinding = "__nuvCapture";

// The wrapper's source; running it twice in one document installs it once.
extern const char* const kCaptureWrapperSource;

// The expression that gives the oldest waiting picker the calling tab itself, with its
// audio when `audio`; true when a picker was waiting.
std::string CaptureGrantExpression(bool audio);
// The expression that stops the live tracks of `kind` ("camera", "microphone", "tab",
// "window", "screen", "display" for all of the display, "" for everything) or, for
// "picker", refuses the waiting pickers; true when something stopped.
std::string CaptureStopExpression(const std::string& kind);

}  // namespace nc
