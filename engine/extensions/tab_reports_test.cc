// Extension reports about a tab: a creation report explains the tab whatever extension
// id it carries, as the id is checked only where it names what the owner acts on.
#include "engine/extensions/tab_reports.h"

#include <gtest/gtest.h>

#include "engine/tabs/tab.h"

namespace nc {
namespace {

TEST(NativeExtensionTab, ACreationReportExplainsTheTabWhateverItsExtensionId) {
  for (const Json& id : {Json(std::string(32, 'e')), Json("not an id"), Json(""), Json(7)}) {
    SCOPED_TRACE(id.dump());
    Tab tab;
    tab.key = "tab-1";
    tab.profile = "p";
    tab.creation.clientCreated = false;
    NativeExtensionTab(tab, {{"extensionId", id}, {"active", true}, {"openerBrowserId", 99}});
    ASSERT_TRUE(tab.creation.extension.is_object());
    EXPECT_EQ(tab.creation.extension["openerTab"], nullptr);
    EXPECT_FALSE(tab.creation.extension.contains("openerBrowserId"));
    EXPECT_TRUE(tab.creation.active);
  }
}

}  // namespace
}  // namespace nc
