// The owner's bridge requests ("ext.bridge."), sent to a profile's extension control tab:
// the catalog, virtual frames, extension files, operations run in an extension's worker,
// replies to the worker's bridge calls and, in diagnostic runs, putting workers to sleep.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void BridgeCatalogRequest(Tab& tab, const Json& params, const std::string& id);
void BridgeRegister(Tab& tab, const Json& params, const std::string& id);
void BridgeUnregister(Tab& tab, const Json& params, const std::string& id);
void BridgeFiles(Tab& tab, const Json& params, const std::string& id);
void BridgeInvoke(Tab& tab, const Json& params, const std::string& id);
void BridgeReply(Tab& tab, const Json& params, const std::string& id);
void BridgeTestingSleep(Tab& tab, const Json& params, const std::string& id);
// Every other name of the family: checked as an invoke, then "Unknown bridge method".
void BridgeUnknown(Tab& tab, const Json& params, const std::string& id);

// The sender record a worker sees for a message from a registered frame.
struct ExtensionVirtual;
Json BridgeSender(const std::string& extension, const ExtensionVirtual& frame, bool isPrivate);

}  // namespace nc
