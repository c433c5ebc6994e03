// Hands one DevTools message to a browser's observers the way the observer interface
// promises: first the raw text to OnDevToolsMessage, then, unless an observer consumed
// it, the answer to OnDevToolsMethodResult or the event to OnDevToolsEvent.
// Shared by the backends.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_devtools_message_observer.h"

namespace cef {

// `message` is the parsed form of `text`.
void DeliverDevToolsMessage(CefRefPtr<CefBrowser> browser,
                            const std::vector<CefRefPtr<CefDevToolsMessageObserver>>& observers,
                            const std::string& text, const nlohmann::json& message);

}  // namespace cef
