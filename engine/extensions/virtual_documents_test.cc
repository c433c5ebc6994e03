// The registry of virtual frames: tab numbers, replacement, eviction and unregistering.
#include "engine/extensions/virtual_documents.h"
#include "engine/extensions/extensions_state.h"

#include <gtest/gtest.h>

namespace nc {
namespace {

// The frames differ only in number and document, so a test can replace one by giving the same
// number with another document.
ExtensionVirtual Frame(int32_t number, const std::string& document = "d1") {
  ExtensionVirtual frame;
  frame.controlTab = "tab-1";
  frame.profile = "p";
  frame.document = document;
  frame.frame = number;
  frame.url = "https://example.org/";
  frame.topURL = frame.url;
  return frame;
}

class VirtualDocuments : public testing::Test {
 protected:
  // The tables and the number sequence outlive a single test, so they are cleared on both sides:
  // numbering starts at 1000001 in each test, whatever ran before.
  void SetUp() override { ClearVirtualDocuments(); }
  void TearDown() override { ClearVirtualDocuments(); }
};

TEST_F(VirtualDocuments, NumbersDocumentsFromOneMillionAndOne) {
  EXPECT_EQ(RegisterVirtualFrame("v1", Frame(0)), 1000001);
  EXPECT_EQ(RegisterVirtualFrame("v1", Frame(3)), 1000001);  // another frame, same tab
  EXPECT_EQ(RegisterVirtualFrame("v2", Frame(0)), 1000002);
  // Re-registering a frame replaces it.
  RegisterVirtualFrame("v1", Frame(3, "d2"));
  // The second registration of frame 3 changed "d1" to "d2" under the same key.
  EXPECT_EQ(GetExtensionsState().virtualFrames.at(FrameKey("p", "v1", 3)).document, "d2");
}

TEST_F(VirtualDocuments, UnregisterKeepsTheNumberUnlessClosed) {
  RegisterVirtualFrame("v1", Frame(0));
  RegisterVirtualFrame("v1", Frame(1));
  // Without close the number stays in its table, so the next registration gets 1000001 again;
  // after a close the sequence has moved on to 1000002.
  EXPECT_EQ(UnregisterVirtualDocument("p", "v1", false), 1000001);
  EXPECT_TRUE(GetExtensionsState().virtualFrames.empty());
  EXPECT_EQ(RegisterVirtualFrame("v1", Frame(0)), 1000001);
  EXPECT_EQ(UnregisterVirtualDocument("p", "v1", true), 1000001);
  EXPECT_EQ(RegisterVirtualFrame("v1", Frame(0)), 1000002);  // never reused
  EXPECT_EQ(UnregisterVirtualDocument("p", "never", false), 0);
}

TEST_F(VirtualDocuments, TheFrameBeyondTheLimitEvictsTheLowestAboveZero) {
  // Frames 0 to 2047 fill the limit of 2048 exactly, and none is evicted yet.
  for (int32_t frame = 0; frame < static_cast<int32_t>(kVirtualFrameLimit); ++frame) {
    RegisterVirtualFrame("v1", Frame(frame));
  }
  // This is the first frame that needs room: frame 1 goes as the lowest above 0, and the size
  // stays at 2048.
  RegisterVirtualFrame("v1", Frame(5000));
  EXPECT_EQ(GetExtensionsState().virtualFrames.size(), kVirtualFrameLimit);
  EXPECT_TRUE(
      GetExtensionsState().virtualFrames.count(FrameKey("p", "v1", 0)));  // the main frame stays
  EXPECT_FALSE(GetExtensionsState().virtualFrames.count(FrameKey("p", "v1", 1)));
  EXPECT_TRUE(GetExtensionsState().virtualFrames.count(FrameKey("p", "v1", 5000)));
}

TEST_F(VirtualDocuments, AClosedProfileLeavesNothing) {
  RegisterVirtualFrame("v1", Frame(0));
  ExtensionVirtual other = Frame(0);
  // The same virtual id under another profile is a separate document, with the key "q:v1" beside
  // "p:v1".
  other.profile = "q";
  RegisterVirtualFrame("v1", other);
  ForgetProfileVirtualDocuments("p");
  EXPECT_EQ(GetExtensionsState().virtualFrames.size(), 1u);
  // count() looks without inserting, where operator[] would add the very entry whose absence is
  // tested.
  EXPECT_EQ(GetExtensionsState().virtualTabNumbers.count(VirtualKey("p", "v1")), 0u);
  EXPECT_EQ(GetExtensionsState().virtualTabNumbers.count(VirtualKey("q", "v1")), 1u);
}

}  // namespace
}  // namespace nc
