// Pointer lock end to end against the real Chromium: a page that locks the pointer on a
// press tells the owner ("page.pointerLock"), reads the owner's movement as relative
// movement while locked, and is released by Escape; a page that fakes a lock change
// raises nothing.
#include <gtest/gtest.h>

#include <map>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// Locks the pointer on a press; records the movement it reads while locked in data-moves
// and the pointer's point otherwise in data-last. The key "f" fakes an unlock: the main
// world's pointerLockElement says none and an untrusted change event goes out.
constexpr const char* kLockingPage = R"HTML(<html><body style="margin:0">
<div id="pad" style="width:400px;height:300px"></div><script>
const root = document.documentElement;
root.dataset.moves = '';
pad.addEventListener('mousedown', () => pad.requestPointerLock());
addEventListener('mousemove', (e) => {
  if (!document.pointerLockElement) {
    root.dataset.last = e.clientX + ',' + e.clientY;
  } else if (e.movementX || e.movementY) {
    root.dataset.moves += e.movementX + ',' + e.movementY + ';';
  }
});
addEventListener('keydown', (e) => {
  if (e.key !== 'f') return;
  Object.defineProperty(document, 'pointerLockElement', {get: () => null, configurable: true});
  document.dispatchEvent(new Event('pointerlockchange'));
  root.dataset.forged = 'yes';
});
</script></body></html>)HTML";

class PointerLock : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer(std::map<std::string, std::string>{{"/lock", kLockingPage}});
    StartSession();
  }
  PageSession& s() { return *session_; }
  void Send(const std::string& tab, Json params) {
    params["tab"] = tab;
    ASSERT_EQ(ErrorOf(s().Call("input.send", params)), "") << params.dump();
  }
  void Key(const std::string& tab, int keyCode, const std::string& characters) {
    for (const char* kind : {"keyDown", "keyUp"})
      Send(tab, {{"kind", kind}, {"keyCode", keyCode}, {"characters", characters}});
  }
  std::optional<Json> LockEvent(const std::string& tab, double seconds = 15) {
    return s().WaitFor("page.pointerLock", tab, nullptr, seconds);
  }
};

TEST_F(PointerLock, LockedMovementIsRelativeAndEscapeReleases) {
  std::optional<Json> created = s().Call("tab.create", {{"profile", "p"}});
  std::string tab = ResultOf(created).is_object() ? ResultOf(created).value("tab", "") : "";
  ASSERT_FALSE(tab.empty()) << (created ? created->dump() : "none") << s().engine().stderr_text();
  ASSERT_TRUE(s().Navigate(tab, server_->Url("/lock")));
  Send(tab, {{"kind", "mouseMove"}, {"x", 50}, {"y", 40}});
  ASSERT_TRUE(s().WaitValue(tab, "() => document.documentElement.dataset.last", "50,40"));

  Send(tab, {{"kind", "mouseDown"}, {"x", 50}, {"y", 40}});
  Send(tab, {{"kind", "mouseUp"}, {"x", 50}, {"y", 40}});
  std::optional<Json> locked = LockEvent(tab);
  ASSERT_TRUE(locked) << s().engine().stderr_text();
  EXPECT_EQ(locked->value("locked", false), true);

  // The owner's pointer moves by (10, 0), (0, 30), then (-40, 0); a drag moves too.
  Send(tab, {{"kind", "mouseMove"}, {"x", 60}, {"y", 40}});
  Send(tab, {{"kind", "mouseMove"}, {"x", 60}, {"y", 70}});
  Send(tab, {{"kind", "mouseMove"}, {"x", 20}, {"y", 70}});
  Send(tab, {{"kind", "mouseDrag"}, {"x", 25}, {"y", 65}});
  EXPECT_TRUE(
      s().WaitValue(tab, "() => document.documentElement.dataset.moves", "10,0;0,30;-40,0;5,-5;"));
  EXPECT_EQ(ErrorOf(s().Call(
                "input.send",
                {{"tab", tab}, {"kind", "mouseMove"}, {"x", 30}, {"y", 70}, {"event", "AAAA"}})),
            "Cannot make the locked pointer's event");

  // A second lock of the locked page, and a faked unlock, tell the owner nothing.
  Send(tab, {{"kind", "mouseDown"}, {"x", 25}, {"y", 65}});
  Send(tab, {{"kind", "mouseUp"}, {"x", 25}, {"y", 65}});
  Key(tab, 0x03, "f");
  ASSERT_TRUE(s().WaitValue(tab, "() => document.documentElement.dataset.forged", "yes"));
  EXPECT_FALSE(LockEvent(tab, 1.5));
  EXPECT_EQ(s().Evaluate(tab, "() => document.pointerLockElement?.id"), "pad");

  Key(tab, 0x35, "\x1b");
  std::optional<Json> released = LockEvent(tab);
  ASSERT_TRUE(released);
  EXPECT_EQ(released->value("locked", true), false);
  EXPECT_EQ(s().Evaluate(tab, "() => document.pointerLockElement"), nullptr);

  // Unlocked, the pointer is where the owner puts it again.
  Send(tab, {{"kind", "mouseMove"}, {"x", 70}, {"y", 80}});
  EXPECT_TRUE(s().WaitValue(tab, "() => document.documentElement.dataset.last", "70,80"));
}

}  // namespace
}  // namespace nuvtest
