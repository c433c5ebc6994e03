// Where tabs' own tables (the registry with the browser index, the profiles, the
// extension popups) end in teardown: after every folder above tabs, before the owner
// link's tables. The tables themselves are declared beside their code.
#pragma once

#include "engine/base/engine_state.h"

namespace nc {

struct TabsState : EngineState {
  // Empties the extension popups, the tab registry and the profiles, in that order;
  // their records are destroyed unanswered.
  ~TabsState() override;
};

// Tabs' install step: registers its state, after the owner link's.
void InstallTabs();

}  // namespace nc
