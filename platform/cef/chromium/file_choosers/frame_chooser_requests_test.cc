// FrameChooserRequests: which requests stay live as frames change documents, and which
// ones are reported as gone.
#include "platform/cef/chromium/file_choosers/frame_chooser_requests.h"

#include <gtest/gtest.h>

namespace cef::chromium {
namespace {

using nlohmann::json;
using Ids = std::vector<std::string>;

// Builds the frame object the events carry. Leaving out the parent makes it a main frame; url and
// origin are the same for each frame, so only the loader id tells documents apart.
json Frame(const std::string& id, const std::string& loader, const std::string& parent = "") {
  json frame = {{"id", id},
                {"loaderId", loader},
                {"url", "http://a.test:8080/upload"},
                {"securityOrigin", "http://a.test:8080"}};
  if (!parent.empty()) frame["parentId"] = parent;
  return frame;
}

// Each case opens one request in frame "child" on session "S", applies one change, then checks
// both the shared request and the ids handed back. The two outcomes are separate: a navigation
// ends the request without reporting it, while a removal does both.
TEST(FrameChooserRequestsTest, ARequestLivesWhileItsFrameKeepsItsDocument) {
  struct Case {
    const char* name;
    Ids (*change)(FrameChooserRequests&);  // the requests it reports gone
    bool live;
    bool reported;
  };
  const Case cases[] = {
      {"another frame navigates",
       [](FrameChooserRequests& r) {
         r.OnFrameNavigated("S", Frame("other", "L9", "main"));
         // Navigation returns nothing, so the empty list only stands in for "no ids reported".
         return Ids{};
       },
       true, false},
      {"another frame is removed",
       [](FrameChooserRequests& r) { return r.OnFrameRemoved("other"); }, true, false},
      {"the frame navigates",
       [](FrameChooserRequests& r) {
         r.OnFrameNavigated("S", Frame("child", "L2", "main"));
         return Ids{};
       },
       false, false},
      {"the frame swaps renderer",
       [](FrameChooserRequests& r) {
         r.OnFrameSwapped("S", "child");
         return Ids{};
       },
       false, false},
      {"the frame's old session reports the swap",
       [](FrameChooserRequests& r) {
         // Same frame id but another session than the request's, so the request must survive.
         r.OnFrameSwapped("parent", "child");
         return Ids{};
       },
       true, false},
      {"the frame is removed", [](FrameChooserRequests& r) { return r.OnFrameRemoved("child"); },
       false, true},
      {"every document goes", [](FrameChooserRequests& r) { return r.OnAllGone(); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object per case, so no request or document carries over.
    FrameChooserRequests requests;
    requests.OnFrameNavigated("S", Frame("child", "L1", "main"));
    auto request = requests.Open("S", "child");
    // 32 hex digits and 4 hyphens. The size is asserted first because an empty id would make the
    // comparison of reported ids weaker.
    ASSERT_EQ(request->id.size(), 36u);
    Ids reported = c.change(requests);
    EXPECT_EQ(request->live, c.live);
    EXPECT_EQ(reported, c.reported ? Ids{request->id} : Ids{});
  }
}

// Covers three fates in one object: answered, still open, and ended by a navigation.
TEST(FrameChooserRequestsTest, GoneRequestsAreReportedOnceAndAnsweredOnesNever) {
  FrameChooserRequests requests;
  requests.OnFrameNavigated("S", Frame("main", "L1"));
  requests.OnFrameNavigated("S", Frame("child", "L2", "main"));
  auto answered = requests.Open("S", "child");
  auto open = requests.Open("S", "child");
  auto navigated = requests.Open("S", "main");
  // Set after the last Open, which would have dropped it, so the request is still listed when its
  // frame is removed and End itself has to leave its id out.
  answered->done = true;
  // Ends only the request in "main"; the one in "child" stays open for the removal below.
  requests.OnFrameNavigated("S", Frame("main", "L3"));
  EXPECT_FALSE(navigated->live);
  EXPECT_EQ(requests.OnFrameRemoved("child"), Ids{open->id});
  EXPECT_FALSE(open->live);
  // The first removal took the requests off the list, so a second one finds nothing to report.
  EXPECT_EQ(requests.OnFrameRemoved("child"), Ids{});
  // The navigated request is not reported late either, as it left the list when its frame changed
  // document.
  EXPECT_EQ(requests.OnAllGone(), Ids{});
}

TEST(FrameChooserRequestsTest, DocumentsAreTheirFramesLastNavigationOnEachSession) {
  FrameChooserRequests requests;
  EXPECT_EQ(requests.DocumentOf("S", "main"), nullptr);
  requests.OnFrameNavigated("S", Frame("main", "L1"));
  requests.OnFrameNavigated("S", Frame("child", "L2", "main"));
  // The second navigation replaces L2, so one entry remains for the pair.
  requests.OnFrameNavigated("S", Frame("child", "L3", "main"));
  const FrameChooserRequests::Document* child = requests.DocumentOf("S", "child");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->loader_id, "L3");
  EXPECT_EQ(child->url, "http://a.test:8080/upload");
  EXPECT_EQ(child->origin, "http://a.test:8080");
  EXPECT_FALSE(child->main);
  EXPECT_TRUE(requests.DocumentOf("S", "main")->main);
  // A late session's report does not undo a navigation seen before it.
  requests.OnFrameReported("S", Frame("child", "L1", "main"));
  EXPECT_EQ(requests.DocumentOf("S", "child")->loader_id, "L3");
  // "T" has no entry for the frame yet, so here the report is recorded, beside the one "S" holds.
  requests.OnFrameReported("T", Frame("child", "L4", "main"));
  EXPECT_EQ(requests.DocumentOf("T", "child")->loader_id, "L4");
  // The parent's session forgets the frame once it moved to a renderer of its own.
  requests.OnFrameSwapped("S", "child");
  EXPECT_EQ(requests.DocumentOf("S", "child"), nullptr);
  // The swap erased only the pair of "S" and "child".
  EXPECT_NE(requests.DocumentOf("T", "child"), nullptr);
}

}  // namespace
}  // namespace cef::chromium
