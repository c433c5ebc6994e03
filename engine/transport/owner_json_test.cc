#include "engine/transport/owner_json.h"

#include <gtest/gtest.h>

#include <string>

namespace nc {
namespace {

std::string Nested(int depth) {
  std::string text = "{\"a\":";
  for (int i = 0; i < depth; ++i) text += "[";
  for (int i = 0; i < depth; ++i) text += "]";
  return text + "}";
}

TEST(ParseOwnerLine, AcceptsOnlyJSONObjects) {
  struct Case {
    const char* name;
    std::string line;
    bool object;
  } cases[] = {
      {"object", R"({"id":"1","method":"hello"})", true},
      {"object with carriage return", "{\"a\":1}\r", true},
      {"byte order mark", "\xEF\xBB\xBF{}", true},
      {"array", "[1,2]", false},
      {"string", "\"hello\"", false},
      {"number", "42", false},
      {"null", "null", false},
      {"empty", "", false},
      {"blank", "   ", false},
      {"truncated", R"({"a":)", false},
      {"two objects", "{}{}", false},
      {"trailing comma", R"({"a":1,})", false},
      {"invalid UTF-8 in a string", "{\"a\":\"\xC3\x28\"}", false},
      {"raw control character in a string", std::string("{\"a\":\"x\x01y\"}"), false},
      {"embedded NUL", std::string("{\"a\":1}\0", 8), false},
      {"nesting at the limit", Nested(kMaxJSONDepth), true},
      {"nesting past the limit", Nested(kMaxJSONDepth + 1), false},
      {"very deep nesting", Nested(200000), false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(ParseOwnerLine(test.line).has_value(), test.object) << test.name;
  }
}

TEST(SerializeOwnerMessage, SortsKeysAndReplacesBrokenUTF8) {
  nlohmann::json message = {{"v", 1}, {"event", "page.state"}, {"params", {{"title", "caf\xC3\xA9 \xFF"}}}};
  EXPECT_EQ(SerializeOwnerMessage(message),
            "{\"event\":\"page.state\",\"params\":{\"title\":\"caf\xC3\xA9 \xEF\xBF\xBD\"},\"v\":1}");
}

}  // namespace
}  // namespace nc
