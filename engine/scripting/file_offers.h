// Files an agent of the owner offers to the page's next file chooser ("files.offer"). The
// offer belongs to the main frame's document of the moment it was made: only a chooser
// of that very document takes it, and the offer ends with that document.
//
// While files are offered, the tab's top DevTools session intercepts file choosers, and
// the layer leaves each chooser to it instead of asking the owner; the next chooser takes
// the files (once) and interception stops, so every later chooser goes to the owner
// again. "files.taken" tells the agent what became of its files.
#pragma once

#include <string>
#include <vector>

#include "engine/base/values.h"
#include "engine/tabs/tab.h"

namespace nc {

struct TabFileOffer : TabRecord {
  std::vector<std::string> agentFiles;  // the offered paths; empty while none are offered
  std::string frameId;                  // the main frame they were offered to
  std::string documentToken;            // and its document then
};

inline TabFileOffer& FileOfferOf(Tab& tab) { return tab.records.Get<TabFileOffer>(); }

// "files.offer" {"paths"} or {"withdraw": true} -> {}.
void FilesOffer(Tab& tab, const Json& params, const std::string& id);

// Page.fileChooserOpened of the top session: the offered files go into the chooser's
// field when it belongs to their document.
void AgentFilesEvent(Tab& tab, const Json& params, const std::string& session);

// The main frame begins another document: its offer can never be taken any more.
void EndFileOffer(Tab& tab);

}  // namespace nc
