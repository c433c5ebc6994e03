#include "platform/atspi/toolbar_walk.h"

#include <gtest/gtest.h>

#include <map>

namespace atspi {
namespace {

// A tree given as a table: path -> role, label, children, pressable.
struct Node {
  std::string role;
  std::string label;
  std::vector<std::string> children;
  bool pressable = true;
};

class TableTree : public Tree {
 public:
  explicit TableTree(std::map<std::string, Node> nodes) : nodes_(std::move(nodes)) {}
  std::string Role(const Element& element) override { return nodes_[element.path].role; }
  std::vector<Element> Children(const Element& element) override {
    std::vector<Element> children;
    for (const std::string& path : nodes_[element.path].children) children.push_back({":1", path});
    return children;
  }
  Button Describe(const Element& element, const std::string& role) override {
    Button button;
    button.role = role;
    button.label = nodes_[element.path].label;
    return button;
  }
  bool Pressable(const Element& element) override { return nodes_[element.path].pressable; }

 private:
  std::map<std::string, Node> nodes_;
};

std::vector<std::string> Labels(const WalkResult& result) {
  std::vector<std::string> labels;
  for (const Button& button : result.buttons) labels.push_back(button.label);
  return labels;
}

// A browser window: a toolbar with its buttons, and a page that has a button of its own.
TableTree BrowserWindowTree() {
  return TableTree({
      {"/frame", {"frame", "Page - Chromium", {"/toolbar", "/page"}}},
      {"/toolbar", {"panel", "", {"/back", "/extensions", "/pinned", "/menu", "/label"}}},
      {"/back", {"push button", "Back", {}}},
      {"/extensions", {"push button", "Extensions", {}}},
      {"/pinned", {"toggle button", "Probe Action", {}}},
      {"/menu", {"push button menu", "Chromium", {}}},
      {"/label", {"label", "Extensions", {}}},
      {"/page", {"document web", "Page", {"/inpage"}}},
      {"/inpage", {"push button", "Extensions", {}}},
  });
}

TEST(ToolbarWalkTest, ListsTheWindowsButtonsButNeverWebContent) {
  TableTree tree = BrowserWindowTree();
  WalkResult result;
  WalkButtons(tree, {":1", "/frame"}, "", result);
  EXPECT_EQ(Labels(result),
            (std::vector<std::string>{"Back", "Extensions", "Probe Action", "Chromium"}));
  EXPECT_TRUE(result.matches.empty());
}

TEST(ToolbarWalkTest, MatchesByLabelInAnyCase) {
  struct Case {
    std::string name;
    size_t matches;
  } cases[] = {
      {"extensions", 1},    // lower case finds "Extensions", not the page's button
      {"PROBE ACTION", 1},  // a toggle button
      {"Chromium", 1},      // a menu button
      {"Extension", 0},     // a prefix is not the name
      {"Page", 0},          // neither the web content nor non-buttons
  };
  for (const Case& c : cases) {
    TableTree tree = BrowserWindowTree();
    WalkResult result;
    WalkButtons(tree, {":1", "/frame"}, c.name, result);
    EXPECT_EQ(result.matches.size(), c.matches) << c.name;
  }
}

TEST(ToolbarWalkTest, CountsEveryAlikeButtonAndSkipsTheUnpressable) {
  TableTree tree({
      {"/frame", {"frame", "", {"/a", "/b", "/c"}}},
      {"/a", {"push button", "Close", {}}},
      {"/b", {"push button", "close", {}}},
      {"/c", {"push button", "Close", {}, false}},
  });
  WalkResult result;
  WalkButtons(tree, {":1", "/frame"}, "Close", result);
  EXPECT_EQ(result.matches.size(), 2u);
  EXPECT_EQ(result.buttons.size(), 3u);
}

TEST(ToolbarWalkTest, SharedVisitsAndLimitsBoundTheWalk) {
  // A child window that lists the same element as the window is not walked twice.
  TableTree shared({
      {"/frame", {"frame", "", {"/button"}}},
      {"/bubble", {"alert", "", {"/button", "/item"}}},
      {"/button", {"push button", "Reload", {}}},
      {"/item", {"push button", "Pin", {}}},
  });
  WalkResult result;
  WalkButtons(shared, {":1", "/frame"}, "reload", result);
  WalkButtons(shared, {":1", "/bubble"}, "reload", result);
  EXPECT_EQ(Labels(result), (std::vector<std::string>{"Reload", "Pin"}));
  EXPECT_EQ(result.matches.size(), 1u);

  // A chain deeper than the limit: the buttons below it stay unread.
  std::map<std::string, Node> chain;
  for (int depth = 0; depth <= kWalkDepth + 2; ++depth) {
    std::string path = "/" + std::to_string(depth);
    chain[path] = {
        "push button", "Level " + std::to_string(depth), {"/" + std::to_string(depth + 1)}};
  }
  TableTree deep(chain);
  WalkResult bounded;
  WalkButtons(deep, {":1", "/0"}, "", bounded);
  EXPECT_EQ(bounded.buttons.size(), static_cast<size_t>(kWalkDepth) + 1);
  EXPECT_EQ(bounded.buttons.back().label, "Level " + std::to_string(kWalkDepth));

  // A wide tree: the walk stops at the element limit.
  std::map<std::string, Node> wide = {{"/root", {"panel", "", {}}}};
  for (size_t i = 0; i < kWalkElements + 10; ++i) {
    std::string path = "/b" + std::to_string(i);
    wide["/root"].children.push_back(path);
    wide[path] = {"push button", "B", {}};
  }
  TableTree broad(wide);
  WalkResult capped;
  WalkButtons(broad, {":1", "/root"}, "", capped);
  EXPECT_EQ(capped.visited.size(), kWalkElements);
  EXPECT_EQ(capped.buttons.size(), kWalkElements - 1);
}

}  // namespace
}  // namespace atspi
