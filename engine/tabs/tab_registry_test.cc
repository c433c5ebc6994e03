#include "engine/tabs/tab_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tabs/tab_registry_edits.h"

namespace nc {
namespace {

class TabRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    AddTab("tab-1");
    AddTab("tab-2").lifecycle.closing = true;
    IndexBrowser(11, "tab-1");
    IndexBrowser(12, "tab-2");
  }
  void TearDown() override { ClearTabRegistry(); }
};

// A tab is found whatever its state; a live tab only while it is not closing.
TEST_F(TabRegistryTest, LiveLookUpLeavesOutClosingAndMissingTabs) {
  struct Case {
    std::string key;
    bool found;
    bool live;
  };
  for (const Case& c : std::vector<Case>{{"tab-1", true, true},
                                         {"tab-2", true, false},
                                         {"tab-3", false, false},
                                         {"", false, false}}) {
    EXPECT_EQ(FindTab(c.key) != nullptr, c.found) << c.key;
    EXPECT_EQ(FindLiveTab(c.key) != nullptr, c.live) << c.key;
    if (c.found) {
      EXPECT_EQ(FindTab(c.key)->key, c.key);
    }
  }
}

// A forgotten tab leaves the registry at once; its browser keeps naming the key until it
// closes, but leads to no record.
TEST_F(TabRegistryTest, ForgottenTabKeepsItsBrowserKeyButNoRecord) {
  EXPECT_EQ(FindTabOfBrowser(11), FindTab("tab-1"));
  ForgetTab("tab-1");
  EXPECT_EQ(FindTab("tab-1"), nullptr);
  EXPECT_EQ(FindTabOfBrowser(11), nullptr);
  EXPECT_EQ(KeyOfBrowser(11), "tab-1");
  UnindexBrowser(11);
  EXPECT_EQ(KeyOfBrowser(11), "");
  EXPECT_FALSE(BrowserIndexed(11));

  std::vector<std::string> walked;
  for (const Tab& tab : AllTabs()) walked.push_back(tab.key);
  EXPECT_EQ(walked, std::vector<std::string>{"tab-2"});
  EXPECT_EQ(TabCount(), 1u);
}

}  // namespace
}  // namespace nc
