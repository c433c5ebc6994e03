// DocumentTokens over event sequences in the order Chromium 156 sends them: the
// navigation first, then the new document's contexts.
#include "platform/cef/chromium/page/document_tokens.h"

#include <gtest/gtest.h>

namespace cef::chromium {
namespace {

using nlohmann::json;

json Navigated(const std::string& frame, const std::string& loader) {
  return {{"frame", {{"id", frame}, {"loaderId", loader}, {"url", "http://a.test/"}}}};
}

json Context(int id, const std::string& frame, const std::string& name = "") {
  return {{"context",
           {{"id", id},
            {"name", name},
            {"uniqueId", "u" + std::to_string(id)},
            {"auxData", {{"frameId", frame}, {"isDefault", name.empty()}}}}}};
}

// Sends a context event and returns the token it was stamped with.
std::string Stamp(DocumentTokens& tokens, const std::string& session, json context) {
  EXPECT_TRUE(tokens.OnEvent(session, "Runtime.executionContextCreated", context));
  return context["context"]["auxData"].value("nuvDocumentToken", std::string("<none>"));
}

TEST(DocumentTokensTest, ContextsOfOneDocumentShareTheLoaderId) {
  DocumentTokens tokens("__layer");
  json navigated = Navigated("F", "L1");
  tokens.OnEvent("S", "Page.frameNavigated", navigated);
  EXPECT_EQ(Stamp(tokens, "S", Context(1, "F")), "L1");
  EXPECT_EQ(Stamp(tokens, "S", Context(2, "F", "world")), "L1");
  navigated = Navigated("F", "L2");
  tokens.OnEvent("S", "Page.frameNavigated", navigated);
  EXPECT_EQ(Stamp(tokens, "S", Context(3, "F")), "L2");
}

TEST(DocumentTokensTest, DocumentsWithoutNavigationGetTokensOfTheirOwn) {
  DocumentTokens tokens("__layer");
  std::string first = Stamp(tokens, "S", Context(1, "F"));
  EXPECT_EQ(Stamp(tokens, "S", Context(2, "F", "w")), first);  // same document
  std::string other = Stamp(tokens, "S", Context(3, "G"));
  EXPECT_NE(first, other);
  // The same frame id on another session (an out-of-process iframe) is another document.
  EXPECT_NE(Stamp(tokens, "C", Context(1, "F")), first);
  // After a removal the frame starts afresh.
  json detached = {{"frameId", "F"}, {"reason", "remove"}};
  tokens.OnEvent("S", "Page.frameDetached", detached);
  EXPECT_NE(Stamp(tokens, "S", Context(4, "F")), first);
  tokens.ForgetSession("C");
  EXPECT_NE(Stamp(tokens, "C", Context(1, "F")), first);
}

TEST(DocumentTokensTest, AFramesCurrentTokenIsItsOwnSessionsOnceItHasOne) {
  DocumentTokens tokens("__layer");
  EXPECT_EQ(tokens.CurrentToken("F", "S"), "");
  json navigated = Navigated("F", "L1");
  tokens.OnEvent("S", "Page.frameNavigated", navigated);
  EXPECT_EQ(tokens.CurrentToken("F", "S"), "L1");
  // The frame moved to a process of its own: its session knows its document now.
  navigated = Navigated("F", "L2");
  tokens.OnEvent("C", "Page.frameNavigated", navigated);
  EXPECT_EQ(tokens.CurrentToken("F", "S"), "L2");
  tokens.ForgetSession("C");
  EXPECT_EQ(tokens.CurrentToken("F", "S"), "L1");
  // A document without a navigation has the token its contexts were stamped with.
  EXPECT_EQ(tokens.CurrentToken("G", "S"), "");
  std::string minted = Stamp(tokens, "S", Context(1, "G"));
  EXPECT_EQ(tokens.CurrentToken("G", "S"), minted);
}

TEST(DocumentTokensTest, TheLayersWorldIsHiddenAndOddContextsPass) {
  DocumentTokens tokens("__layer");
  json hidden = Context(5, "F", "__layer");
  EXPECT_FALSE(tokens.OnEvent("S", "Runtime.executionContextCreated", hidden));
  json noFrame = Context(6, "");
  EXPECT_EQ(Stamp(tokens, "S", noFrame), "<none>");
  json malformed = {{"context", 5}};
  EXPECT_TRUE(tokens.OnEvent("S", "Runtime.executionContextCreated", malformed));
}

}  // namespace
}  // namespace cef::chromium
