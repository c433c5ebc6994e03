// Downloads end to end against the real Chromium: every way a page starts a download
// reaches the owner's destination with the right bytes; destinations that are relative,
// taken, or behind a link are refused; a cancel and a tab closed while its download
// waits leave nothing behind. Pages are served on 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// A file that cannot be opened gives an empty string rather than an error, so a missing download
// shows up as a mismatch with the expected bytes.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Bytes that no text decoder keeps as they are.
std::string BinaryBody(size_t size, int seed) {
  std::string body(size, '\0');
  // 131 is odd, so any 256 bytes in a row hold every byte value once. Seed 1 starts 7, 138, 13 and
  // seed 2 starts at 14, so the two bodies differ from their first byte on.
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + seed * 7) % 256);
  return body;
}

const std::string kText = "plain text that a link with the download attribute saves\n";

// The engine session and the page server are shared by the suite, so each test opens its own tab
// with LinksTab() and closes it, and calls BinaryBody() again with the size and seed used here to
// know what must arrive.
class Downloads : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer(std::map<std::string, std::string>{
        {"/links",
         "<html><body><a id='plain' href='/file.bin'>file</a>"
         "<a id='attribute' href='/note.txt' download>note</a>"
         "<a id='attached' href='/attach'>attached</a></body></html>"}});
    server_->SetAnswer("/file.bin",
                       {200, BinaryBody(70000, 1), "Content-Type: application/octet-stream\r\n",
                        /*credentials=*/""});
    server_->SetAnswer("/note.txt",
                       {200, kText, "Content-Type: text/plain\r\n", /*credentials=*/""});
    std::string longName(300, 'n');
    // Without the attachment header this text/html answer would open as a page. Its file name
    // climbs two folders and is 304 characters long after the slashes, more than the 255 bytes
    // common file systems allow, so it could not be used as it stands.
    server_->SetAnswer("/attach", {200, BinaryBody(5000, 2),
                                   "Content-Type: text/html\r\nContent-Disposition: attachment; "
                                   "filename=\"../../" +
                                       longName + ".bin\"\r\n",
                                   /*credentials=*/""});
    StartSession();
  }

  std::string LinksTab() {
    std::string tab = ResultOf(Call("tab.create", {{"profile", "p"}})).value("tab", "");
    std::string url = server_->Url("/links");
    EXPECT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", url}})), "");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The address is compared along with the ready state because the tab's earlier document may
    // also report "complete". If the page never loads, the tab is still returned after 20 seconds
    // and the caller's next wait fails instead.
    while (std::chrono::steady_clock::now() < end &&
           Evaluate(tab, "() => location.href + ' ' + document.readyState") != url + " complete") {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return tab;
  }
  Json Evaluate(const std::string& tab, const std::string& function) {
    return ResultOf(
        Call("script.evaluate", {{"tab", tab}, {"world", "probe"}, {"function", function}}));
  }
  // The next event `name` about download `download` (any download when empty).
  std::optional<Json> WaitDownload(const std::string& name, const std::string& download,
                                   double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      // Waiting in short slices lets the loop look at its own deadline again; the total can
      // overrun by about one slice.
      std::optional<Json> event = session_->owner().WaitEvent(name, 2);
      if (!event) continue;
      const Json& params = (*event)["params"];
      // An event about another download is dropped here, not kept for later, so tests follow one
      // download at a time.
      if (download.empty() || params.value("download", "") == download) return params;
    }
    return std::nullopt;
  }
  // Waits for the download's last update: complete, canceled or interrupted.
  std::optional<Json> WaitEnd(const std::string& download) {
    // Each round has a fresh 20 seconds, so a slow download may go on as long as its updates keep
    // coming. Nothing is returned only when they stop, and callers must check which of the three
    // endings they got.
    for (;;) {
      std::optional<Json> updated = WaitDownload("download.updated", download);
      if (!updated || updated->value("complete", false) || updated->value("canceled", false) ||
          updated->value("interrupted", false)) {
        return updated;
      }
    }
  }
  std::string Staging() { return session_->dir().path() + "/root/nuv-downloads"; }
  bool StagingEmpty() {
    // This overload returns false on an error, so a staging folder that is missing or unreadable
    // counts as not empty.
    std::error_code ignored;
    return std::filesystem::is_empty(Staging(), ignored);
  }
};

TEST_F(Downloads, EveryRouteReachesTheOwnersDestination) {
  std::string tab = LinksTab();
  TempDir destinations;
  // Each route pairs a way to start a download with the bytes its destination must hold
  // afterwards.
  struct Route {
    const char* name;
    std::function<void()> start;
    std::string bytes;
  } routes[] = {
      {"link", [&] { Evaluate(tab, "() => document.getElementById('plain').click()"); },
       BinaryBody(70000, 1)},
      {"download attribute",
       [&] { Evaluate(tab, "() => document.getElementById('attribute').click()"); }, kText},
      {"attachment", [&] { Evaluate(tab, "() => document.getElementById('attached').click()"); },
       BinaryBody(5000, 2)},
      {"page.download",
       [&] {
         EXPECT_EQ(
             ErrorOf(Call("page.download", {{"tab", tab}, {"url", server_->Url("/note.txt")}})),
             "");
       },
       kText},
  };
  int n = 0;
  for (Route& route : routes) {
    SCOPED_TRACE(route.name);
    route.start();
    // The download's key is not known before this event, so any download matches. That is sound
    // because the previous route's download has ended before the next one starts.
    std::optional<Json> opened = WaitDownload("download.open", "");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->value("tab", ""), tab);
    std::string download = opened->value("download", "");
    std::string path = destinations.path() + "/saved-" + std::to_string(++n);
    EXPECT_EQ(ErrorOf(Call("download.destination",
                           {{"tab", tab}, {"download", download}, {"path", path}})),
              "");
    // A second destination is refused; a small download may already have finished and
    // been forgotten by then, which refuses it too.
    std::string again = ErrorOf(
        Call("download.destination", {{"tab", tab}, {"download", download}, {"path", path + "x"}}));
    EXPECT_TRUE(again == "Invalid or already-set download destination" ||
                again == "Unknown download")
        << again;
    std::optional<Json> end = WaitEnd(download);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->value("complete", false)) << *end;
    EXPECT_EQ(end->value("path", ""), path);
    EXPECT_EQ(ReadFile(path), route.bytes);
    // A download is forgotten once it has ended, so its key no longer works even for its own tab.
    EXPECT_EQ(ErrorOf(Call("download.resume", {{"tab", tab}, {"download", download}})),
              "Unknown download");
  }
  // The server's name never became a file: only the owner's destinations exist.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(destinations.path()),
                          std::filesystem::directory_iterator()),
            4);
  EXPECT_TRUE(StagingEmpty());
  EXPECT_EQ(ErrorOf(Call("page.download", {{"tab", tab}, {"url", "ftp://127.0.0.1/x"}})),
            "A web URL is required");
  EXPECT_EQ(ResultOf(Call("download.published", {{"anything", 1}})), Json({{"published", false}}));
  Call("tab.close", {{"tab", tab}});
}

// One download is offered six bad destinations and then a good one: a refusal must neither end the
// download nor use up its single destination.
TEST_F(Downloads, BadDestinationsAreRefusedAndTheDownloadKeepsWaiting) {
  std::string tab = LinksTab();
  TempDir destinations;
  std::string taken = destinations.path() + "/taken";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // engine sees the path.
  std::ofstream(taken) << "keep me";
  std::filesystem::create_directory(destinations.path() + "/real");
  std::filesystem::create_directory_symlink(destinations.path() + "/real",
                                            destinations.path() + "/link");
  // The link's target does not exist, so a write that followed the link would create it and be
  // noticed below.
  std::filesystem::create_symlink(destinations.path() + "/real/target",
                                  destinations.path() + "/dangling");

  Evaluate(tab, "() => document.getElementById('plain').click()");
  std::optional<Json> opened = WaitDownload("download.open", "");
  ASSERT_TRUE(opened);
  std::string download = opened->value("download", "");
  // In order: not absolute, an existing file, a folder reached through a link, a link as the file
  // itself, no file name, and a folder that does not exist.
  for (const std::string& bad :
       {std::string("relative/file"), taken, destinations.path() + "/link/file",
        destinations.path() + "/dangling", destinations.path() + "/",
        destinations.path() + "/missing/file"}) {
    EXPECT_EQ(ErrorOf(Call("download.destination",
                           {{"tab", tab}, {"download", download}, {"path", bad}})),
              "Invalid or already-set download destination")
        << bad;
  }
  EXPECT_EQ(ReadFile(taken), "keep me");
  EXPECT_FALSE(std::filesystem::exists(destinations.path() + "/real/target"));
  // Another tab's key does not name the download.
  EXPECT_EQ(ErrorOf(Call("download.cancel", {{"tab", "tab-999"}, {"download", download}})),
            "Unknown download");
  // This is the folder that "/link/file" led to, now named directly, so the link alone was the
  // reason for that refusal.
  std::string path = destinations.path() + "/real/file";
  EXPECT_EQ(
      ErrorOf(Call("download.destination", {{"tab", tab}, {"download", download}, {"path", path}})),
      "");
  std::optional<Json> end = WaitEnd(download);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->value("complete", false));
  EXPECT_EQ(ReadFile(path), BinaryBody(70000, 1));
  Call("tab.close", {{"tab", tab}});
}

TEST_F(Downloads, ACancelAndAClosedTabLeaveNothingBehind) {
  std::string tab = LinksTab();
  Evaluate(tab, "() => document.getElementById('plain').click()");
  std::optional<Json> opened = WaitDownload("download.open", "");
  ASSERT_TRUE(opened);
  std::string download = opened->value("download", "");
  // An empty destination cancels like "download.cancel".
  EXPECT_EQ(
      ErrorOf(Call("download.destination", {{"tab", tab}, {"download", download}, {"path", ""}})),
      "");
  std::optional<Json> canceled = WaitDownload("download.updated", download);
  // Progress updates may come before the canceled one. The loop also ends when updates stop, which
  // the assertion below catches.
  while (canceled && !canceled->value("canceled", false))
    canceled = WaitDownload("download.updated", download);
  ASSERT_TRUE(canceled);
  // The default of 0 makes a missing total fail too.
  EXPECT_EQ(canceled->value("total", 0), -1);
  EXPECT_EQ(ErrorOf(Call("download.cancel", {{"tab", tab}, {"download", download}})),
            "Unknown download");

  // A download whose destination is still awaited goes with its tab.
  Evaluate(tab, "() => document.getElementById('attached').click()");
  opened = WaitDownload("download.open", "");
  ASSERT_TRUE(opened);
  download = opened->value("download", "");
  // Gives the body time to start arriving without a destination, so that closing the tab has
  // something to clean up.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Call("tab.close", {{"tab", tab}});
  session_->owner().WaitEvent("tab.closed", 10);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The staged file may go a little after the tab's closing is announced, so the folder is polled
  // for up to five seconds.
  while (!StagingEmpty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(StagingEmpty());
  // The path is a plain absolute one, so the refusal comes from the key, which went with the tab.
  EXPECT_EQ(ErrorOf(Call("download.destination",
                         {{"tab", tab}, {"download", download}, {"path", "/tmp/x"}})),
            "Unknown download");
}

}  // namespace
}  // namespace nuvtest
