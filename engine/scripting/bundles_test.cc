// Script list checks and the sharing of equal source texts.
#include "engine/scripting/bundles.h"

#include <gtest/gtest.h>

namespace nc {
namespace {

TEST(ScriptBundlesTest, ScriptListChecks) {
  struct Case {
    Json scripts;
    std::optional<std::string> error;
  };
  // World names are tried on both sides of the limit, 128 and 129 units, and with and without the
  // reserved prefix. In the last case a good first script does not save the list, because the
  // second one's numeric source is rejected.
  const Case cases[] = {
      {Json::array(), std::nullopt},
      {Json::array({{{"source", "a()"}, {"world", "nuv"}, {"mainOnly", true}}}), std::nullopt},
      {Json::array({{{"source", "a()"}, {"world", std::string(128, 'w')}}}), std::nullopt},
      {Json::object(), "Invalid scripts or relays"},
      {Json(), "Invalid scripts or relays"},
      {Json::array({"a()"}), "Invalid page script"},
      {Json::array({{{"source", ""}}}), "Invalid page script"},
      {Json::array({{{"source", "a()"}, {"world", "__nuv_state"}}}), "Invalid page script"},
      {Json::array({{{"source", "a()"}, {"world", std::string(129, 'w')}}}), "Invalid page script"},
      {Json::array({{{"source", "a()"}}, {{"source", 5}}}), "Invalid page script"},
  };
  for (const Case& test : cases)
    EXPECT_EQ(ScriptsInvalid(test.scripts), test.error) << test.scripts.dump();
}

// Compares addresses, not texts. The table holds sources weakly, so `first` must still be alive
// when `second` is made. The absent "mainOnly" reads as false.
TEST(ScriptBundlesTest, EqualSourcesAreHeldOnce) {
  Json scripts = Json::array({{{"source", "shared()"}, {"end", true}}});
  auto first = ScriptsShared(scripts);
  auto second = ScriptsShared(scripts);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].source.get(), (*second)[0].source.get());
  EXPECT_TRUE((*first)[0].end);
  EXPECT_FALSE((*first)[0].mainOnly);
}

}  // namespace
}  // namespace nc
