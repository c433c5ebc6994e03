// Certificates end to end against the real Chromium: a site on 127.0.0.1 whose certificate
// (made when the test starts, by an authority no browser trusts) fails verification asks
// the owner, whose answer really loads or refuses the page; "page.certificate" reads the
// shown page's chain; and client-certificate questions, raised through the layer's test
// interface (no page can raise them), select what the owner chose.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/base/base64.h"
#include "platform/base/testing/tls_loopback_server.h"
#include "tests/page_session.h"
#include "tests/shared_session_suite.h"

namespace nuvtest {
namespace {

using base::testing::TlsLoopbackServer;

// The common name of a base64 DER certificate's subject, read the test's own way.
std::string SubjectCommonName(const std::string& base64) {
  std::string der(base64.size(), '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                               reinterpret_cast<const unsigned char*>(base64.data()),
                               static_cast<int>(base64.size()));
  if (length < 0) return "";
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &bytes, length),
                                                          X509_free);
  if (!certificate) return "";
  char name[256] = {0};
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate.get()), NID_commonName, name,
                            sizeof name);
  return name;
}

class Certificates : public SharedSessionSuite<TlsLoopbackServer> {
 protected:
  static void SetUpTestSuite() {
    server_ = new TlsLoopbackServer({
        {"/site", "<html><head><title>secure site</title></head><body>inside</body></html>"},
        {"/other", "<html><head><title>other page</title></head><body>other</body></html>"},
    });
    StartSession();
  }

  // Navigates `tab` to `path` and returns the certificate question it raises.
  std::optional<Json> AskFor(const std::string& tab, const std::string& path) {
    if (!ErrorOf(Call("tab.navigate", {{"tab", tab}, {"url", server_->Url(path)}})).empty())
      return std::nullopt;
    return session_->WaitFor("question.open", tab,
                             [](const Json& p) { return p["kind"] == "certificate"; });
  }
  // Answers question `open` of `tab` with `answer`.
  void Answer(const std::string& tab, const Json& open, Json answer) {
    answer["tab"] = tab;
    answer["request"] = open["request"];
    EXPECT_EQ(ResultOf(Call("question.reply", answer)), Json::object());
    EXPECT_EQ(ErrorOf(Call("question.reply", answer)), "No matching page question");
  }
  bool WaitTitle(const std::string& tab, const std::string& title) {
    return session_->WaitValue(tab, "() => document.title", title);
  }
};

TEST_F(Certificates, CertificateErrorAsksTheOwnerWhoseAnswerTakesEffect) {
  struct Case {
    Json answer;  // besides "tab" and "request"
    bool loads;   // the site's page shows; otherwise the load fails with the error
  };
  const Case cases[] = {
      {{{"allow", true}}, true},
      {{{"allow", false}}, false},
      {Json::object(), false},  // an empty answer refuses
  };
  std::string tab = session_->BlankTab();
  ASSERT_FALSE(tab.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    ASSERT_TRUE(session_->Navigate(tab, "about:blank"));
    std::optional<Json> open = AskFor(tab, "/site");
    ASSERT_TRUE(open) << session_->engine().stderr_text();
    EXPECT_EQ((*open)["origin"], server_->Url("/site"));
    EXPECT_EQ((*open)["code"], -202);  // the authority is not trusted
    EXPECT_EQ((*open)["mainFrame"], true);
    EXPECT_EQ((*open)["profile"], "p");
    // The names come from the certificate, the chain is what the server sent, in order.
    EXPECT_EQ((*open)["subject"], "nuv test site");
    EXPECT_EQ((*open)["issuer"], "Nuv Test Root");
    EXPECT_EQ((*open)["chain"], Json::array({base::Base64Encode(server_->site_der()),
                                             base::Base64Encode(server_->root_der())}));
    Answer(tab, *open, c.answer);
    if (c.loads) {
      EXPECT_TRUE(WaitTitle(tab, "secure site"));
    } else {
      std::optional<Json> failed = session_->WaitFor("page.loadError", tab);
      ASSERT_TRUE(failed);
      EXPECT_EQ((*failed)["code"], -202);
      EXPECT_EQ((*failed)["url"], server_->Url("/site"));
      EXPECT_EQ(session_->Evaluate(tab, "() => location.href"), "about:blank");
    }
  }
  Call("tab.close", {{"tab", tab}});
}

TEST_F(Certificates, ContinuingTrustsOnlyThatNavigationAndItsDocument) {
  std::string first = session_->BlankTab();
  std::string second = session_->BlankTab();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  std::optional<Json> open = AskFor(first, "/site");
  ASSERT_TRUE(open);
  Answer(first, *open, {{"allow", true}});
  ASSERT_TRUE(WaitTitle(first, "secure site"));
  // The continued document's own requests to its host go through without asking.
  EXPECT_EQ(session_->Evaluate(first, "() => fetch('/other').then(r => r.text())"),
            "<html><head><title>other page</title></head><body>other</body></html>");

  // Another tab of the same profile is asked again, and its refusal holds.
  open = AskFor(second, "/other");
  ASSERT_TRUE(open);
  Answer(second, *open, {{"allow", false}});
  EXPECT_TRUE(session_->WaitFor("page.loadError", second));
  // So is the same tab on its next navigation to the same site.
  open = AskFor(first, "/other");
  ASSERT_TRUE(open) << "a second navigation went through on the first answer";
  Answer(first, *open, {{"allow", true}});
  EXPECT_TRUE(WaitTitle(first, "other page"));
  Call("tab.close", {{"tab", first}});
  Call("tab.close", {{"tab", second}});
}

TEST_F(Certificates, OpenCertificateQuestionEndsWithTheTab) {
  std::string tab = session_->BlankTab();
  ASSERT_FALSE(tab.empty());
  std::optional<Json> open = AskFor(tab, "/site");
  ASSERT_TRUE(open);
  ASSERT_EQ(ErrorOf(Call("tab.close", {{"tab", tab}})), "");
  std::string other = session_->BlankTab();
  Json answer = {{"tab", other}, {"request", (*open)["request"]}, {"allow", true}};
  EXPECT_EQ(ErrorOf(Call("question.reply", answer)), "No matching page question");
  Call("tab.close", {{"tab", other}});
}

TEST_F(Certificates, PageCertificateReadsTheShownDocument) {
  std::string tab = session_->BlankTab();
  ASSERT_FALSE(tab.empty());
  // A page without a certificate has none to read.
  ASSERT_TRUE(session_->Navigate(tab, "about:blank"));
  EXPECT_EQ(ResultOf(Call("page.certificate", {{"tab", tab}})), Json::object());

  std::optional<Json> open = AskFor(tab, "/site");
  ASSERT_TRUE(open);
  Answer(tab, *open, {{"allow", true}});
  ASSERT_TRUE(WaitTitle(tab, "secure site"));
  // The shown document's security arrives just after it commits.
  Json shown;
  for (int i = 0; i < 50 && !shown.contains("chain"); ++i) {
    shown = ResultOf(Call("page.certificate", {{"tab", tab}}));
    if (!shown.contains("chain")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(shown.contains("chain")) << shown.dump();
  EXPECT_EQ(shown["url"], server_->Url("/site"));
  ASSERT_EQ(shown["chain"].size(), 2u);
  EXPECT_EQ(SubjectCommonName(shown["chain"][0]), "nuv test site");
  EXPECT_EQ(SubjectCommonName(shown["chain"][1]), "Nuv Test Root");
  EXPECT_EQ(shown["status"].get<int>() & 4, 4);  // the authority is not trusted
  Call("tab.close", {{"tab", tab}});
}

TEST_F(Certificates, ClientCertificateQuestionSelectsTheOwnersChoice) {
  struct Case {
    Json answer;   // besides "tab" and "request"
    int selected;  // what the server is given: an index of the offered, or -1 for none
  };
  const Case cases[] = {
      {{{"index", 1}}, 1},   {{{"index", 1.0}}, 1}, {{{"index", 0}}, 0},    {{{"index", 1.5}}, -1},
      {{{"index", -1}}, -1}, {{{"index", 2}}, -1},  {{{"index", "1"}}, -1}, {Json::object(), -1},
  };
  std::string tab = session_->BlankTab();
  ASSERT_FALSE(tab.empty());
  ASSERT_TRUE(session_->Navigate(tab, "about:blank"));
  Json offered = Json::array(
      {base::Base64Encode(server_->site_der()), base::Base64Encode(server_->root_der())});
  int counter = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    std::string id = "client-" + std::to_string(++counter);
    Json command = {
        {"tab", tab},
        {"command", "NuvLayerTesting.selectClientCertificate"},
        {"params",
         {{"host", "127.0.0.1"}, {"port", 8443}, {"isProxy", false}, {"certificates", offered}}}};
    session_->owner().Send(
        {{"v", 1}, {"id", id}, {"method", "page.cdpForTesting"}, {"params", command}});
    std::optional<Json> open = session_->WaitFor(
        "question.open", tab, [](const Json& p) { return p["kind"] == "clientCertificate"; });
    ASSERT_TRUE(open) << session_->engine().stderr_text();
    EXPECT_EQ((*open)["host"], "127.0.0.1");
    EXPECT_EQ((*open)["port"], 8443);
    EXPECT_EQ((*open)["proxy"], false);
    EXPECT_EQ((*open)["certificates"], offered);
    Answer(tab, *open, c.answer);
    std::optional<Json> reply = session_->owner().WaitReply(id);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ResultOf(reply), Json({{"selected", c.selected}}));
  }

  // An offer the owner cannot be shown is refused unasked.
  const Json unshowable[] = {Json::array(), Json::array({"not base64!"})};
  for (const Json& certificates : unshowable) {
    SCOPED_TRACE(certificates.dump());
    std::optional<Json> reply =
        Call("page.cdpForTesting",
             {{"tab", tab},
              {"command", "NuvLayerTesting.selectClientCertificate"},
              {"params", {{"host", "127.0.0.1"}, {"port", 8443}, {"certificates", certificates}}}});
    EXPECT_EQ(ResultOf(reply), Json({{"selected", -1}}));
  }
  Call("tab.close", {{"tab", tab}});
}

}  // namespace
}  // namespace nuvtest
