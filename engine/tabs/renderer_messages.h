// Renderer messages: the subsystems above tabs that answer a renderer message by name
// ("nuv.health.pong", "nuv.media.frame", ...) register a handler once at start-up; the
// browser client hands each message from a renderer to the handler of its name.
#pragma once

#include <functional>
#include <string>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_values.h"

namespace nc {

struct Tab;

// `tab` is the record of the sending browser, or null when it has none; `frame` is the
// sending frame (may be null or no longer valid).
using RendererMessageHandler =
    std::function<void(Tab* tab, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                       CefRefPtr<CefListValue> arguments)>;

void RegisterRendererMessage(const std::string& name, RendererMessageHandler handler);

// The handler of `name`, or null.
const RendererMessageHandler* FindRendererMessage(const std::string& name);

}  // namespace nc
