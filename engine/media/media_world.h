// The media world: an isolated world of the engine's own in each page's main frame, where
// the media session, picture-in-picture and capture watchers run and report through
// their bindings, and the page-world wrappers they need (a page's MediaSession handlers
// live only in the page's world). Also the document description every media snapshot
// carries.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

constexpr const char* kMediaHooksWorld = "__nuv_media";

// Installs the watchers in the tab's current document and, before any page script, in
// every later one (once, when the tab is attached).
void InstallMediaWatchers(Tab& tab);

// Adds the main document's identity to `snapshot`: "document" (the layer's document
// token), "frameId" and "source" {"version": 1, "frame", "nativeDocument"} from the main
// frame's page context. False when the main document has no page context yet.
bool AddMainDocument(const Tab& tab, Json& snapshot);

// The main document's origin, or "" before its page context is known.
std::string MainOrigin(const Tab& tab);

}  // namespace nc
