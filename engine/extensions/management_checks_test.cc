// The management requests' own checks: the shortcut form and the checks that answer
// before any script runs. The scripts themselves run against Chromium in the end-to-end
// tests.
#include <gtest/gtest.h>

#include <string>

#include "engine/extensions/keybinding.h"
#include "engine/extensions/management_scripts.h"
#include "engine/extensions/ui_reports.h"
#include "engine/extensions/verified_install.h"

namespace nc {
namespace {

// Covers the rules for the number of parts, the modifiers and the key, with accepted forms beside
// refused ones.
TEST(ExtensionKeybindingValid, TakesChromiumsShortcutFormOnly) {
  struct Case {
    const char* keybinding;
    bool valid;
  };
  // "Command+Ctrl+Alt+Shift" has four parts, which is within the limit, so it fails only because
  // its last part is no key. The five-part row has distinct, known modifiers and a good key, so
  // only its length counts against it.
  const Case cases[] = {
      {"", true},  // clears the shortcut
      {"Command+Shift+X", true},
      {"Ctrl+1", true},
      {"Ctrl+Alt+Shift+PageDown", true},
      {"Alt+Shift+Comma", true},
      {"Command+Ctrl+Alt+Shift", false},  // the key is missing: Shift is a modifier
      {"Shift+X", false},                 // Shift alone is no modifier
      {"Ctrl+Ctrl+X", false},             // a modifier twice
      {"Ctrl+x", false},                  // lower-case key
      {"Ctrl+F5", false},                 // function keys are not Chromium's
      {"X", false},                       // no modifier
      {"ctrl+X", false},                  // modifiers are case-exact
      {"Ctrl++", false},
      {"Ctrl+Shift+Alt+Command+X", false},  // five parts
      {"Ctrl+", false},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(ExtensionKeybindingValid(each.keybinding), each.valid) << each.keybinding;
  }
  // "Ctrl+" and 60 letters make 65 characters, one more than the 64 allowed.
  EXPECT_FALSE(ExtensionKeybindingValid("Ctrl+" + std::string(60, 'A')));
}

// Ties each request to the exact text its sender gets back. A row with an empty error expects a
// script, and every other row expects none.
TEST(ExtensionExpression, AnswersEachFailedCheckWithItsText) {
  // A well-formed id, so the rows that use it are answered for some other reason than the id.
  const std::string id(32, 'b');
  Json tooMany = Json::array();
  // The patterns are all alike and the expected answer speaks of the list, not of a pattern: the
  // count of 257 is what is refused.
  for (int index = 0; index < 257; ++index) tooMany.push_back("https://*.example.com/*");
  struct Case {
    const char* method;
    Json params;
    const char* error;  // empty: the script is built
  };
  // A manifest must arrive as text that parses to a JSON object: "[1]" parses but is an array, and
  // a ready-made object is not text. The long manifest is valid JSON of 1,000,009 characters,
  // refused for its size. For "extension.setEnabled", userApproved may be present only as true and
  // together with enabled true. For "extension.remove" it must be the boolean true, so the number
  // 1 does not confirm. Site patterns are checked in both "add" and "remove", whichever hostAccess
  // is chosen.
  const Case cases[] = {
      {"extension.list", Json::object(), ""},
      {"extension.checkUpdates", Json::object(), ""},
      {"extension.review", {{"manifest", R"({"name": "x"})"}}, ""},
      {"extension.review", {{"manifest", "[1]"}}, "A valid extension manifest is required"},
      {"extension.review", {{"manifest", "{oops"}}, "A valid extension manifest is required"},
      {"extension.review",
       {{"manifest", R"({"n": ")" + std::string(1000000, 'x') + R"("})"}},
       "A valid extension manifest is required"},
      {"extension.review",
       {{"manifest", Json::object()}},
       "A valid extension manifest is required"},
      {"extension.setEnabled",
       {{"extension", "ABC"}, {"enabled", true}},
       "extension must be a Chrome extension ID (32 lowercase letters a-p)"},
      {"extension.setEnabled",
       {{"extension", 7}, {"enabled", true}},
       "extension must be a Chrome extension ID (32 lowercase letters a-p)"},
      {"extension.setEnabled", {{"extension", id}}, "enabled is required"},
      {"extension.setEnabled", {{"extension", id}, {"enabled", "yes"}}, "enabled is required"},
      {"extension.setEnabled",
       {{"extension", id}, {"enabled", false}, {"userApproved", true}},
       "userApproved only turns an extension on"},
      {"extension.setEnabled",
       {{"extension", id}, {"enabled", true}, {"userApproved", false}},
       "userApproved only turns an extension on"},
      {"extension.setEnabled", {{"extension", id}, {"enabled", true}, {"userApproved", true}}, ""},
      {"extension.access",
       {{"extension", id}, {"hostAccess", "SOMETIMES"}},
       "hostAccess is required"},
      {"extension.access",
       {{"extension", id}, {"hostAccess", "ON_SPECIFIC_SITES"}, {"add", tooMany}},
       "Site patterns must be a short list"},
      {"extension.access",
       {{"extension", id}, {"hostAccess", "ON_SPECIFIC_SITES"}, {"remove", "https://a.com/*"}},
       "Site patterns must be a short list"},
      {"extension.access",
       {{"extension", id}, {"hostAccess", "ON_SPECIFIC_SITES"}, {"add", {"*://*.example.com/*"}}},
       ""},
      {"extension.access",
       {{"extension", id}, {"hostAccess", "ON_SPECIFIC_SITES"}, {"add", {"https://a.com/path"}}},
       "Invalid site pattern"},
      {"extension.access",
       {{"extension", id}, {"hostAccess", "ON_CLICK"}, {"remove", {"ftp://a.com/*"}}},
       "Invalid site pattern"},
      {"extension.access",
       {{"extension", id}, {"hostAccess", "ON_ALL_SITES"}, {"add", {7}}},
       "Invalid site pattern"},
      {"extension.incognito", {{"extension", id}}, "enabled is required"},
      {"extension.userScripts", {{"extension", id}, {"enabled", false}}, ""},
      {"extension.command",
       {{"extension", id}, {"command", ""}, {"keybinding", ""}},
       "command is required"},
      {"extension.command",
       {{"extension", id}, {"command", std::string(257, 'c')}, {"keybinding", ""}},
       "command is required"},
      {"extension.command",
       {{"extension", id}, {"command", "go"}, {"keybinding", "Shift+X"}},
       "keybinding must be empty or Chrome's form, such as Command+Shift+X"},
      {"extension.command",
       {{"extension", id}, {"command", "go"}},
       "keybinding must be empty or Chrome's form, such as Command+Shift+X"},
      {"extension.command", {{"extension", id}, {"command", "go"}, {"keybinding", "Ctrl+1"}}, ""},
      {"extension.remove", {{"extension", id}}, "Confirm removal in Nuv first"},
      {"extension.remove",
       {{"extension", id}, {"userApproved", 1}},
       "Confirm removal in Nuv first"},
      {"extension.removalState", {{"extension", id}}, ""},
      {"extension.frobnicate", {{"extension", id}}, "Unknown extension method"},
  };
  for (const Case& each : cases) {
    // Declared anew for each row, so a text left by an earlier row cannot pass for this one's
    // answer.
    std::string error;
    std::optional<std::string> script = ExtensionExpression(each.method, each.params, error);
    // The parameters are cut to 200 characters because one row carries a manifest of a million.
    EXPECT_EQ(error, each.error) << each.method << " " << each.params.dump().substr(0, 200);
    // A script and an error exclude each other, so a caller may go by the missing script alone and
    // then send the error.
    EXPECT_EQ(script.has_value(), std::string(each.error).empty()) << each.method;
  }
}

// The script runs in the management page, so a command name that broke out of its string literal
// would run there as code.
TEST(ExtensionExpression, PassesOwnerTextAsDataNeverAsCode) {
  std::string error;
  // The quote and parenthesis would end a string argument and its call if pasted in raw. U+2028 is
  // a line separator, which older JavaScript did not allow inside a string literal.
  std::string command = "go\"); alert(1); (\"\u2028</script>";
  std::optional<std::string> script = ExtensionExpression(
      "extension.command",
      {{"extension", std::string(32, 'c')}, {"command", command}, {"keybinding", ""}}, error);
  ASSERT_TRUE(script) << error;
  // The command must appear whole in its JSON encoding, quotes escaped.
  EXPECT_NE(script->find(JSON(Json(command))), std::string::npos) << *script;
  // Once encoded, a backslash stands between "(" and the quote, so this sequence can be found only
  // if the text went in unescaped.
  EXPECT_EQ(script->find("alert(1); (\""), std::string::npos) << *script;
}

// A completion must carry a known status and the very id that was asked for. "installed" also
// needs a version that is not empty, while "cancelled" passes without one.
TEST(VerifiedCompletionValid, PassesOnlyACompletionForWhatWasAsked) {
  const std::string id(32, 'd');
  struct Case {
    Json completion;
    bool valid;
  };
  // The row with the letter "e" has a well-formed id and a version, so it fails only because the
  // id belongs to another extension.
  const Case cases[] = {
      {{{"status", "installed"}, {"extensionId", id}, {"version", "1.2"}}, true},
      {{{"status", "cancelled"}, {"extensionId", id}}, true},
      {{{"status", "error"}, {"extensionId", id}, {"error", "bad signature"}}, true},
      {{{"status", "installed"}, {"extensionId", id}}, false},  // no version
      {{{"status", "installed"}, {"extensionId", id}, {"version", ""}}, false},
      {{{"status", "installed"}, {"extensionId", std::string(32, 'e')}, {"version", "1"}}, false},
      {{{"status", "done"}, {"extensionId", id}}, false},
      {Json::object(), false},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(VerifiedCompletionValid(each.completion, id), each.valid) << each.completion.dump();
  }
}

// A match lets a URL count as the answer of an extension's sign-in flow, so the scheme, user info,
// host and port all have to fit.
TEST(ExtensionOAuthRedirect, MatchesOnlyAnExtensionsOwnRedirectHost) {
  // Runs through the letters "a" to "p" twice, which makes 32 and uses the whole alphabet of an
  // id.
  const std::string id = "abcdefghijklmnopabcdefghijklmnop";
  struct Case {
    std::string url;
    bool redirect;
  };
  // Port 443 is the https default and changes nothing, while 8443 names another server. User info
  // is refused even when only the password is given. The shortened id has 31 letters; the one
  // ending in "q" has the right length but a letter outside "a" to "p". In the ".evil.com" row the
  // expected host is only a prefix of the real one.
  const Case cases[] = {
      {"https://" + id + ".chromiumapp.org/callback?code=1", true},
      {"https://" + id + ".chromiumapp.org:443/", true},
      {"https://ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP.chromiumapp.org/",
       true},  // hosts compare lower-cased
      {"https://" + id + ".chromiumapp.org:8443/", false},
      {"http://" + id + ".chromiumapp.org/", false},
      {"https://user@" + id + ".chromiumapp.org/", false},
      {"https://:secret@" + id + ".chromiumapp.org/", false},
      {"https://evil." + id + ".chromiumapp.org/", false},  // a looser suffix match lets this in
      {"https://" + id.substr(1) + ".chromiumapp.org/", false},
      {"https://" + id.substr(0, 31) + "q.chromiumapp.org/", false},
      {"https://" + id + ".chromiumapp.org.evil.com/", false},
      {"https://chromiumapp.org/", false},
      {"not a url", false},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(ExtensionOAuthRedirect(each.url), each.redirect) << each.url;
  }
}

}  // namespace
}  // namespace nc
