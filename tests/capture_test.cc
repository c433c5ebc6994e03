// Capture end to end against the real Chromium: snapshots decoded and checked for the
// page's colour, the tone of a dark and a light page, PDF export streams read back with
// pdftotext, document sources from the network and from a local file, find in page, and
// the refusals.
// Pages are served on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "engine/page/encoding.h"
#include "engine/page/image_codec.h"
#include "platform/base/base64.h"
#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

constexpr const char* kRedPage =
    "<html><body style='margin:0;background:#ff0000'><p "
    "style='color:#ff0000'>red</p></body></html>";
constexpr const char* kDarkPage = "<html><body style='background:#101010'></body></html>";
constexpr const char* kTextPage =
    "<html><body><h1>Quarterly capture report</h1><p>Zebra parsnip 4711</p></body></html>";

class Capture : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer(
        {{"/red", kRedPage},
         {"/dark", kDarkPage},
         {"/text", kTextPage},
         {"/find",
          "<html><body><p>apple Apple</p><p>an APPLE pie</p>"
          "<div style='display:none'>apple</div><script>var apple;</script></body></html>"}});
    StartSession();
  }

  // A tab that shows `url` with its document complete.
  std::string TabAt(const std::string& url) {
    std::string tab = ResultOf(Call("tab.create", {{"profile", "p"}})).value("tab", "");
    EXPECT_EQ(ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", url}})), "");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      Json value = ResultOf(Call(
          "script.evaluate", {{"tab", tab},
                              {"world", "probe"},
                              {"function", "() => location.href + ' ' + document.readyState"}}));
      if (value == url + " complete") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return tab;
  }
  // Reads a stream to its end; the bytes, or "" with `error` set.
  std::string ReadStream(const std::string& tab, const std::string& stream, std::string& error,
                         int* reads = nullptr) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) {
      std::optional<Json> reply = Call("page.pdf.read", {{"tab", tab}, {"stream", stream}});
      error = ErrorOf(reply);
      if (!error.empty()) return "";
      Json result = ResultOf(reply);
      std::optional<std::string> chunk = base::Base64Decode(result.value("data", ""));
      EXPECT_TRUE(chunk) << result;
      bytes += chunk.value_or("");
      if (reads) ++*reads;
      if (result.value("eof", false)) return bytes;
    }
    error = "no end";
    return "";
  }
  std::string PdfText(const std::string& pdf) {
    std::string path = session_->dir().path() + "/out.pdf";
    std::ofstream(path, std::ios::binary) << pdf;
    std::string text;
    FILE* pipe = popen(("pdftotext -q '" + path + "' -").c_str(), "r");
    if (!pipe) return "";
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, count);
    pclose(pipe);
    return text;
  }
};

// The middle pixel of a decoded image, as BGRA.
std::string MiddlePixel(const nc::Bitmap& bitmap) {
  size_t at = (static_cast<size_t>(bitmap.height / 2) * bitmap.width + bitmap.width / 2) * 4;
  return bitmap.pixels.substr(at, 4);
}

bool Reddish(const std::string& bgra) {
  auto c = [&](int i) { return static_cast<unsigned char>(bgra[i]); };
  return c(2) > 230 && c(1) < 30 && c(0) < 30;
}

TEST_F(Capture, SnapshotsShowThePageInEveryForm) {
  std::string tab = TabAt(server_->Url("/red"));
  // A PNG screenshot.
  Json png = ResultOf(Call("page.snapshot", {{"tab", tab}}));
  std::string bytes = base::Base64Decode(png.value("data", "")).value_or("");
  ASSERT_FALSE(bytes.empty()) << png;
  std::optional<nc::Bitmap> image = nc::DecodePNG(bytes);
  ASSERT_TRUE(image);
  EXPECT_TRUE(Reddish(MiddlePixel(*image)));
  // A JPEG of the surface.
  Json jpeg =
      ResultOf(Call("page.snapshot", {{"tab", tab}, {"format", "jpeg"}, {"surface", true}}));
  EXPECT_EQ(jpeg.value("surface", false), true) << jpeg;
  bytes = base::Base64Decode(jpeg.value("data", "")).value_or("");
  EXPECT_EQ(bytes.substr(0, 2), "\xff\xd8");
  // Raw pixels in shared memory, which the owner maps.
  Json raw = ResultOf(
      Call("page.snapshot", {{"tab", tab}, {"format", "jpeg"}, {"surface", true}, {"raw", true}}));
  std::string name = raw.value("shm", "");
  ASSERT_EQ(name.size(), 28u) << raw;
  int fd = shm_open(name.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  size_t size = raw.value("bytes", 0);
  ASSERT_EQ(size, static_cast<size_t>(raw.value("width", 0)) * raw.value("height", 0) * 4);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  nc::Bitmap shared{.width = raw.value("width", 0),
                    .height = raw.value("height", 0),
                    .pixels = std::string(static_cast<char*>(mapped), size)};
  munmap(mapped, size);
  EXPECT_TRUE(Reddish(MiddlePixel(shared)));
  // A clip of a known size.
  Json clip = ResultOf(Call(
      "page.snapshot",
      {{"tab", tab}, {"clip", {{"x", 0}, {"y", 0}, {"width", 20}, {"height", 10}, {"scale", 1}}}}));
  bytes = base::Base64Decode(clip.value("data", "")).value_or("");
  image = nc::DecodePNG(bytes);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 20);
  EXPECT_EQ(image->height, 10);
  // A descriptor of another document is refused.
  EXPECT_EQ(ErrorOf(Call("page.snapshot", {{"tab", tab}, {"document", {{"generation", -5}}}})),
            "Snapshot document changed");
  Call("tab.close", {{"tab", tab}});
}

// A tab hidden with "keep" after it was shown keeps its page, which snapshots still show;
// the page is hidden to its scripts again afterwards.
TEST_F(Capture, AKeptHiddenTabIsSnapshotInEveryForm) {
  std::string tab = TabAt(server_->Url("/red"));
  ASSERT_EQ(ErrorOf(Call("tab.visible", {{"tab", tab}, {"visible", true}})), "");
  ASSERT_EQ(ErrorOf(Call("tab.visible", {{"tab", tab}, {"visible", false}, {"keep", true}})), "");
  ASSERT_TRUE(session_->WaitValue(tab, "() => document.visibilityState", "hidden"));
  const Json forms[] = {
      {{"tab", tab}},
      {{"tab", tab}, {"format", "jpeg"}},
      {{"tab", tab}, {"format", "jpeg"}, {"surface", true}},
      {{"tab", tab}, {"clip", {{"x", 0}, {"y", 0}, {"width", 20}, {"height", 10}, {"scale", 1}}}},
  };
  for (const Json& params : forms) {
    std::optional<Json> reply = Call("page.snapshot", params);
    Json result = ResultOf(reply);
    std::string data = result.is_object() ? result.value("data", "") : "";
    EXPECT_FALSE(base::Base64Decode(data).value_or("").empty())
        << params << ": " << (reply ? reply->dump() : "no reply");
  }
  Json raw = ResultOf(
      Call("page.snapshot", {{"tab", tab}, {"format", "jpeg"}, {"surface", true}, {"raw", true}}));
  EXPECT_EQ(raw.is_object() ? raw.value("shm", "").size() : 0u, 28u) << raw;
  EXPECT_TRUE(session_->WaitValue(tab, "() => document.visibilityState", "hidden"));
  Call("tab.close", {{"tab", tab}});
}

TEST_F(Capture, ToneTellsADarkPageFromALightOne) {
  std::string dark = TabAt(server_->Url("/dark"));
  std::string light = TabAt(server_->Url("/text"));
  Json darkTone = ResultOf(Call("page.tone", {{"tab", dark}, {"width", 500}, {"height", 0}}));
  EXPECT_EQ(darkTone.value("width", 0), 64) << darkTone;
  EXPECT_EQ(darkTone.value("height", 0), 1);
  EXPECT_EQ(darkTone.value("pixels", 0), 64);
  EXPECT_EQ(darkTone.value("cover", 0), 64 * 255);
  // Mean luma out of 255 (the weights add up to 1000).
  double darkLuma = darkTone.value("sum", 0.0) / 1000 / 64;
  EXPECT_LT(darkLuma, 40);
  Json lightTone = ResultOf(Call("page.tone", {{"tab", light}, {"width", 8}, {"height", 8}}));
  EXPECT_GT(lightTone.value("sum", 0.0) / 1000 / lightTone.value("pixels", 1), 200) << lightTone;
  Call("tab.close", {{"tab", dark}});
  Call("tab.close", {{"tab", light}});
}

// Any number the owner may send for the sample's size is held to 1..64 before it is used;
// what the dispatcher refuses as a number never gets there.
TEST_F(Capture, ToneSizesAreHeldToTheirRange) {
  std::string tab = TabAt(server_->Url("/dark"));
  const struct {
    Json width;
    int sampled;  // 0: refused
  } cases[] = {{3e9, 64}, {1e15, 64}, {-1e15, 1}, {2.7, 2}, {0.5, 1},
               {-0.5, 1}, {64.9, 64}, {1e16, 0},  {"9", 0}};
  for (const auto& c : cases) {
    std::optional<Json> reply =
        Call("page.tone", {{"tab", tab}, {"width", c.width}, {"height", 1}});
    if (c.sampled == 0) {
      EXPECT_EQ(ErrorOf(reply), "Invalid numeric parameter") << c.width;
      continue;
    }
    Json result = ResultOf(reply);
    EXPECT_EQ(result.is_object() ? result.value("width", 0) : 0, c.sampled)
        << c.width << ": " << (reply ? reply->dump() : "no reply");
  }
  Call("tab.close", {{"tab", tab}});
}

TEST_F(Capture, APrintedPageStreamsAsAPDFWithItsText) {
  std::string tab = TabAt(server_->Url("/text"));
  Json opened = ResultOf(Call("page.printPDF", {{"tab", tab}, {"paperWidth", 0.5}}));
  std::string stream = opened.value("stream", "");
  ASSERT_TRUE(nc::IsUuid(stream)) << opened;
  std::string error;
  std::string pdf = ReadStream(tab, stream, error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  std::string text = PdfText(pdf);
  EXPECT_NE(text.find("Quarterly capture report"), std::string::npos) << text;
  EXPECT_NE(text.find("Zebra parsnip 4711"), std::string::npos);
  // A stream that reached its end is gone, for reads and closes alike.
  EXPECT_EQ(ErrorOf(Call("page.pdf.read", {{"tab", tab}, {"stream", stream}})),
            "Unknown PDF stream");
  EXPECT_EQ(ErrorOf(Call("page.pdf.close", {{"tab", tab}, {"stream", stream}})),
            "Unknown PDF stream");
  // Closed early, and read from another tab.
  std::string other = TabAt(server_->Url("/red"));
  stream = ResultOf(Call("page.printPDF", {{"tab", tab}})).value("stream", "");
  EXPECT_EQ(ErrorOf(Call("page.pdf.read", {{"tab", other}, {"stream", stream}})),
            "Unknown PDF stream");
  EXPECT_EQ(ErrorOf(Call("page.pdf.close", {{"tab", tab}, {"stream", stream}})), "");
  EXPECT_EQ(ErrorOf(Call("page.pdf.read", {{"tab", tab}, {"stream", stream}})),
            "Unknown PDF stream");
  // A new document retires the streams of the old one.
  stream = ResultOf(Call("page.printPDF", {{"tab", tab}})).value("stream", "");
  TabAt(server_->Url("/red"));
  Call("tab.navigate", {{"tab", tab}, {"url", server_->Url("/dark")}});
  // The navigation commits only while this client keeps reading (it answers the page's
  // actions as it reads): wait on the tab's state, not the clock.
  for (int attempt = 0; attempt < 100; ++attempt) {
    Json state = ResultOf(Call("tab.state", {{"tab", tab}}));
    if (state.value("url", "").find("/dark") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(ErrorOf(Call("page.pdf.read", {{"tab", tab}, {"stream", stream}})),
            "Unknown PDF stream");
  // A native print source that this engine never announced.
  EXPECT_EQ(ErrorOf(Call("page.printPDF", {{"tab", tab}, {"printSource", ""}})),
            "Native print source is required");
  EXPECT_EQ(ErrorOf(Call("page.printPDF", {{"tab", tab}, {"printSource", "p-1"}})),
            "Native PDF export was retired");
  EXPECT_EQ(ErrorOf(Call("print.source.release", {{"tab", tab}, {"source", "p-1"}})),
            "Native print source is stale or foreign");
  Call("tab.close", {{"tab", tab}});
  Call("tab.close", {{"tab", other}});
}

// Chromium answers one print of a page at a time and leaves overlapping ones unanswered:
// prints asked for at once each get their own whole PDF.
TEST_F(Capture, PrintsAskedForAtOnceAllArrive) {
  std::string tab = TabAt(server_->Url("/text"));
  const double widths[] = {8.5, 2, 4};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(session_->owner().Send({{"v", 1},
                                        {"id", "print-" + std::to_string(i)},
                                        {"method", "page.printPDF"},
                                        {"params", {{"tab", tab}, {"paperWidth", widths[i]}}}}));
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::optional<Json> reply = session_->owner().WaitReply("print-" + std::to_string(i), 30);
    ASSERT_TRUE(reply);
    std::string stream = ResultOf(reply).value("stream", "");
    ASSERT_TRUE(nc::IsUuid(stream)) << reply->dump();
    std::string error;
    EXPECT_NE(PdfText(ReadStream(tab, stream, error)).find("Zebra parsnip"), std::string::npos)
        << error;
  }
  Call("tab.close", {{"tab", tab}});
}

// Chromium ends itself when asked to print a page whose renderer is gone, and every page
// of that Chromium with it: such a page is refused, by the engine and by the layer below
// it alike, and prints again once it has loaded anew.
TEST_F(Capture, APageWhoseRendererIsGoneIsNotPrinted) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Json>> end;  // the requests that end the renderer
    const char* ended;                              // the event that tells of the end
    const char* bringBack;
  };
  const Case cases[] = {
      {"crashed", {{"page.crashForTesting", Json::object()}}, "page.crash", "tab.reload"},
      {"discarded",
       {{"tab.visible", {{"visible", false}}}, {"tab.discard", Json::object()}},
       "page.state",
       "tab.restore"},
  };
  std::string bystander = TabAt(server_->Url("/red"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tab = TabAt(server_->Url("/text"));
    for (const auto& [method, params] : c.end) {
      Json request = params;
      request["tab"] = tab;
      ASSERT_EQ(ErrorOf(Call(method, request)), "");
    }
    ASSERT_TRUE(session_->WaitFor(c.ended, tab, [&c](const Json& p) {
      return std::string(c.ended) == "page.crash" || p.value("discarded", false);
    })) << "the renderer never ended";
    EXPECT_EQ(ErrorOf(Call("page.printPDF", {{"tab", tab}})), "The page's renderer is gone");
    // The command itself, sent as it stands, is answered by the layer.
    std::string raw =
        ErrorOf(Call("page.cdpForTesting", {{"tab", tab},
                                            {"command", "Page.printToPDF"},
                                            {"params", {{"transferMode", "ReturnAsBase64"}}}}));
    EXPECT_NE(raw.find("The page's renderer is gone"), std::string::npos) << raw;
    // Chromium lives on: another page still prints, and this one once it is back.
    std::string error;
    std::string stream = ResultOf(Call("page.printPDF", {{"tab", bystander}})).value("stream", "");
    EXPECT_EQ(ReadStream(bystander, stream, error).substr(0, 5), "%PDF-") << error;
    ASSERT_EQ(ErrorOf(Call(c.bringBack, {{"tab", tab}})), "");
    ASSERT_TRUE(session_->WaitValue(tab, "() => document.readyState", "complete"));
    stream = ResultOf(Call("page.printPDF", {{"tab", tab}})).value("stream", "");
    EXPECT_NE(PdfText(ReadStream(tab, stream, error)).find("Zebra parsnip"), std::string::npos)
        << error;
    Call("tab.close", {{"tab", tab}});
  }
  Call("tab.close", {{"tab", bystander}});
}

TEST_F(Capture, DocumentSourcesStreamTheCurrentDocumentOnly) {
  std::string tab = TabAt(server_->Url("/text"));
  std::string stream = nc::NewUuid();
  Json opened = ResultOf(Call("page.pdf.source", {{"tab", tab}, {"stream", stream}}));
  EXPECT_EQ(opened.value("url", ""), server_->Url("/text")) << opened;
  EXPECT_EQ(ErrorOf(Call("page.pdf.source", {{"tab", tab}, {"stream", stream}})),
            "PDF source requires a fresh stream identity");
  std::string error;
  EXPECT_EQ(ReadStream(tab, stream, error), kTextPage);
  EXPECT_EQ(error, "");
  EXPECT_EQ(ErrorOf(Call("page.pdf.source", {{"tab", tab}, {"stream", "abc"}})),
            "PDF source requires a fresh stream identity");
  // A local file of exactly one chunk is read at once.
  std::string path = session_->dir().path() + "/chunk.html";
  std::string body = "<html><body>local</body></html>";
  body.resize(196608, ' ');
  std::ofstream(path, std::ios::binary) << body;
  std::string local = TabAt("file://" + path);
  stream = nc::NewUuid();
  ASSERT_EQ(ErrorOf(Call("page.pdf.source", {{"tab", local}, {"stream", stream}})), "");
  int reads = 0;
  EXPECT_EQ(ReadStream(local, stream, error, &reads), body);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(ErrorOf(Call("page.pdf.read", {{"tab", local}, {"stream", stream}})),
            "Unknown PDF stream");
  // Another scheme has no source.
  std::string blank =
      ResultOf(Call("tab.create", {{"profile", "p"}, {"url", "about:blank"}})).value("tab", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ErrorOf(Call("page.pdf.source", {{"tab", blank}, {"stream", nc::NewUuid()}})),
            "The PDF source must be the current HTTP(S) document or local file");
  for (const std::string& t : {tab, local, blank}) Call("tab.close", {{"tab", t}});
}

TEST_F(Capture, FindCountsTheVisibleMatchesAndMovesBetweenThem) {
  std::string tab = TabAt(server_->Url("/find"));
  auto find = [&](const std::string& text, bool forward) {
    return ResultOf(Call("page.find", {{"tab", tab}, {"text", text}, {"forward", forward}}));
  };
  auto selected = [&] {
    return ResultOf(
        Call("script.evaluate",
             {{"tab", tab}, {"world", "probe"}, {"function", "() => getSelection().toString()"}}));
  };
  EXPECT_EQ(find("apple", true), Json({{"count", 3}, {"ordinal", 1}}));
  EXPECT_EQ(selected(), "apple");
  EXPECT_EQ(find("apple", true), Json({{"count", 3}, {"ordinal", 2}}));
  EXPECT_EQ(selected(), "Apple");
  EXPECT_EQ(find("apple", true), Json({{"count", 3}, {"ordinal", 3}}));
  EXPECT_EQ(find("apple", true), Json({{"count", 3}, {"ordinal", 1}}));
  EXPECT_EQ(find("apple", false), Json({{"count", 3}, {"ordinal", 3}}));
  EXPECT_EQ(selected(), "APPLE");
  // A new text searched backwards starts at the last match.
  EXPECT_EQ(find("pie", false), Json({{"count", 1}, {"ordinal", 1}}));
  EXPECT_EQ(find(std::string(20000, 'x'), true), Json({{"count", 0}, {"ordinal", 0}}));
  EXPECT_EQ(find("", true), Json({{"count", 0}, {"ordinal", 0}}));
  EXPECT_EQ(selected(), "");
  // Only one search waits at a time.
  session_->owner().Send({{"v", 1},
                          {"id", "first"},
                          {"method", "page.find"},
                          {"params", {{"tab", tab}, {"text", "apple"}}}});
  EXPECT_EQ(ErrorOf(Call("page.find", {{"tab", tab}, {"text", "pie"}})),
            "A native find is already pending");
  std::optional<Json> first = session_->owner().WaitReply("first");
  EXPECT_EQ(ResultOf(first).value("count", 0), 3);
  EXPECT_EQ(ErrorOf(Call("page.find.stop", {{"tab", tab}})), "");
  EXPECT_EQ(selected(), "");
  Call("tab.close", {{"tab", tab}});
}

TEST_F(Capture, AStoppedFindNeverAnswersTheNextOne) {
  std::string tab = TabAt(server_->Url("/find"));
  // Sent at once: the stopped search's count comes back while the next one waits.
  for (const auto& [id, method, text] :
       {std::tuple{"a", "page.find", "apple"}, std::tuple{"b", "page.find.stop", ""},
        std::tuple{"c", "page.find", "pie"}}) {
    session_->owner().Send(
        {{"v", 1}, {"id", id}, {"method", method}, {"params", {{"tab", tab}, {"text", text}}}});
  }
  EXPECT_EQ(ErrorOf(session_->owner().WaitReply("a")), "Find stopped");
  EXPECT_EQ(ResultOf(session_->owner().WaitReply("c")), Json({{"count", 1}, {"ordinal", 1}}));
  Call("tab.close", {{"tab", tab}});
}

TEST_F(Capture, OriginalPDFMethodsRefuse) {
  std::string tab = TabAt(server_->Url("/text"));
  EXPECT_EQ(ResultOf(Call("page.originalPDF.close", {{"lease", "x"}})), Json({{"closed", false}}));
  EXPECT_EQ(ResultOf(Call("page.originalPDF.cancel", Json::object())), Json({{"closed", false}}));
  EXPECT_EQ(ErrorOf(Call("page.originalPDF.observe", {{"tab", tab}, {"enabled", 0}})),
            "Original PDF observe requires a boolean");
  EXPECT_EQ(ErrorOf(Call("page.originalPDF.observe", {{"tab", tab}, {"enabled", true}})),
            "Native original PDF presence unavailable");
  EXPECT_EQ(ResultOf(Call("page.originalPDF.observe", {{"tab", tab}, {"enabled", false}})),
            Json({{"observing", false}}));
  for (const char* method :
       {"page.originalPDF.state", "page.originalPDF.export", "page.originalPDF.read"}) {
    EXPECT_EQ(ErrorOf(Call(method, {{"tab", tab}})),
              "Original PDF API is unavailable in this SDK/API mode");
  }
  Call("tab.close", {{"tab", tab}});
}

// An engine that ends before a raw snapshot's delay has passed still removes its shared
// memory: nothing of it stays in /dev/shm.
// A w x h image, opaque red on the left half and half-transparent blue on the right.
std::string TwoHalvesPNG(int width, int height) {
  nc::Bitmap bitmap{width, height, std::string(static_cast<size_t>(width) * height * 4, '\0')};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      char* pixel = &bitmap.pixels[(static_cast<size_t>(y) * width + x) * 4];
      // Premultiplied BGRA.
      const char red[4] = {0, 0, '\xff', '\xff'}, blue[4] = {'\x80', 0, 0, '\x80'};
      std::copy(x < width / 2 ? red : blue, (x < width / 2 ? red : blue) + 4, pixel);
    }
  }
  return nc::EncodePNG(bitmap);
}

TEST_F(Capture, ImageDataFetchesAnotherOriginsImageInEveryForm) {
  // The image comes from another origin that sends no CORS header: the page itself could
  // not read it, a user's "copy image" can.
  LoopbackServer images;
  images.SetAnswer("/two.png", {200, TwoHalvesPNG(40, 20), "Content-Type: image/png\r\n",
                                /*credentials=*/""});
  images.SetAnswer("/missing.png", {404, "gone", "", /*credentials=*/""});
  images.SetAnswer("/page.html", {200, "<p>not an image</p>", "Content-Type: text/html\r\n",
                                  /*credentials=*/""});
  std::string tab = TabAt(server_->Url("/red"));

  Json inlinePNG =
      ResultOf(Call("page.imageData", {{"tab", tab}, {"url", images.Url("/two.png")}}));
  std::string png = base::Base64Decode(inlinePNG.value("png", "")).value_or("");
  ASSERT_FALSE(png.empty()) << inlinePNG;
  std::optional<nc::Bitmap> decoded = nc::DecodePNG(png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 40);
  EXPECT_EQ(inlinePNG["width"], 40);
  EXPECT_EQ(inlinePNG["height"], 20);
  auto pixel = [&](int x, int y) {
    return decoded->pixels.substr((static_cast<size_t>(y) * decoded->width + x) * 4, 4);
  };
  EXPECT_TRUE(Reddish(pixel(5, 10)));
  // The transparency survives: alpha about half on the right.
  int alpha = static_cast<unsigned char>(pixel(35, 10)[3]);
  EXPECT_NEAR(alpha, 128, 3);

  // JPEG in a file, its longer side at most half of maxPixels.
  Json file = ResultOf(Call("page.imageData", {{"tab", tab},
                                               {"url", images.Url("/two.png")},
                                               {"maxPixels", 20},
                                               {"format", "jpeg"},
                                               {"delivery", "file"}}));
  std::string path = file.value("file", "");
  ASSERT_FALSE(path.empty()) << file;
  EXPECT_EQ(file["format"], "jpeg");
  EXPECT_EQ(file["width"], 10);
  EXPECT_EQ(file["height"], 5);
  EXPECT_NE(std::filesystem::path(path).filename().string().find("nuv-image-"), std::string::npos);
  EXPECT_EQ(std::filesystem::path(path).extension(), ".jpg");
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ifstream stream(path, std::ios::binary);
  std::string jpeg((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  EXPECT_EQ(jpeg.substr(0, 3), "\xff\xd8\xff");
  std::filesystem::remove(path);

  // A data: URL is decoded as the page would show it.
  Json data = ResultOf(Call(
      "page.imageData",
      {{"tab", tab}, {"url", "data:image/png;base64," + base::Base64Encode(TwoHalvesPNG(6, 4))}}));
  EXPECT_EQ(data["width"], 6) << data;

  struct Refusal {
    std::string url;
    std::string error;
  } refusals[] = {{images.Url("/missing.png"), "No image (HTTP 404)"},
                  {images.Url("/page.html"), "No image (HTTP 200)"},
                  {"ftp://127.0.0.1/two.png", "A web URL is required"},
                  {"not a url", "A web URL is required"},
                  {"http://127.0.0.1:" + std::to_string(LoopbackServer::RefusedPort()) + "/a.png",
                   "No image (HTTP 0)"}};
  for (const Refusal& refusal : refusals) {
    EXPECT_EQ(ErrorOf(Call("page.imageData", {{"tab", tab}, {"url", refusal.url}})), refusal.error)
        << refusal.url;
  }
}

TEST_F(Capture, ReplaceMisspellingReplacesTheWordAtTheCaret) {
  server_->SetPage(
      "/spelling",
      "<textarea id=t>teh cat</textarea><div id=e contenteditable>a smal dog</div>"
      "<script>t.oninput = () => { t.dataset.inputs = +(t.dataset.inputs || 0) + 1; };</script>");
  std::string tab = TabAt(server_->Url("/spelling"));
  auto evaluate = [&](const std::string& function) {
    return ResultOf(
        Call("script.evaluate", {{"tab", tab}, {"world", "probe"}, {"function", function}}));
  };
  evaluate("() => { t.focus(); t.setSelectionRange(1, 1); }");
  EXPECT_EQ(ErrorOf(Call("page.replaceMisspelling", {{"tab", tab}, {"text", "the"}})), "");
  EXPECT_EQ(evaluate("() => t.value + '|' + t.dataset.inputs"), "the cat|1");

  evaluate(
      "() => { e.focus(); const text = e.firstChild;"
      " getSelection().setBaseAndExtent(text, 4, text, 4); }");
  EXPECT_EQ(ErrorOf(Call("page.replaceMisspelling", {{"tab", tab}, {"text", "small"}})), "");
  EXPECT_EQ(evaluate("() => e.textContent"), "a small dog");

  for (const std::string& text : {std::string(), std::string(201, 'a')}) {
    EXPECT_EQ(ErrorOf(Call("page.replaceMisspelling", {{"tab", tab}, {"text", text}})),
              "A word is required");
  }
  // 200 UTF-16 units, each letter two of them, is still a word.
  std::string astral;
  for (int i = 0; i < 100; ++i) astral += "\xf0\x9d\x90\x80";
  EXPECT_EQ(ErrorOf(Call("page.replaceMisspelling", {{"tab", tab}, {"text", astral}})), "");
}

TEST(CaptureEnd, AnEngineThatEndsRemovesItsSharedSnapshots) {
  LoopbackServer server({{"/red", kRedPage}, {"/dark", kDarkPage}});
  TempDir dir;
  std::string name;
  {
    Engine engine(StandardArguments(dir));
    OwnerClient owner;
    ASSERT_TRUE(owner.Connect(SocketPath(dir))) << engine.stderr_text();
    ASSERT_TRUE(owner.Call("hello", "hello"));
    ASSERT_TRUE(owner.Call("p", "profile.open", {{"profile", "p"}, {"private", true}}));
    std::string tab = ResultOf(owner.Call("t", "tab.create", {{"profile", "p"}})).value("tab", "");
    std::string url = server.Url("/red");
    ASSERT_EQ(ErrorOf(owner.Call("n", "tab.navigate", {{"tab", tab}, {"url", url}})), "");
    Json state;
    for (int attempt = 0; attempt < 200 && state != url + " complete"; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      state =
          ResultOf(owner.Call("e", "script.evaluate",
                              {{"tab", tab},
                               {"world", "probe"},
                               {"function", "() => location.href + ' ' + document.readyState"}}));
    }
    ASSERT_EQ(state, url + " complete");
    Json raw =
        ResultOf(owner.Call("s", "page.snapshot",
                            {{"tab", tab}, {"format", "jpeg"}, {"surface", true}, {"raw", true}}));
    name = raw.value("shm", "");
    ASSERT_FALSE(name.empty()) << raw;
    ASSERT_TRUE(std::filesystem::exists("/dev/shm" + name));
    owner.Call("bye", "shutdown");
    EXPECT_EQ(engine.Wait(30), 0) << engine.stderr_text();
  }
  EXPECT_FALSE(std::filesystem::exists("/dev/shm" + name));
}

}  // namespace
}  // namespace nuvtest
