/*
 * Builds the expressions through which a grant or stop reaches the wrapper's settle function in
 * the page.
 */
#include "engine/media/capture_wrapper.h"

#include "engine/base/values.h"
#include "engine/media/capture_wrapper.js.h"

namespace nc {

const char* const kCaptureWrapperSource = kCaptureWrapperJs;

std::string CaptureGrantExpression(bool audio) {
  return "window.__nuvCaptureSettle({grant: true, audio: " + std::string(audio ? "true" : "false") +
         "})";
}

std::string CaptureStopExpression(const std::string& kind) {
  // JSON turns the kind into a quoted literal, so tab gives {stop: "tab"}.
  return "window.__nuvCaptureSettle({stop: " + JSON(kind) + "})";
}

}  // namespace nc
