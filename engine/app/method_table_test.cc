#include "engine/app/method_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace nc {
namespace {

// The dispatcher answers a method that needs no tab before the tab gate and any other
// after it; a row of the first kind placed among the second would change which error an
// owner gets, so the table keeps the two halves apart.
TEST(MethodTable, MethodsWithoutTabComeFirstAndEachRowHasOneHandler) {
  bool perTabSeen = false;
  for (const Method& row : MethodTable()) {
    EXPECT_NE(row.withoutTab == nullptr, row.withTab == nullptr) << row.name;
    if (row.withTab) perTabSeen = true;
    EXPECT_FALSE(row.withoutTab && perTabSeen) << row.name << " comes after a per-tab method";
    EXPECT_FALSE(row.withoutTab && row.beforeAdoption) << row.name;
  }
}

TEST(MethodTable, EveryMethodIsFoundAtItsOwnRow) {
  std::set<std::string> names;
  for (const Method& row : MethodTable()) {
    EXPECT_TRUE(names.insert(std::string(row.name)).second) << row.name << " has two rows";
    if (!row.family) {
      EXPECT_EQ(FindMethod(row.name), &row) << row.name;
    }
  }
  EXPECT_EQ(FindMethod("tab.creat"), nullptr);
  EXPECT_EQ(FindMethod("tab.create.x"), nullptr);
  EXPECT_EQ(FindMethod(""), nullptr);
}

TEST(MethodTable, OnlyAdoptCloseAndStateRunBeforeAdoption) {
  std::set<std::string> allowed;
  for (const Method& row : MethodTable()) {
    if (row.beforeAdoption) allowed.insert(std::string(row.name));
  }
  EXPECT_EQ(allowed, (std::set<std::string>{"tab.adopt", "tab.close", "tab.state"}));
}

}  // namespace
}  // namespace nc
