/*
 * Checks which new targets use up a dropped link and for how long, passing made-up times to Add
 * and Take so that no test has to wait.
 */
#include "platform/cef/chromium/targets/dropped_links.h"

#include <gtest/gtest.h>

namespace cef::chromium {
namespace {

nlohmann::json Target(const std::string& url, const std::string& type = "page",
                      const std::string& opener = "") {
  nlohmann::json info = {{"targetId", "T"}, {"type", type}, {"url", url}};
  // The field is left out, not set empty, when there is no opener.
  if (!opener.empty()) info["openerId"] = opener;
  return info;
}

TEST(DroppedLinks, TakesOnlyAnOpenerlessPageAtADroppedURL) {
  struct Case {
    const char* name;
    nlohmann::json info;
    bool taken;
  };
  const Case cases[] = {
      {"the dropped link's tab", Target("https://a.test/"), true},
      {"another URL", Target("https://b.test/"), false},
      {"a popup of a page", Target("https://a.test/", "page", "OPENER"), false},
      {"not a page", Target("https://a.test/", "service_worker"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh table for each case: a drop that a refused target leaves behind cannot match in the
    // next one.
    DroppedLinks links;
    links.Add("https://a.test/", 100);
    EXPECT_EQ(links.Take(c.info, 101), c.taken);
  }
}

TEST(DroppedLinks, EachDropTakesOneTabUntilItExpires) {
  DroppedLinks links;
  links.Add("https://a.test/", 0);
  links.Add("https://a.test/", 1);
  EXPECT_TRUE(links.Take(Target("https://a.test/"), 2));
  EXPECT_TRUE(links.Take(Target("https://a.test/"), 2));
  EXPECT_FALSE(links.Take(Target("https://a.test/"), 2)) << "two drops, two tabs";

  // Dropped at 10 and taken at 20, an age of exactly 10 seconds still counts. That Take uses the
  // drop up, so the second check needs its own, which at 20.5 is 10.5 seconds old.
  links.Add("https://late.test/", 10);
  EXPECT_TRUE(links.Take(Target("https://late.test/"), 10 + DroppedLinks::kDropSeconds))
      << "still in time at the limit";
  links.Add("https://late.test/", 10);
  EXPECT_FALSE(links.Take(Target("https://late.test/"), 10.5 + DroppedLinks::kDropSeconds))
      << "a drop past its time found no tab";
}

}  // namespace
}  // namespace cef::chromium
