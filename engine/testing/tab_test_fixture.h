// A test fixture for engine code that works on tabs: the layer's test double as the
// browser, one ready profile "p" on its global context, and every state the test made
// ended after it, as teardown ends them.
#pragma once

#include <gtest/gtest.h>

#include "engine/base/engine_state.h"
#include "engine/cdp/install.h"
#include "engine/hosting/install.h"
#include "engine/owner/owner_state.h"
#include "engine/page/install.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tabs_state.h"
#include "platform/cef/cef_command_line.h"
#include "platform/cef/testing/fake_cef.h"

namespace nc {

class TabTest : public testing::Test {
 protected:
  void SetUp() override {
    // As the engine wires them at start-up.
    InstallOwner();
    InstallTabs();
    InstallHosting();
    InstallDevTools();
    InstallPage();
    ASSERT_TRUE(
        cef_.Initialize(CefSettings(), CefCommandLine::CreateCommandLine(), nullptr, nullptr));
    profiles["p"].context = cef_.GlobalRequestContext();
    profiles["p"].ready = true;
  }

  void TearDown() override {
    for (const auto& browser : cef_.browsers()) browser->FinishClose();
    cef::testing::RunPendingTasks();
    DestroyEngineStates();
  }

  cef::testing::FakeCef cef_;
};

}  // namespace nc
