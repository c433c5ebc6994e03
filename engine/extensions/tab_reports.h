// Reports of what an extension did with a tab, as the layer raises them, turned into the
// tab's extension record and the owner's events.
#pragma once

#include "engine/base/values.h"

namespace nc {

struct Tab;

// A creation report (no "requestedKind" of an operation): the tab becomes explained as
// the extension's, is announced with "tab.created" and reported with
// "tab.extensionCreated".
void NativeExtensionTab(Tab& tab, const Json& report);

}  // namespace nc
