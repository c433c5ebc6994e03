// Print requests end to end against the real Chromium: a page's own print() from a real
// click, execCommand('print') and a frame's print() each ask the owner ("print.request")
// without printing; the owner prints the request's source into a PDF stream, finishes
// the request and releases the source; a new document withdraws it; and what a page can
// forge (the binding, a synthetic "beforeprint", replacing print) asks nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/base/base64.h"
#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::LoopbackServer;

// The page counts the print events it sees and the clicks on its button, in the DOM.
constexpr const char* kPrintPage =
    "<title>print</title><body style='margin:0'><h1>Printable ledger 5150</h1>"
    "<button id='b' style='position:absolute;left:10px;top:60px;width:200px;height:40px'>"
    "print</button><iframe id='f' srcdoc='<p>inner</p>'></iframe>"
    "<script>const count = (name) => () => {"
    "  document.body.dataset[name] = +(document.body.dataset[name] || 0) + 1; };"
    "addEventListener('beforeprint', count('before'));"
    "addEventListener('afterprint', count('after'));"
    "document.getElementById('b').addEventListener('click', () => {"
    "  count('clicks')(); window.print(); });</script></body>";

class PrintRequests : public SharedSessionSuite<> {
 protected:
  static void SetUpTestSuite() {
    SharedSessionSuite::server_ =
        new LoopbackServer(std::map<std::string, std::string>{{"/print", kPrintPage}});
    StartSession();
  }
  void SetUp() override {
    ASSERT_TRUE(session_.connected()) << session_.engine().stderr_text();
    tab_ = session_.BlankTab();
    ASSERT_TRUE(session_.Navigate(tab_, server_.Url("/print")));
  }
  void TearDown() override { session_.Call("tab.close", {{"tab", tab_}}); }

  // A real left press and release on the page's print button.
  void ClickPrint() {
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      ASSERT_EQ(
          ErrorOf(session_.Call(
              "page.cdpForTesting",
              {{"tab", tab_},
               {"command", "Input.dispatchMouseEvent"},
               {"params",
                {{"type", type}, {"x", 50}, {"y", 80}, {"button", "left"}, {"clickCount", 1}}}})),
          "");
    }
  }
  // Runs `expression` as the page's own script (its main world); its value.
  Json InPage(const std::string& expression) {
    Json result = ResultOf(session_.Call(
        "page.cdpForTesting", {{"tab", tab_},
                               {"command", "Runtime.evaluate"},
                               {"params", {{"expression", expression}, {"returnByValue", true}}}}));
    return result.is_object() ? result.value("/result/value"_json_pointer, Json()) : Json();
  }
  std::optional<Json> NextRequest(double seconds = 10) {
    return session_.WaitFor("print.request", tab_, nullptr, seconds);
  }
  std::optional<Json> Call(const std::string& method, Json params) {
    params["tab"] = tab_;
    return session_.Call(method, params);
  }
  // Prints `source` and reads the stream to its end; the PDF, or "" with `error` set.
  std::string PrintSource(const std::string& source, std::string& error) {
    std::optional<Json> opened = Call("page.printPDF", {{"printSource", source}});
    error = ErrorOf(opened);
    if (!error.empty()) return "";
    std::string stream = ResultOf(opened).value("stream", "");
    std::string bytes;
    for (int i = 0; i < 1000; ++i) {
      std::optional<Json> reply = Call("page.pdf.read", {{"stream", stream}});
      error = ErrorOf(reply);
      if (!error.empty()) return "";
      bytes += base::Base64Decode(ResultOf(reply).value("data", "")).value_or("");
      if (ResultOf(reply).value("eof", false)) return bytes;
    }
    error = "no end";
    return "";
  }
  std::string PdfText(const std::string& pdf) {
    std::string path = session_.dir().path() + "/print.pdf";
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

  LoopbackServer& server_ = *SharedSessionSuite::server_;
  PageSession& session_ = *SharedSessionSuite::session_;
  std::string tab_;
};

TEST_F(PrintRequests, AClickOnPrintAsksTheOwnerWhoPrintsFinishesAndReleases) {
  ClickPrint();
  std::optional<Json> asked = NextRequest();
  ASSERT_TRUE(asked) << session_.engine().stderr_text();
  std::string request = asked->value("request", "");
  ASSERT_FALSE(request.empty()) << *asked;
  EXPECT_EQ((*asked)["frame"]["main"], true);
  EXPECT_EQ((*asked)["frame"]["url"], server_.Url("/print"));
  EXPECT_NE(asked->value("document", ""), "");
  // Chromium's own print never ran: the page saw no print event yet.
  EXPECT_EQ(InPage("document.body.dataset.before || '0'"), "0");

  // While the request is open the page's further asks are dropped.
  ClickPrint();
  ASSERT_TRUE(session_.WaitValue(tab_, "() => document.body.dataset.clicks", "2"));
  EXPECT_FALSE(NextRequest(2));

  // The source prints the page, as often as the owner likes, and the page sees the
  // print events of each print; those are no new asks of the page.
  std::string error;
  for (int print = 1; print <= 2; ++print) {
    std::string pdf = PrintSource(request, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_NE(PdfText(pdf).find("Printable ledger 5150"), std::string::npos);
  }
  EXPECT_EQ(InPage("document.body.dataset.before + ' ' + document.body.dataset.after"), "2 2");
  EXPECT_FALSE(NextRequest(2));

  // Finishing ends the request once; its source still prints until released.
  EXPECT_EQ(ResultOf(Call("print.finish", {{"request", request}})), (Json{{"finished", true}}));
  EXPECT_EQ(ResultOf(Call("print.finish", {{"request", request}})), (Json{{"finished", false}}));
  EXPECT_EQ(PrintSource(request, error).substr(0, 5), "%PDF-");
  EXPECT_EQ(ErrorOf(Call("print.source.release", {{"source", request}})), "");
  EXPECT_EQ(ErrorOf(Call("print.source.release", {{"source", request}})),
            "Native print source is stale or foreign");
  EXPECT_EQ(ErrorOf(Call("page.printPDF", {{"printSource", request}})),
            "Native PDF export was retired");

  // A finished request lets the page ask again.
  ClickPrint();
  asked = NextRequest();
  ASSERT_TRUE(asked);
  EXPECT_NE(asked->value("request", ""), request);
}

TEST_F(PrintRequests, EveryWayAPageAsksNamesTheAskingDocument) {
  struct Case {
    const char* name;
    const char* call;
    bool main;
  } cases[] = {
      {"execCommand", "document.execCommand('PrInT')", true},
      {"a frame's print", "document.getElementById('f').contentWindow.print()", false},
      {"a frame's execCommand", "document.getElementById('f').contentDocument.execCommand('print')",
       false},
      {"a new frame's print",
       "(() => { const f = document.createElement('iframe'); document.body.append(f);"
       " f.contentWindow.print(); })()",
       false},
  };
  for (const Case& c : cases) {
    InPage(c.call);
    std::optional<Json> asked = NextRequest();
    ASSERT_TRUE(asked) << c.name;
    EXPECT_EQ((*asked)["frame"]["main"], c.main) << c.name;
    std::string request = asked->value("request", "");
    // Chromium's own print would have left the page unprintable.
    std::string error;
    EXPECT_EQ(PrintSource(request, error).substr(0, 5), "%PDF-") << c.name << ": " << error;
    EXPECT_EQ(ResultOf(Call("print.finish", {{"request", request}})), (Json{{"finished", true}}))
        << c.name;
    EXPECT_EQ(ErrorOf(Call("print.source.release", {{"source", request}})), "") << c.name;
  }
  // execCommand's other commands still reach Chromium.
  EXPECT_EQ(InPage("document.execCommand('selectAll')"), true);

  // The end of the asking document withdraws the request: here, its frame's removal.
  InPage("document.getElementById('f').contentWindow.print()");
  std::optional<Json> asked = NextRequest();
  ASSERT_TRUE(asked);
  InPage("document.getElementById('f').remove()");
  std::optional<Json> withdrawn = session_.WaitFor("print.withdrawn", tab_, nullptr, 10);
  ASSERT_TRUE(withdrawn);
  EXPECT_EQ((*withdrawn)["request"], (*asked)["request"]);
}

TEST_F(PrintRequests, ANewDocumentWithdrawsTheRequestAndItsStreams) {
  ClickPrint();
  std::optional<Json> asked = NextRequest();
  ASSERT_TRUE(asked);
  std::string request = asked->value("request", "");
  std::string stream =
      ResultOf(Call("page.printPDF", {{"printSource", request}})).value("stream", "");
  ASSERT_FALSE(stream.empty());

  ASSERT_TRUE(session_.Navigate(tab_, server_.Url("/print") + "?again"));
  std::optional<Json> withdrawn = session_.WaitFor("print.withdrawn", tab_, nullptr, 10);
  ASSERT_TRUE(withdrawn);
  EXPECT_EQ((*withdrawn)["request"], request);
  EXPECT_EQ(ErrorOf(Call("page.pdf.read", {{"stream", stream}})), "Unknown PDF stream");
  EXPECT_EQ(ErrorOf(Call("page.printPDF", {{"printSource", request}})),
            "Native PDF export was retired");
  EXPECT_EQ(ResultOf(Call("print.finish", {{"request", request}})), (Json{{"finished", false}}));
  EXPECT_EQ(ErrorOf(Call("print.source.release", {{"source", request}})),
            "Native print source is stale or foreign");
  // The new document asks anew.
  ClickPrint();
  EXPECT_TRUE(NextRequest());
}

// A tab made with its page can run its first document before the engine's session
// hands out bindings: the wrapper still takes its binding out of the page's reach and
// asks through it.
TEST_F(PrintRequests, ATabMadeWithItsPageAsksToo) {
  session_.Call("tab.close", {{"tab", tab_}});
  tab_ = ResultOf(session_.Call("tab.create", {{"profile", "p"}, {"url", server_.Url("/print")}}))
             .value("tab", "");
  ASSERT_TRUE(session_.WaitValue(tab_, "() => location.href + ' ' + document.readyState",
                                 server_.Url("/print") + " complete"));
  Json seen;
  for (int attempt = 0; attempt < 50; ++attempt) {
    seen = InPage("typeof __nuvPrint");
    if (seen == "undefined") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(seen, "undefined");
  ClickPrint();
  std::optional<Json> asked = NextRequest();
  ASSERT_TRUE(asked);
  std::string error;
  EXPECT_EQ(PrintSource(asked->value("request", ""), error).substr(0, 5), "%PDF-") << error;
}

TEST_F(PrintRequests, WhatAPageCanForgeAsksNothing) {
  // The binding is out of the page's reach, print cannot be taken away, and untrusted
  // print events are only events.
  EXPECT_EQ(InPage("typeof __nuvPrint + ' ' + typeof window.__nuvPrintStarted"),
            "undefined undefined");
  EXPECT_EQ(InPage("delete window.print"), false);
  EXPECT_EQ(InPage("Object.getOwnPropertyDescriptor(window, 'print').configurable"), false);
  InPage("window.dispatchEvent(new Event('beforeprint'))");
  // A page that replaces its print only stops its own asks.
  InPage("(window.print = () => {}, window.print())");
  EXPECT_FALSE(NextRequest(2));

  // Owner answers that name no request change nothing, and the requests' parameters are
  // checked.
  struct Case {
    const char* method;
    Json params;
    std::string error;
    Json result;
  } cases[] = {
      {"print.finish", Json::object(), "", {{"finished", false}}},
      {"print.finish", {{"request", "nope"}}, "", {{"finished", false}}},
      {"print.finish", {{"request", 7}}, "Invalid string parameter", nullptr},
      {"print.source.release", Json::object(), "Native print source is stale or foreign", nullptr},
      {"print.source.release",
       {{"source", "nope"}},
       "Native print source is stale or foreign",
       nullptr},
      {"page.printPDF", {{"printSource", ""}}, "Native print source is required", nullptr},
      {"page.printPDF", {{"printSource", 7}}, "Native print source is required", nullptr},
      {"page.printPDF", {{"printSource", "nope"}}, "Native PDF export was retired", nullptr},
      {"print.open", Json::object(), "Unknown method", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<Json> reply = Call(c.method, c.params);
    EXPECT_EQ(ErrorOf(reply), c.error) << c.method << " " << c.params;
    if (c.error.empty()) {
      EXPECT_EQ(ResultOf(reply), c.result) << c.method << " " << c.params;
    }
  }

  // A real print that the engine did not make (here through the test interface) is seen
  // by its trusted "beforeprint" and asks like print() does.
  ASSERT_EQ(ErrorOf(Call("page.cdpForTesting", {{"command", "Page.printToPDF"}})), "");
  std::optional<Json> asked = NextRequest();
  ASSERT_TRUE(asked);
  EXPECT_EQ((*asked)["frame"]["main"], true);
}

}  // namespace
}  // namespace nuvtest
