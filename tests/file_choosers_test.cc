// File choosers end to end against the real Chromium: a page's upload fields ask the owner
// ("file.open", naming the frame that asked), and "file.reply" puts the chosen files, or
// the chosen folder, into the field, or cancels it. Only the owner's focused tab opens
// choosers, and a chooser lives only as long as its document. The page's own listeners
// record what reached them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// Three fields; each change or cancel is recorded in the title as the page saw it (the
// owner's world reads the title; the page's globals are not visible to it).
const char* kFieldsPage =
    "<html><body><input id=single type=file><input id=several type=file multiple>"
    "<input id=folder type=file webkitdirectory><script>"
    "const seen = [];"
    "const record = (text) => { seen.push(text); document.title = seen.join(' | ');"
    "  if (parent !== window) parent.postMessage(document.title, '*'); };"
    "for (const field of document.querySelectorAll('input')) {"
    "  field.addEventListener('change', () => record(field.id + ':' + [...field.files]"
    "    .map(f => (f.webkitRelativePath || f.name) + '=' + f.size).sort().join(',')));"
    "  field.addEventListener('cancel', () => record(field.id + ':cancel'));"
    "}</script></body></html>";

// The server, the files and the browser session are shared by the suite, while each test opens its
// own tabs. A fresh tab matters because the fields page keeps its record in the title: a reused
// document would still show what an earlier chooser did.
class FileChoosers : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer(std::map<std::string, std::string>{
        {"/fields", kFieldsPage},
        {"/framed", "<html><body><iframe src=/fields></iframe></body></html>"}});
    // The same fields in a frame of this origin and in one of another origin, which
    // Chromium runs in a process of its own.
    server_->SetPage("/two-frames", "<html><body><iframe src=/fields></iframe><iframe src=" +
                                        server_->Url("/fields").replace(7, 9, "localhost") +
                                        "></iframe><script>addEventListener('message', "
                                        "(e) => document.title = e.data);</script></body></html>");
    // The page reports sizes, so the contents fix the expected titles: "one" is 3 bytes, "three"
    // 5, "meow" 4 and "woof!" 5. The folder has a file at its top and one a level down, to show
    // that a chosen folder is read through.
    files_ = new TempDir();
    std::string folder = files_->path() + "/photos";
    mkdir(folder.c_str(), 0700);
    mkdir((folder + "/2024").c_str(), 0700);
    std::ofstream(files_->path() + "/a.txt") << "one";
    std::ofstream(files_->path() + "/b.txt") << "three";
    std::ofstream(folder + "/cat.jpg") << "meow";
    std::ofstream(folder + "/2024/dog.jpg") << "woof!";
    session_ = new PageSession();
    ASSERT_TRUE(session_->connected()) << session_->engine().stderr_text();
  }
  // The session ends first, while the server and the files it works with still exist.
  static void TearDownTestSuite() {
    delete session_;
    delete files_;
    delete server_;
  }

  std::optional<Json> Call(const std::string& method, const Json& params) {
    return session_->Call(method, params);
  }
  std::string File(const std::string& name) { return files_->path() + "/" + name; }
  // A new tab with the owner's focus (only such a tab opens choosers) showing `path`.
  std::string FocusedTab(const std::string& path) {
    // The focus is set before the navigation, so the page that loads is in a focused tab from its
    // start. The checks are EXPECT because an ASSERT cannot be used in a function that returns a
    // value.
    std::string tab = session_->BlankTab();
    EXPECT_EQ(ResultOf(Call("tab.focus", {{"tab", tab}, {"focused", true}})),
              (Json{{"focused", true}}));
    EXPECT_TRUE(session_->Navigate(tab, server_->Url(path)));
    return tab;
  }
  // A tab showing the fields page.
  std::string FieldsTab() { return FocusedTab("/fields"); }
  // Clicks a field as the user would (choosers open only with a user gesture); `document`
  // is the expression of the field's document.
  void Click(const std::string& tab, const std::string& field,
             const std::string& document = "document") {
    // The script runs in the main frame, and "userGesture" makes Chromium treat the click as the
    // user's. A frame's field can be reached this way only if the frame has the main frame's
    // origin, since `document` must give access to its contentDocument.
    std::optional<Json> clicked =
        Call("page.cdpForTesting",
             {{"tab", tab},
              {"command", "Runtime.evaluate"},
              {"params",
               {{"expression", document + ".getElementById('" + field + "').click()"},
                {"userGesture", true}}}});
    EXPECT_EQ(ErrorOf(clicked), "");
  }
  // Clicks a field and returns the "file.open" that follows.
  std::optional<Json> OpenChooser(const std::string& tab, const std::string& field) {
    // Returns nothing if no chooser reaches the owner in time, so callers check the result before
    // reading it.
    Click(tab, field);
    return session_->WaitFor("file.open", tab);
  }
  // What the page's listeners saw, joined by " | ".
  bool PageSaw(const std::string& tab, const std::string& want) {
    // The title holds the whole history of the document, so the match must be exact. After one
    // choice and one cancel it would read "single:a.txt=3 | single:cancel", and waiting for either
    // part alone would fail.
    return session_->WaitValue(tab, "() => document.title", want);
  }

  static LoopbackServer* server_;
  static TempDir* files_;
  static PageSession* session_;
};

// Statics without an initializer start as null, so TearDownTestSuite can delete them even if the
// setup stopped early.
LoopbackServer* FileChoosers::server_;
TempDir* FileChoosers::files_;
PageSession* FileChoosers::session_;

TEST_F(FileChoosers, TheOwnersAnswerReachesTheField) {
  struct Case {
    const char* field;
    bool multiple;
    bool directories;
    std::vector<std::string> paths;  // none: the owner cancels
    const char* seen;
  };
  // The page sorts its entries as text, so "photos/2024/dog.jpg" comes before "photos/cat.jpg", as
  // "2" sorts before "c". Paths of a chosen folder begin with the folder's own name. The last case
  // gives no paths and so expects the cancel event.
  const Case cases[] = {
      {"single", false, false, {"a.txt"}, "single:a.txt=3"},
      {"several", true, false, {"a.txt", "b.txt"}, "several:a.txt=3,b.txt=5"},
      {"folder", false, true, {"photos"}, "folder:photos/2024/dog.jpg=5,photos/cat.jpg=4"},
      {"single", false, false, {}, "single:cancel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seen);
    // A new tab for each case, because a title left by the case before would be joined to the new
    // one.
    std::string tab = FieldsTab();
    std::optional<Json> open = OpenChooser(tab, c.field);
    ASSERT_TRUE(open) << session_->engine().stderr_text();
    EXPECT_EQ((*open)["multiple"], c.multiple);
    EXPECT_EQ((*open)["directories"], c.directories);
    EXPECT_EQ((*open)["save"], false);
    EXPECT_EQ((*open)["name"], "Untitled");
    // The length of a UUID in its usual form, 32 hex digits and 4 hyphens.
    EXPECT_EQ((*open)["request"].get<std::string>().size(), 36u);
    // The main frame's document asked.
    const Json& source = (*open)["source"];
    EXPECT_EQ(source["version"], 1);
    EXPECT_EQ(source["request"], (*open)["request"]);
    // The main frame has an empty session here, whereas a frame in another process names its own,
    // as the two-frames test checks.
    EXPECT_EQ(source["session"], "");
    EXPECT_EQ(source["frame"]["main"], true);
    EXPECT_EQ(source["frame"]["url"], server_->Url("/fields"));
    EXPECT_FALSE(source.value("nativeDocument", "").empty());
    Json reply = {{"tab", tab}, {"request", (*open)["request"]}};
    // Leaving "paths" out is what cancels the chooser, so the member is added only when the case
    // has files to give.
    if (!c.paths.empty()) {
      reply["paths"] = Json::array();
      for (const std::string& path : c.paths) reply["paths"].push_back(File(path));
    }
    // An accepted answer has an empty object as its result, for a choice and for a cancel alike.
    // What really happened is read from the page's title next.
    EXPECT_EQ(ResultOf(Call("file.reply", reply)), Json::object());
    EXPECT_TRUE(PageSaw(tab, c.seen));
    // Answered once: a second answer finds nothing.
    EXPECT_EQ(ErrorOf(Call("file.reply", reply)), "No matching file chooser");
    Call("tab.close", {{"tab", tab}});
  }
}

TEST_F(FileChoosers, AFrameInAProcessOfItsOwnAsksTheOwnerToo) {
  std::string tab = FocusedTab("/two-frames");
  // A real click on the cross-origin frame's first field (its page cannot be scripted from
  // the main frame's).
  Json rect = session_->Evaluate(
      tab,
      "() => { const r = document.querySelectorAll('iframe')[1].getBoundingClientRect();"
      " return [r.left, r.top]; }");
  // The position is in the main frame's viewport, which is also what the mouse events below use.
  // Index 1 is the second iframe, the one loaded from "localhost".
  ASSERT_TRUE(rect.is_array()) << rect.dump();
  // A press and a release at the same point make one click. The offsets of 20 and 12 pixels from
  // the frame's corner land on the first field, which sits at the top left of the page. A failed
  // ASSERT leaves the lambda alone and not the test.
  auto click = [&] {
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      ASSERT_EQ(ErrorOf(Call("page.cdpForTesting", {{"tab", tab},
                                                    {"command", "Input.dispatchMouseEvent"},
                                                    {"params",
                                                     {{"type", type},
                                                      {"x", rect[0].get<double>() + 20},
                                                      {"y", rect[1].get<double>() + 12},
                                                      {"button", "left"},
                                                      {"clickCount", 1}}}})),
                "");
    }
  };
  // The frame's process takes input only once its first frame was drawn: on a busy
  // machine the first click can still land on the main frame.
  std::optional<Json> open;
  // Up to six clicks, each followed by a wait of up to 5 seconds, so about half a minute at worst.
  // The loop stops at the first chooser, because another click would open a newer one and end it.
  for (int attempt = 0; attempt < 6 && !open; ++attempt) {
    click();
    open = session_->WaitFor("file.open", tab, nullptr, 5);
  }
  ASSERT_TRUE(open) << session_->engine().stderr_text();
  EXPECT_EQ((*open)["multiple"], false);
  // The source is that frame, on its own session.
  const Json& source = (*open)["source"];
  std::string other = server_->Url("/fields").replace(7, 9, "localhost");
  EXPECT_EQ(source["frame"]["url"], other);
  EXPECT_EQ(source["frame"]["main"], false);
  EXPECT_EQ(source["frame"]["host"], "localhost");
  // A session of its own marks a frame that runs in another process.
  EXPECT_NE(source.value("session", ""), "");
  ASSERT_EQ(
      ErrorOf(Call("file.reply",
                   {{"tab", tab}, {"request", (*open)["request"]}, {"paths", {File("a.txt")}}})),
      "");
  // The main frame cannot read the other origin's title. The fields page posts its title to its
  // parent after each record, and the parent's listener copies it into the title that is read
  // here.
  EXPECT_TRUE(PageSaw(tab, "single:a.txt=3"));
}

TEST_F(FileChoosers, BadAnswersAreRefusedAndTheChooserStaysOpen) {
  std::string tab = FieldsTab();
  std::optional<Json> open = OpenChooser(tab, "single");
  ASSERT_TRUE(open);
  // Kept by itself because the same id is used in the cases, from the other tab and in the final
  // good answer.
  Json request = (*open)["request"];
  struct Case {
    Json params;
    const char* error;
  };
  // The first case has a well-formed id that belongs to no chooser; the others have the right id
  // and bad paths. The NUL is added as a std::string of length 1, since a plain literal would end
  // at it. Two files are too many here because the clicked field is not a multiple one.
  const Case cases[] = {
      {{{"request", "1B4E28BA-2FA1-11D2-883F-0016D3CCA427"}}, "No matching file chooser"},
      {{{"request", request}, {"paths", File("a.txt")}}, "paths must be an array"},
      {{{"request", request}, {"paths", {File("a.txt"), File("b.txt")}}},
       "Too many selected paths"},
      {{{"request", request}, {"paths", {"a.txt"}}}, "Selected paths must be absolute"},
      {{{"request", request}, {"paths", {7}}}, "Selected paths must be absolute"},
      {{{"request", request}, {"paths", {File("a.txt") + std::string(1, '\0') + "x"}}},
       "Selected path contains NUL"},
      {{{"request", request}, {"paths", {File("missing.txt")}}}, "Selected path does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The cases are const, so the tab is put into a copy.
    Json params = c.params;
    params["tab"] = tab;
    EXPECT_EQ(ErrorOf(Call("file.reply", params)), c.error);
  }
  // Another tab cannot answer this tab's chooser.
  std::string other = session_->BlankTab();
  // The id is the right one and the tab is not, so the id alone is not enough to answer a chooser.
  EXPECT_EQ(ErrorOf(Call("file.reply", {{"tab", other}, {"request", request}})),
            "No matching file chooser");
  EXPECT_EQ(ResultOf(Call("file.reply",
                          {{"tab", tab}, {"request", request}, {"paths", {File("b.txt")}}})),
            Json::object());
  // The exact title shows two things: the good answer still worked after all the refusals, and
  // none of them had already cancelled or filled the field.
  EXPECT_TRUE(PageSaw(tab, "single:b.txt=5"));
}

TEST_F(FileChoosers, AChooserLeftOpenEndsWithFileClosed) {
  std::string tab = FieldsTab();
  // A newer chooser of the tab ends the open one.
  std::optional<Json> first = OpenChooser(tab, "single");
  ASSERT_TRUE(first);
  // A different field of the same document is clicked, so the ids are what tell the two choosers
  // apart: the closed one must be the first, and the second stays open.
  std::optional<Json> second = OpenChooser(tab, "several");
  ASSERT_TRUE(second);
  std::optional<Json> closed = session_->WaitFor("file.closed", tab);
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["request"], (*first)["request"]);
  EXPECT_EQ((*closed)["reason"], "cancelled");
  // So do a new document, hiding the tab and closing it.
  std::string hidden = FieldsTab();
  // This runs in a second tab, which leaves the chooser of the first tab open for the navigation
  // further down.
  std::optional<Json> third = OpenChooser(hidden, "single");
  ASSERT_TRUE(third);
  ASSERT_EQ(ErrorOf(Call("tab.visible", {{"tab", hidden}, {"visible", false}})), "");
  closed = session_->WaitFor("file.closed", hidden);
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["request"], (*third)["request"]);

  // The added query loads the page as a new document, and the open chooser belonged to the old
  // one.
  ASSERT_TRUE(session_->Navigate(tab, server_->Url("/fields?again")));
  closed = session_->WaitFor("file.closed", tab);
  ASSERT_TRUE(closed);
  // It is the second chooser that ends now; the first was reported closed before.
  EXPECT_EQ((*closed)["request"], (*second)["request"]);
  EXPECT_EQ(ErrorOf(Call("file.reply", {{"tab", tab}, {"request", (*second)["request"]}})),
            "No matching file chooser");
}

TEST_F(FileChoosers, AFramesChooserEndsWithItsDocument) {
  // The expression serves both as the document to click in and as the start of the scripts that
  // read the frame's state. It works because "/framed" and its iframe have the same origin.
  const char* kFrame = "document.querySelector('iframe').contentDocument";
  struct Case {
    const char* name;
    const char* change;      // what the main frame does to the iframe while its chooser is open
    bool closedAtOnce;       // the owner hears "file.closed" without answering
    const char* replyError;  // what "file.reply" gets then
  };
  // The two changes end the chooser at different moments. Removing the frame closes it at once, so
  // a later answer finds no chooser. After a navigation the chooser still stands, and the answer
  // is what finds that its document is gone.
  const Case cases[] = {
      {"the frame navigates", "() => { document.querySelector('iframe').src = '/fields?next'; }",
       false, "The native upload document retired"},
      {"the frame is removed", "() => { document.querySelector('iframe').remove(); }", true,
       "No matching file chooser"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tab = FocusedTab("/framed");
    // The click needs the field to be there, and the main page may be ready before its iframe is.
    ASSERT_TRUE(
        session_->WaitValue(tab, std::string("() => ") + kFrame + ".readyState", "complete"));
    Click(tab, "single", kFrame);
    std::optional<Json> open = session_->WaitFor("file.open", tab);
    ASSERT_TRUE(open) << session_->engine().stderr_text();
    Json request = (*open)["request"];
    EXPECT_EQ((*open)["source"]["frame"]["main"], false);
    EXPECT_EQ((*open)["source"]["frame"]["url"], server_->Url("/fields"));
    // While its document lives, the chooser is the frame's.
    std::optional<Json> live = Call("file.nativeSource", {{"tab", tab}, {"request", request}});
    ASSERT_EQ(ErrorOf(live), "");
    Json native = ResultOf(live)["native"];
    EXPECT_EQ(native["request"], request);
    EXPECT_EQ(native["main"], false);
    EXPECT_EQ(native["url"], server_->Url("/fields"));
    EXPECT_EQ(native["origin"], "http://127.0.0.1:" + std::to_string(server_->port()));
    // The source reported on request must equal the one in the "file.open" event, member for
    // member, so the owner can check a chooser again before it answers.
    EXPECT_EQ(ResultOf(live)["authenticated"], (*open)["source"]);
    EXPECT_EQ(ResultOf(live)["productionSourceV1"], true);
    // With an unknown id the same query fails, so the success above depended on the id.
    EXPECT_EQ(ErrorOf(Call("file.nativeSource",
                           {{"tab", tab}, {"request", "1B4E28BA-2FA1-11D2-883F-0016D3CCA427"}})),
              "No matching live native chooser");

    session_->Evaluate(tab, c.change);
    if (c.closedAtOnce) {
      std::optional<Json> closed = session_->WaitFor("file.closed", tab);
      ASSERT_TRUE(closed);
      EXPECT_EQ((*closed)["request"], request);
    } else {
      // Setting `src` only starts the navigation. Until the frame shows "?next" the old document
      // may still be there, and the checks below would then meet a living chooser.
      ASSERT_TRUE(
          session_->WaitValue(tab, std::string("() => ") + kFrame + ".location.search", "?next"));
      EXPECT_EQ(ErrorOf(Call("file.nativeSource", {{"tab", tab}, {"request", request}})),
                "No matching live native chooser");
    }
    // The answer is well formed and names an existing file, so the error comes from the state of
    // the chooser and not from the paths.
    EXPECT_EQ(ErrorOf(Call("file.reply",
                           {{"tab", tab}, {"request", request}, {"paths", {File("a.txt")}}})),
              c.replyError);
    if (!c.closedAtOnce) {
      // In this case the refused answer is also what ends the chooser, so "file.closed" is awaited
      // after it and not before.
      std::optional<Json> closed = session_->WaitFor("file.closed", tab);
      ASSERT_TRUE(closed);
      EXPECT_EQ((*closed)["request"], request);
      // The frame's new document never got the files.
      EXPECT_EQ(session_->Evaluate(tab, std::string("() => ") + kFrame + ".title"), "");
    }
    Call("tab.close", {{"tab", tab}});
  }
}

TEST_F(FileChoosers, OnlyTheOwnersFocusedVisibleTabOpensAChooser) {
  struct Case {
    const char* name;
    bool focus;
    bool hide;
  };
  // Hiding the tab takes the owner's focus away and showing it again does not give it back, so the
  // second case ends up like the first although the focus was once set.
  const Case cases[] = {
      {"never focused", false, false},
      {"focused, then hidden and shown again", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tab = session_->BlankTab();
    if (c.focus) {
      ASSERT_EQ(ErrorOf(Call("tab.focus", {{"tab", tab}, {"focused", true}})), "");
    }
    if (c.hide) {
      ASSERT_EQ(ErrorOf(Call("tab.visible", {{"tab", tab}, {"visible", false}})), "");
      ASSERT_EQ(ErrorOf(Call("tab.visible", {{"tab", tab}, {"visible", true}})), "");
    }
    ASSERT_TRUE(session_->Navigate(tab, server_->Url("/fields")));
    // The click carries a user gesture, as in the other tests, so the tab's missing focus is what
    // makes the difference.
    Click(tab, "single");
    // The page's chooser closes at once, and the owner is not asked.
    EXPECT_TRUE(PageSaw(tab, "single:cancel"));
    // That an event does not come can be tested only for a limited time. The page has already
    // recorded its cancel by now, so one second is enough of a wait.
    EXPECT_FALSE(session_->WaitFor("file.open", tab, nullptr, 1));
    Call("tab.close", {{"tab", tab}});
  }
}

TEST_F(FileChoosers, OfferedFilesGoOnlyToTheirDocumentsNextChooser) {
  struct Case {
    const char* name;
    const char* field;
    const char* framing;   // the page the offer is made on
    const char* document;  // the clicked field's document, from the main frame
    bool navigateFirst;    // the page loads a new document before the click
    Json taken;            // "files.taken"
    const char* seen;      // what the field's page saw ("" nothing)
  };
  // Two files are offered in all cases. A single field takes the first, so the count is 1, and a
  // multiple field takes both. In the last two cases the document that asks, or the one now shown,
  // is not the one the offer was made to, so "files.taken" carries an error in place of a count.
  const Case cases[] = {
      {"single field takes the first",
       "single",
       "/fields",
       "document",
       false,
       {{"count", 1}},
       "single:a.txt=3"},
      {"multiple field takes all",
       "several",
       "/fields",
       "document",
       false,
       {{"count", 2}},
       "several:a.txt=3,b.txt=5"},
      {"another document of the tab",
       "single",
       "/fields",
       "document",
       true,
       {{"error", "The page left the document the files were offered to"}},
       ""},
      {"a frame's document",
       "single",
       "/framed",
       "document.querySelector('iframe').contentDocument",
       false,
       {{"error", "The picker belongs to another document"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tab = FocusedTab(c.framing);
    // The offer is tied to the document the tab shows at this moment, which is why the navigation
    // of the third case comes after it.
    ASSERT_EQ(
        ResultOf(Call("files.offer", {{"tab", tab}, {"paths", {File("a.txt"), File("b.txt")}}})),
        Json::object());
    if (c.navigateFirst) {
      ASSERT_TRUE(session_->Navigate(tab, server_->Url("/fields?next")));
    }
    if (std::string(c.framing) == "/framed") {
      // The iframe's field is clicked below, so the frame has to be loaded first.
      ASSERT_TRUE(session_->WaitValue(
          tab, "() => document.querySelector('iframe').contentDocument.readyState", "complete"));
    }
    std::optional<Json> taken;
    if (!c.navigateFirst) {
      Click(tab, c.field, c.document);
      taken = session_->WaitFor("files.taken", tab);
    } else {
      // No click is needed here, since leaving the document already ends the offer and reports it.
      taken = session_->WaitFor("files.taken", tab);
    }
    ASSERT_TRUE(taken);
    // The event also names the tab, which differs from run to run. Without it the rest can be
    // compared as a whole with the expected object.
    taken->erase("tab");
    EXPECT_EQ(*taken, c.taken);
    std::string seenBy = std::string(c.framing) == "/framed"
                             ? "() => document.querySelector('iframe').contentDocument.title"
                             : "() => document.title";
    // Looks at the first character, so it is true for any text but the empty one.
    if (*c.seen) {
      EXPECT_TRUE(session_->WaitValue(tab, seenBy, c.seen));
    }
    // Used or not, the offer is over: the next chooser is the owner's, and the field
    // never saw the offered files.
    Click(tab, c.field, c.document);
    std::optional<Json> open = session_->WaitFor("file.open", tab);
    ASSERT_TRUE(open);
    // A reply without "paths" cancels, which lets the page record an end to this chooser.
    ASSERT_EQ(ErrorOf(Call("file.reply", {{"tab", tab}, {"request", (*open)["request"]}})), "");
    // Where the offer was not used, the whole title must be the one cancel, with no file name
    // before it. Where files were taken, the title already holds them and was checked above.
    if (!*c.seen) {
      EXPECT_TRUE(session_->WaitValue(tab, seenBy, c.field + std::string(":cancel")));
    }
    Call("tab.close", {{"tab", tab}});
  }
}

TEST_F(FileChoosers, BadOffersAreRefusedAndAWithdrawnOfferLeavesChoosersToTheOwner) {
  std::string tab = FieldsTab();
  Json many = Json::array();
  // One and the same existing file 1025 times, so no single path is at fault and the length of the
  // list is.
  for (int i = 0; i < 1025; ++i) many.push_back(File("a.txt"));
  // In order: null, an empty list, a string in place of a list, a relative path, a missing file, a
  // path with a NUL at its end, and the overlong list. Braces around one value make an array of
  // one, while File alone stays a string. All of them get the same error text.
  const Json refused[] = {
      Json(),
      Json::array(),
      File("a.txt"),
      Json{"a.txt"},
      Json{File("missing.txt")},
      Json{File("a.txt") + std::string(1, '\0')},
      many,
  };
  for (const Json& paths : refused) {
    // The overlong list would fill the output, so the trace is cut to 80 characters.
    SCOPED_TRACE(paths.dump().substr(0, 80));
    EXPECT_EQ(ErrorOf(Call("files.offer", {{"tab", tab}, {"paths", paths}})),
              "paths must be absolute file paths");
  }
  ASSERT_EQ(ResultOf(Call("files.offer", {{"tab", tab}, {"paths", {File("a.txt")}}})),
            Json::object());
  // The offer just made was accepted, so without this step the next chooser of the page would take
  // a.txt and the owner would not be asked.
  ASSERT_EQ(ResultOf(Call("files.offer", {{"tab", tab}, {"withdraw", true}})), Json::object());
  std::optional<Json> open = OpenChooser(tab, "single");
  ASSERT_TRUE(open);
  EXPECT_EQ(
      ResultOf(Call("file.reply",
                    {{"tab", tab}, {"request", (*open)["request"]}, {"paths", {File("b.txt")}}})),
      Json::object());
  // The owner picks another file than the one offered, so b.txt in the title shows whose choice
  // reached the field.
  EXPECT_TRUE(PageSaw(tab, "single:b.txt=5"));
}

TEST_F(FileChoosers, TheAgentsFrameInventoryNamesEveryFrameOnce) {
  std::string tab = session_->BlankTab();
  ASSERT_TRUE(session_->Navigate(tab, server_->Url("/two-frames")));
  std::string local = server_->Url("/fields");
  // The copy is changed and `local` is kept, since both addresses are looked up below.
  std::string other = std::string(local).replace(7, 9, "localhost");
  Json frames;
  // The cross-origin frame's session is made scripted a moment after the page loaded.
  for (int attempt = 0; attempt < 50 && frames.size() != 3; ++attempt) {
    std::optional<Json> reply = Call("agents.frames", {{"tab", tab}});
    frames = ResultOf(reply).value("frames", Json::array());
    // Polls up to 50 times with 200 ms between, about ten seconds of waiting at most. `frames`
    // starts as null, which has size 0, so the loop is entered.
    if (frames.size() != 3) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(frames.size(), 3u) << frames.dump();
  // Frames with the same address would fall together in this map. Since the list has exactly three
  // entries and three different addresses are found in it, each frame must have been listed once.
  std::map<std::string, Json> byURL;
  for (const Json& frame : frames) byURL[frame["url"]] = frame;
  struct Case {
    std::string url;
    bool main;
    const char* host;
  };
  const Case cases[] = {
      {server_->Url("/two-frames"), true, "127.0.0.1"},
      {local, false, "127.0.0.1"},
      {other, false, "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_TRUE(byURL.count(c.url));
    const Json& frame = byURL[c.url];
    EXPECT_EQ(frame["main"], c.main);
    EXPECT_EQ(frame["host"], c.host);
    EXPECT_EQ(frame["scheme"], "http");
    EXPECT_EQ(frame["port"], server_->port());
    EXPECT_FALSE(frame.value("frameId", "").empty());
    EXPECT_FALSE(frame.value("token", "").empty());
  }
}

// With --nuv-trace-file-origin, every frame chooser traces the checks it met.
TEST(FileChooserTrace, EachFrameChooserTracesItsChecks) {
  LoopbackServer server(std::map<std::string, std::string>{{"/fields", kFieldsPage}});
  // The flag is given when the engine starts, so this test cannot share the suite's session and
  // runs its own.
  PageSession session(false, {"--nuv-trace-file-origin"});
  ASSERT_TRUE(session.connected()) << session.engine().stderr_text();
  struct Case {
    bool focus;
    const char* trace;
  };
  // The lines differ only in the last value: a tab without the owner's focus still gets its trace,
  // with focused=0.
  const Case cases[] = {
      {true, "wrapper_equal=1 native_same=1 frame_valid=1 callback_valid=1 visible=1 focused=1"},
      {false, "wrapper_equal=1 native_same=1 frame_valid=1 callback_valid=1 visible=1 focused=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    // The engine's error output keeps growing over both cases. Searching from this point on means
    // that text written earlier cannot satisfy the case.
    size_t before = session.engine().stderr_text().size();
    std::string tab = session.BlankTab();
    if (c.focus) {
      ASSERT_EQ(ErrorOf(session.Call("tab.focus", {{"tab", tab}, {"focused", true}})), "");
    }
    ASSERT_TRUE(session.Navigate(tab, server.Url("/fields")));
    ASSERT_EQ(ErrorOf(session.Call("page.cdpForTesting",
                                   {{"tab", tab},
                                    {"command", "Runtime.evaluate"},
                                    {"params",
                                     {{"expression", "document.getElementById('single').click()"},
                                      {"userGesture", true}}}})),
              "");
    // The newline at the end makes the line match to its last value, so nothing may follow
    // "focused=1" or "focused=0".
    std::string want = std::string("NUV_FILE helper boundary ") + c.trace + "\n";
    bool traced = false;
    for (int attempt = 0; attempt < 100 && !traced; ++attempt) {
      // The trace is written by another process and may arrive after the click has returned, so it
      // is looked for up to 100 times at 100 ms, about ten seconds.
      traced = session.engine().stderr_text().find(want, before) != std::string::npos;
      if (!traced) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(traced) << session.engine().stderr_text().substr(before);
    session.Call("tab.close", {{"tab", tab}});
  }
}

}  // namespace
}  // namespace nuvtest
