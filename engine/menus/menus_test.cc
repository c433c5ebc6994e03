// Which menu items the owner is offered and may run, and how "menu.reply" ends a menu.
#include <gtest/gtest.h>

#include "engine/menus/menu_requests.h"
#include "engine/menus/menu_rows.h"
#include "engine/menus/tab_menu.h"
#include "platform/cef/context_menu.h"

namespace nc {
namespace {

using cef::MenuModelImpl;

// The result of one MenuRows call together with its three output arguments. The two lists start as
// arrays because MenuRows only appends to them: a null Json would stay null when nothing is added,
// and would not equal an empty array.
struct Rows {
  Json rows;
  std::set<int> allowed;
  Json spelling = Json::array();
  Json media = Json::array();
};

// Starts at depth 0, as for a whole menu, where top-level commands count.
Rows RowsOf(CefRefPtr<MenuModelImpl> model, bool devTools = false) {
  Rows out;
  out.rows = MenuRows(model.get(), out.allowed, out.spelling, out.media, devTools, 0);
  return out;
}

// Each item takes a different way through MenuRows, so the expected values below show which group
// and which state let a command through.
TEST(MenuRows, OrdinaryPageOffersOnlyMediaSpellingAndTopLevelCommands) {
  CefRefPtr<MenuModelImpl> model(new MenuModelImpl());
  model->AddItem(50100, "Open link in new tab");  // the owner does this itself
  model->AddItem(50150, "Copy");
  model->AddItem(50152, "Paste", /*enabled=*/false);
  model->AddSeparator();
  model->AddCheckItem(50130, "Loop", true);
  model->AddCheckItem(50133, "Show controls", false, /*enabled=*/false);
  model->AddItem(41107, "Fix spelling");
  model->AddItem(41110, "Other spelling", /*enabled=*/false);
  model->AddItem(50156, "Select all");
  // last() is the item just added, "Select all". Its id is a top-level command, so being hidden is
  // what keeps 50156 out of `allowed`.
  model->last().visible = false;
  // A submenu of ordinary items makes no row, and is not itself runnable.
  CefRefPtr<MenuModelImpl> sub = model->AddSubMenu(50300, "More");
  // 50151 is a top-level command too, but here it sits at depth 1 and is not allowed.
  sub->AddItem(50151, "Cut");

  Rows out = RowsOf(model);
  EXPECT_EQ(out.rows, Json::array());
  EXPECT_EQ(out.allowed, (std::set<int>{41107, 50130, 50150}));
  // The disabled 50133 is reported to the owner although it is missing from `allowed`; the
  // disabled spelling command 41110 is missing from both.
  EXPECT_EQ(out.media, Json::parse(R"([{"command":50130,"enabled":true,"checked":true},
                                       {"command":50133,"enabled":false,"checked":false}])"));
  EXPECT_EQ(out.spelling, Json::parse(R"([{"command":41107,"checked":false}])"));
}

TEST(MenuRows, ExtensionItemsBecomeRowsWithTheirSubmenus) {
  CefRefPtr<MenuModelImpl> model(new MenuModelImpl());
  CefRefPtr<MenuModelImpl> sub = model->AddSubMenu(50300, "Extension");
  sub->AddItem(49001, "Do it", /*enabled=*/false);
  model->AddItem(49002, "Top item");

  Rows out = RowsOf(model);
  ASSERT_EQ(out.rows.size(), 2u);
  EXPECT_EQ(out.rows[0]["command"], 50300);
  // The submenu's id 50300 lies outside 49000 to 49999, so it is not marked as an extension item.
  // It has a row because its child 49001 made one.
  EXPECT_EQ(out.rows[0]["extension"], false);
  EXPECT_EQ(out.rows[0]["rows"], Json::parse(R"([{"command":49001,"label":"Do it",
      "enabled":false,"checked":false,"extension":true,"rows":[]}])"));
  EXPECT_EQ(out.rows[1]["extension"], true);
  // Plain extension items run even when disabled; the submenu itself never does.
  EXPECT_EQ(out.allowed, (std::set<int>{49001, 49002}));
}

// 50130 is a media command on an ordinary page. For a developer-tools front end the media and
// spelling groups are not consulted, so it becomes a normal row, and the disabled item 100 may run
// as well.
TEST(MenuRows, DevToolsFrontEndOffersEveryVisibleItem) {
  CefRefPtr<MenuModelImpl> model(new MenuModelImpl());
  model->AddItem(50130, "Loop");
  model->AddItem(100, "Inspect", /*enabled=*/false);
  Rows out = RowsOf(model, /*devTools=*/true);
  ASSERT_EQ(out.rows.size(), 2u);
  EXPECT_EQ(out.rows[0]["extension"], true);
  EXPECT_EQ(out.media, Json::array());
  EXPECT_EQ(out.allowed, (std::set<int>{100, 50130}));
}

TEST(MenuRows, DeepLevelsAndItemsPastTheLimitAreLeftOut) {
  CefRefPtr<MenuModelImpl> model(new MenuModelImpl());
  // The fillers take indexes 0 to 199 and belong to no group, so the extension item at index 200
  // would be the only allowed command if it were read.
  for (int i = 0; i < 200; ++i) model->AddItem(1000 + i, "filler");
  model->AddItem(49000, "too far");
  // Four levels of submenus: only three below the top are read.
  CefRefPtr<MenuModelImpl> nested(new MenuModelImpl());
  CefRefPtr<MenuModelImpl> level = nested;
  // Pass 1 adds 49001 to the top menu at depth 0 and pass 4 adds 49004 at depth 3. The submenu
  // made last is at depth 4, where 49500 is never reached.
  for (int depth = 1; depth <= 4; ++depth) {
    level->AddItem(49000 + depth, "at this depth");
    level = level->AddSubMenu(60000 + depth, "level");
  }
  level->AddItem(49500, "deepest");

  EXPECT_EQ(RowsOf(model).allowed, std::set<int>{});
  EXPECT_EQ(RowsOf(nested).allowed, (std::set<int>{49001, 49002, 49003, 49004}));
}

// Records how a menu ended.
class RecordingCallback : public CefRunContextMenuCallback {
 public:
  void Continue(int command, int flags) override {
    ran = command;
    eventFlags = flags;
  }
  void Cancel() override { cancelled = true; }
  // -1 stands for "Continue was not called" here and in eventFlags.
  int ran = -1;
  int eventFlags = -1;
  bool cancelled = false;

 private:
  NUV_CEF_REFCOUNTING(RecordingCallback);
};

// The request id matches in each case, so the reply closes the menu whatever it asks for; the
// command decides only between running and cancelling.
TEST(MenuReply, RunsOnlyAnOfferedCommandOfTheOpenMenu) {
  struct Case {
    Json reply;
    int ran;  // -1: cancelled
  };
  // The menu allows 50150 alone. 50150.7 is cut to 50150 and runs. 50151 was not offered, "50150"
  // is a string, 1e20 does not fit an int and the last reply names no command, so those four
  // cancel.
  const Case cases[] = {
      {{{"request", "R"}, {"command", 50150}}, 50150},
      {{{"request", "R"}, {"command", 50150.7}}, 50150},
      {{{"request", "R"}, {"command", 50151}}, -1},
      {{{"request", "R"}, {"command", "50150"}}, -1},
      {{{"request", "R"}, {"command", 1e20}}, -1},
      {{{"request", "R"}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    Tab tab;
    tab.key = "tab-1";
    CefRefPtr<RecordingCallback> callback(new RecordingCallback());
    MenuOf(tab).open =
        PageMenu{.tab = "tab-1", .request = "R", .callback = callback.get(), .allowed = {50150}};
    MenuReply(tab, c.reply, "r1");
    EXPECT_FALSE(MenuOf(tab).open);
    EXPECT_EQ(callback->ran, c.ran);
    EXPECT_EQ(callback->cancelled, c.ran < 0);
    if (c.ran >= 0) {
      EXPECT_EQ(callback->eventFlags, 0);
    }
  }
}

TEST(MenuReply, AnotherRequestLeavesTheMenuOpen) {
  Tab tab;
  tab.key = "tab-1";
  CefRefPtr<RecordingCallback> callback(new RecordingCallback());
  MenuOf(tab).open =
      PageMenu{.tab = "tab-1", .request = "R", .callback = callback.get(), .allowed = {50150}};
  // The command is an allowed one, so the foreign request id is the sole reason for nothing to
  // happen.
  MenuReply(tab, {{"request", "other"}, {"command", 50150}}, "r1");
  ASSERT_TRUE(MenuOf(tab).open);
  EXPECT_EQ(callback->ran, -1);
  EXPECT_FALSE(callback->cancelled);
  CancelPageMenu(tab);
  EXPECT_TRUE(callback->cancelled);
  EXPECT_FALSE(MenuOf(tab).open);
}

}  // namespace
}  // namespace nc
