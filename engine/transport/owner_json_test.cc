/*
 * Checks both directions of the owner protocol's JSON: which lines the parser takes as messages,
 * and that the writer gives the same bytes as the JSON library's compact dump. The two meet at the
 * depth limit: a value as deep as the reader allows must still be writable inside an envelope,
 * while a far deeper one must throw.
 */
#include "engine/transport/owner_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace nc {
namespace {

// The object adds a level of its own: Nested(2) gives {"a":[[]]}, which is three levels deep.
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
      // The outer object is the first level.
      {"nesting at the limit", Nested(base::kMaxJSONDepth - 1), true},
      {"nesting past the limit", Nested(base::kMaxJSONDepth), false},
      {"very deep nesting", Nested(200000), false},
      {"brackets inside a string", "{\"a\":\"" + std::string(1000, '[') + "\"}", true},
      {"escaped quote before brackets", "{\"a\":\"\\\"" + std::string(1000, '{') + "\"}", true},
      {"deep nesting after an escaped backslash",
       "{\"a\":\"\\\\\",\"b\":" + std::string(600, '[') + std::string(600, ']') + "}", false},
      {"NUL after an escape", std::string("{\"a\":\"\\\0\"}", 10), false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(ParseOwnerLine(test.line).has_value(), test.object) << test.name;
  }
}

TEST(SerializeOwnerMessage, SortsKeysAndReplacesBrokenUTF8) {
  nlohmann::json message = {
      {"v", 1}, {"event", "page.state"}, {"params", {{"title", "caf\xC3\xA9 \xFF"}}}};
  // Valid UTF-8 passes through unescaped, and the lone byte FF becomes EF BF BD, the encoding of
  // U+FFFD.
  EXPECT_EQ(
      SerializeOwnerMessage(message),
      "{\"event\":\"page.state\",\"params\":{\"title\":\"caf\xC3\xA9 \xEF\xBF\xBD\"},\"v\":1}");
}

TEST(SerializeOwnerMessage, WritesWhatTheLibraryWrites) {
  using nlohmann::json;
  // Covers the writer's own branches and those it leaves to the library, such as floating-point
  // numbers, binary values and strings needing escapes. Infinity and NaN have no JSON form and
  // come out as null.
  json values[] = {
      json::object(),
      json::array(),
      nullptr,
      true,
      false,
      0,
      -1,
      std::numeric_limits<int64_t>::min(),
      std::numeric_limits<uint64_t>::max(),
      0.1,
      -0.0,
      1e300,
      5.0,
      std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
      "plain",
      "quote \" and backslash \\",
      "controls \b\f\n\r\t \x01 \x1f and delete \x7f",
      "caf\xC3\xA9 \xF0\x9F\x98\x80",
      "broken \xFF\xC3 UTF-8",
      json::binary({1, 2, 3}),
      {{"v", 1}, {"id", "7"}, {"result", {{"nested", {1, "two", nullptr, {{"k\"ey", 2.5}}}}}}},
      {{"\xC3\xA9", "key"}, {"\n", {json::object(), json::array()}}},
  };
  for (const json& value : values) {
    std::string expected = value.dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_EQ(SerializeOwnerMessage(value), expected) << expected;
    // Text already in the buffer must stay in front of the message.
    std::string appended = "x";
    AppendOwnerMessage(value, appended);
    EXPECT_EQ(appended, "x" + expected);
  }
}

}  // namespace
}  // namespace nc

namespace nc {
namespace {

// A value of `depth` nested arrays, made without recursion.
nlohmann::json NestedValue(int depth) {
  // Builds the text first, so depth 2 parses "[[]]".
  return nlohmann::json::parse(std::string(depth, '[') + std::string(depth, ']'));
}

TEST(SerializeOwnerMessage, WritesWrappedValuesFromTheReadersButRefusesDeeperOnes) {
  // A value at the readers' limit still goes out inside an event's envelope.
  nlohmann::json event = {{"v", 1}, {"event", "script.message"}, {"params", nullptr}};
  // Two objects surround the value, so the writer goes kMaxJSONDepth + 2 levels deep, within its
  // limit of twice kMaxJSONDepth.
  event["params"]["value"] = NestedValue(base::kMaxJSONDepth);
  EXPECT_EQ(SerializeOwnerMessage(event), event.dump());

  // Far deeper values are refused instead of running the stack out.
  for (int depth : {3 * base::kMaxJSONDepth, 100000, 1000000}) {
    // Even the smallest of these, three times kMaxJSONDepth, is past the writer's limit of twice
    // that depth.
    event["params"]["value"] = NestedValue(depth);
    EXPECT_THROW(SerializeOwnerMessage(event), TooDeepForTheWire) << depth;
    std::string out = "kept";
    EXPECT_THROW(AppendOwnerMessage(event, out), TooDeepForTheWire) << depth;
  }
}

}  // namespace
}  // namespace nc
