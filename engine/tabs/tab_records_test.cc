#include "engine/tabs/tab_records.h"

#include <gtest/gtest.h>

#include <utility>

namespace nc {
namespace {

struct Counted : TabRecord {
  static inline int alive = 0;
  int value = 7;
  Counted() { ++alive; }
  ~Counted() override { --alive; }
};

struct Other : TabRecord {
  int value = 1;
};

// Records of two subsystems live side by side in one tab, are made on first use, move
// with the tab and die with it; reading through a const tab never makes one.
TEST(TabRecords, EachTypeHasItsOwnRecordThatLivesAsLongAsTheTab) {
  {
    TabRecords records;
    const TabRecords& reader = records;
    EXPECT_EQ(reader.Get<Counted>().value, 7);  // the default, without making a record
    EXPECT_EQ(Counted::alive, 1);               // only the shared default exists

    records.Get<Counted>().value = 3;
    records.Get<Other>().value = 4;
    EXPECT_EQ(Counted::alive, 2);
    EXPECT_EQ(reader.Get<Counted>().value, 3);
    EXPECT_EQ(reader.Get<Other>().value, 4);

    TabRecords moved = std::move(records);
    EXPECT_EQ(moved.Get<Counted>().value, 3);
    EXPECT_EQ(Counted::alive, 2);
  }
  EXPECT_EQ(Counted::alive, 1);
}

}  // namespace
}  // namespace nc
