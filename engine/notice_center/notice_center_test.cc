/*
 * Checks the notices the center forwards, the silent mirroring of the helper's notifications and
 * the way answers become toasts. The center is one object for the whole process, so the fixture
 * resets its list, placeholder and delegate before each test. Forwarded notices land in `sent`,
 * where tests compare them in order. Answers are observed through a RecordingDelegate that a test
 * registers itself.
 */
#include "engine/notice_center/notice_center.h"

#include <gtest/gtest.h>

namespace nc::notices {
namespace {

// Keeps copies of the toasts, so they can be examined after Activate has returned.
class RecordingDelegate : public NoticeCenterDelegate {
 public:
  void DidActivate(const AnsweredToast& toast) override { activated.push_back(toast); }
  bool DidDismiss(const AnsweredToast& toast) override {
    dismissed.push_back(toast);
    return true;
  }
  std::vector<AnsweredToast> activated, dismissed;
};

class NoticeCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The forwarder captures this fixture, so each test needs its own; installing again replaces
    // the one that points to the previous fixture.
    Install([this](const Json& notice) { sent.push_back(notice); }, false);
    center().RemoveAllDeliveredNotifications();
    // Needed because installing with `keep` false leaves an earlier test's placeholder in place.
    center().SetKeep(nullptr);
    center().SetDelegate(nullptr);
    // Comes last, since the removal above has already forwarded a "closeAll".
    sent.clear();
  }
  NuvNoticeCenter& center() { return NuvNoticeCenter::shared(); }

  // Leaves out the profile and the directory, so the expected notice shows them as empty strings.
  static Notification Make(const std::string& identifier) {
    Notification n;
    n.identifier = identifier;
    n.userInfo = {{"notificationId", "n1"},
                  {"notificationOrigin", "http://127.0.0.1:1/"},
                  {"notificationType", 1},
                  {"notificationIncognito", true}};
    n.title = "Title";
    n.body = "Body";
    n.buttons = {"One"};
    return n;
  }

  std::vector<Json> sent;
};

TEST_F(NoticeCenterTest, DeliveriesReplaceTheSameIdentifierAndForwardEach) {
  center().DeliverNotification(Make("k1"));
  Notification again = Make("k1");
  // Four bytes, 89 50 4E 47, which base64 turns into the eight characters "iVBORw==" expected
  // below.
  again.pngImage = "\x89PNG";
  center().DeliverNotification(again);
  // One entry but two notices: the second delivery replaces the first in the list, yet is still
  // forwarded.
  ASSERT_EQ(center().DeliveredNotifications().size(), 1u);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], Json({{"op", "show"},
                           {"key", "k1"},
                           {"id", "n1"},
                           {"profile", ""},
                           {"incognito", true},
                           {"origin", "http://127.0.0.1:1/"},
                           {"type", 1},
                           {"directory", ""},
                           {"title", "Title"},
                           {"subtitle", ""},
                           {"body", "Body"},
                           {"buttons", {"One"}}}));
  EXPECT_EQ(sent[1]["image"], "iVBORw==");

  center().RemoveDeliveredNotification("k1");
  center().RemoveDeliveredNotification("unknown");  // nothing to say
  center().RemoveAllDeliveredNotifications();
  // Two shows, one close and one closeAll. The unknown identifier added nothing.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(
      sent[2],
      Json({{"op", "close"}, {"key", "k1"}, {"id", "n1"}, {"origin", "http://127.0.0.1:1/"}}));
  EXPECT_EQ(sent[3], Json({{"op", "closeAll"}}));
}

TEST_F(NoticeCenterTest, KeepPlaceholderIsAlwaysDelivered) {
  EXPECT_TRUE(center().DeliveredNotifications().empty());
  // This replaces the fixture's forwarder too, so `sent` records nothing from here on.
  EXPECT_TRUE(Install([](const Json&) {}, true));
  auto list = center().DeliveredNotifications();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].identifier, "nuv.keep");
}

TEST_F(NoticeCenterTest, MirrorsOfTheHelperDoNotForward) {
  // The type has the wrong JSON type and the profile is missing, so they arrive as 0 and an empty
  // string.
  AdoptFromHelper(
      {{"op", "show"}, {"key", "7"}, {"id", "7"}, {"origin", "o"}, {"type", "not a number"}});
  auto list = center().DeliveredNotifications();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].userInfo["notificationType"], 0);
  EXPECT_EQ(list[0].userInfo["notificationProfileId"], "");
  ForgetFromHelper({{"op", "close"}, {"key", "7"}});
  EXPECT_TRUE(center().DeliveredNotifications().empty());
  EXPECT_TRUE(sent.empty());
}

TEST_F(NoticeCenterTest, AnswersReachTheDelegateAsToasts) {
  // "key" has to equal the identifier given to Make, or Activate would answer without removing the
  // notification.
  Json info = {{"key", "k1"}};
  EXPECT_FALSE(Activate("click", 0, info)) << "no delegate yet";

  RecordingDelegate delegate;
  center().SetDelegate(&delegate);
  struct Case {
    std::string action;
    int index;
    int type;
    size_t buttons;
  };
  // Each case lists the action, the index, the expected activation type and the expected button
  // count. Index 3 needs 4 entries, while 0 and 1 get the minimum of 2. A click has no buttons.
  for (const Case& c : std::vector<Case>{
           {"click", 0, 1, 0}, {"button", 3, 2, 4}, {"button", 0, 2, 2}, {"button", 1, 2, 2}}) {
    SCOPED_TRACE(c.action + " " + std::to_string(c.index));
    // Adopted anew in each round, because an accepted answer forgets it.
    center().Adopt(Make("k1"));
    ASSERT_TRUE(Activate(c.action, c.index, info));
    const AnsweredToast& toast = delegate.activated.back();
    EXPECT_EQ(toast.activationType, c.type);
    EXPECT_EQ(toast.buttons.size(), c.buttons);
    EXPECT_EQ(toast.pressed, c.action == "button" ? c.index : 0);
    EXPECT_TRUE(center().DeliveredNotifications().empty());
  }
  // Button numbers past any notification's buttons are refused, and the toast is not
  // made: its button list would be index + 1 long.
  size_t answered = delegate.activated.size();
  center().Adopt(Make("k1"));
  // The limit is 16, so -1 and 16 are the nearest refused values on either side; the others are
  // far too large for a button list.
  for (int64_t index : {int64_t{-1}, kMaxNoticeButtons, int64_t{1000000000}, int64_t{2147483647},
                        int64_t{1} << 62}) {
    EXPECT_FALSE(Activate("button", index, info)) << index;
  }
  EXPECT_EQ(delegate.activated.size(), answered);
  EXPECT_EQ(center().DeliveredNotifications().size(), 1u) << "a refused answer forgets nothing";
  // Index 15 is the highest accepted one and gives a list of 16. It also forgets "k1", which is
  // why the entry is adopted again below.
  ASSERT_TRUE(Activate("button", kMaxNoticeButtons - 1, info));
  EXPECT_EQ(delegate.activated.back().buttons.size(), static_cast<size_t>(kMaxNoticeButtons));

  center().Adopt(Make("k1"));
  EXPECT_TRUE(Activate("close", 0, info));
  EXPECT_EQ(delegate.dismissed.size(), 1u);
  EXPECT_EQ(delegate.dismissed[0].activationType, 0);
  EXPECT_TRUE(center().DeliveredNotifications().empty());
  // The delegate is a local object and the center outlives it, so it must be unregistered before
  // the test returns.
  center().SetDelegate(nullptr);
}

}  // namespace
}  // namespace nc::notices
