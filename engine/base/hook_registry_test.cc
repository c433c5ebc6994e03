/*
 * Checks both ways of adding to HookRegistry: unnamed hooks compared by value, here plain
 * pointers, and named ones looked up by name, here functions, which have no equality and so could
 * not go through Add.
 */
#include "engine/base/hook_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace nc {
namespace {

TEST(HookRegistryTest, UnnamedHooksKeepTheirOrderAndAreAddedOnce) {
  int first = 0, second = 0;
  HookRegistry<int*> registry;
  registry.Add(&first);
  registry.Add(&second);
  // The repeat neither adds an entry nor moves the first one to the end.
  registry.Add(&first);
  EXPECT_EQ(registry.Hooks(), (std::vector<int*>{&first, &second}));
}

TEST(HookRegistryTest, NamedHooksAreFoundByNameAndReplaced) {
  HookRegistry<std::function<std::string()>> registry;
  registry.Register("a", [] { return std::string("a1"); });
  registry.Register("b", [] { return std::string("b"); });
  // Takes over the slot of "a1", which is why the size below is 2 and not 3.
  registry.Register("a", [] { return std::string("a2"); });
  // ASSERT rather than EXPECT, since the next line dereferences the result.
  ASSERT_NE(registry.Find("a"), nullptr);
  EXPECT_EQ((*registry.Find("a"))(), "a2");
  EXPECT_EQ((*registry.Find("b"))(), "b");
  EXPECT_EQ(registry.Find("c"), nullptr);
  EXPECT_EQ(registry.Find(""), nullptr);
  EXPECT_EQ(registry.Hooks().size(), 2u);
}

}  // namespace
}  // namespace nc
