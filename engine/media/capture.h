// A page's screen, window, tab, camera and microphone capture for the owner:
// "media.capture.state" describes it, "media.capture.stop" stops a kind of it (or refuses
// a waiting picker, kind "picker"), "media.capture.grant" answers a page's waiting
// getDisplayMedia picker with a display source and "media.capture.switch" moves a live
// display capture to another source; "media.capture.changed" tells the owner when it
// changes. Headless Chromium can capture only the calling tab itself, so that is the one
// source a grant or switch can give.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// The display source that params name: "tab:<browser id>" of a hookable tab,
// "window:<n>" or "screen:<n>" (n: the unsigned 32-bit value of "id"), or "".
std::string NativeDisplaySource(const Json& params);

void CaptureGrant(Tab& tab, const Json& params, const std::string& id);
void CaptureSwitch(Tab& tab, const Json& params, const std::string& id);
void CaptureState(Tab& tab, const Json& params, const std::string& id);
void CaptureStop(Tab& tab, const Json& params, const std::string& id);

// The wrapper reported the capture of the document it runs in.
void OnCaptureReport(Tab& tab, const Json& report, int contextId);

// The owner's description of the tab's capture, or null when it cannot be described.
Json CaptureSnapshot(Tab& tab);

// True when a freeze or discard with capture params may go on: the params name the
// current capture ("captureToken", "captureDocument") and nothing is captured or shown
// in picture-in-picture.
bool CaptureAllowsLifecycleChange(Tab& tab, const Json& params);

}  // namespace nc
