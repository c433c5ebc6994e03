// The extensions' tables: the catalogs, the workers and their calls, the virtual
// documents, the owner's asks and the popups' text-input reports.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/base/completion.h"
#include "engine/base/engine_state.h"
#include "engine/extensions/asks.h"
#include "engine/extensions/catalog.h"
#include "engine/extensions/virtual_documents.h"
#include "engine/extensions/workers.h"

namespace nc {

// A caller waiting for a worker lookup.
struct WorkerWaiter {
  WorkerFound found;
  Completion failed;
};

struct ExtensionsState : EngineState {
  // Empties the tables in the order the workers, the virtual documents, the catalogs,
  // the asks (answered by their callbacks' ends) and the popups' text need.
  ~ExtensionsState() override;
  // By profile id.
  std::map<std::string, ProfileCatalog> extensionCatalogs;
  std::map<std::string, ExtensionWorker> extensionWorkers;
  std::map<std::string, std::string> extensionWorkerStatus;
  std::map<int, ExtensionCall> extensionCalls;
  // Worker key to the callers waiting for its one running lookup, in arrival order.
  std::map<std::string, std::vector<WorkerWaiter>> workerWaiters;
  // Worker session to its console release state: 1 in flight, 2 in flight and asked again.
  std::map<std::string, int> consoleReleases;
  std::map<std::string, ExtensionVirtual> virtualFrames;  // frame key -> frame
  std::map<std::string, int32_t> virtualTabNumbers;       // virtual key -> tab number
  std::map<std::string, Consent> consentAsks;
  std::map<std::string, DesktopMediaAsk> desktopMediaAsks;
  // Popup token -> the JSON text of the last "popup.textInput" sent for it.
  std::map<std::string, std::string> popupTextMemory;
  // Popups whose read is under way.
  std::set<std::string> popupTextReads;
};

inline ExtensionsState& GetExtensionsState() { return EngineStateOf<ExtensionsState>(); }

}  // namespace nc
