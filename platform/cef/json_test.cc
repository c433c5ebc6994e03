#include <gtest/gtest.h>

#include <string>

#include "platform/base/json_depth.h"
#include "platform/cef/cef_parser.h"
#include "platform/cef/json_convert.h"

namespace {

TEST(CefJson, ParsesEveryTypeWithIntsAndDoublesApart) {
  CefRefPtr<CefValue> value = CefParseJSON(
      R"({"b":true,"i":-2147483648,"big":2147483648,"d":1.5,"s":"\u00e9\ud83d\ude00","n":null,"l":[1,{}]})");
  ASSERT_TRUE(value);
  CefRefPtr<CefDictionaryValue> dict = value->GetDictionary();
  EXPECT_TRUE(dict->GetBool("b"));
  EXPECT_EQ(dict->GetType("i"), VTYPE_INT);
  EXPECT_EQ(dict->GetInt("i"), -2147483648);
  EXPECT_EQ(dict->GetType("big"), VTYPE_DOUBLE);
  EXPECT_DOUBLE_EQ(dict->GetDouble("big"), 2147483648.0);
  EXPECT_EQ(dict->GetString("s"), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(dict->GetType("n"), VTYPE_NULL);
  EXPECT_EQ(dict->GetList("l")->GetType(1), VTYPE_DICTIONARY);
}

TEST(CefJson, RefusesWhatIsNotStrictJson) {
  const std::string cases[] = {
      "",
      "{} x",          // trailing garbage
      "{}{}",          // two values
      "[1,]",          // trailing comma
      "{'a':1}",       // single quotes
      "// c\n{}",      // comment
      "\"\xff\"",      // invalid UTF-8
      "\"\xC0\xAF\"",  // overlong encoding
      "\"\\ud800\"",   // lone surrogate
      "\"a\nb\"",      // raw control character
      "NaN",
      "1e999",  // not a finite number
      std::string(base::kMaxJSONDepth + 1, '[') +
          std::string(base::kMaxJSONDepth + 1, ']'),  // too deep
      std::string(200000, '[') + std::string(200000, ']'),
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(CefParseJSON(text)) << text;
  }
  CefString error;
  EXPECT_FALSE(CefParseJSONAndReturnError("[1,", JSON_PARSER_RFC, error));
  EXPECT_FALSE(error.empty());
}

TEST(CefJson, AcceptsDeepButBoundedNestingAndKeepsTheLastDuplicate) {
  EXPECT_TRUE(
      CefParseJSON(std::string(base::kMaxJSONDepth, '[') + std::string(base::kMaxJSONDepth, ']')));
  CefRefPtr<CefValue> value = CefParseJSON(R"({"a":1,"a":2})");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->GetDictionary()->GetInt("a"), 2);
  const char bytes[] = " [true] ";
  EXPECT_TRUE(CefParseJSON(bytes, sizeof bytes - 1));
}

TEST(CefJson, WritesCompactSortedJsonThatParsesBack) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetString("z", "quote\" and \x01");
  dict->SetDouble("d", 2.0);
  dict->SetInt("a", 3);
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDictionary(dict);
  CefString text = CefWriteJSON(value);
  EXPECT_EQ(text, R"({"a":3,"d":2.0,"z":"quote\" and \u0001"})");
  EXPECT_TRUE(CefParseJSON(text)->IsEqual(value));
}

TEST(CefJson, WritingFailsForWhatJsonCannotHold) {
  auto write = [](auto set) {
    CefRefPtr<CefValue> value = CefValue::Create();
    CefRefPtr<CefListValue> list = CefListValue::Create();
    set(list);
    value->SetList(list);
    return CefWriteJSON(value);
  };
  EXPECT_EQ(write([](auto list) { list->SetBinary(0, CefBinaryValue::Create("x", 1)); }), "");
  EXPECT_EQ(write([](auto list) { list->SetDouble(0, 1.0 / 0.0); }), "");
  EXPECT_EQ(write([](auto list) { list->SetString(0, "\xff"); }), "");
  EXPECT_EQ(write([](auto list) { list->SetNull(0); }), "[null]");
}

TEST(CefJson, ConversionsRefuseValuesNestedPastTheLimit) {
  auto nested = [](int depth) {
    return nlohmann::json::parse(std::string(depth, '[') + std::string(depth, ']'));
  };
  CefRefPtr<CefValue> within = cef::ValueFromJson(nested(base::kMaxJSONDepth));
  ASSERT_EQ(within->GetType(), VTYPE_LIST);
  EXPECT_TRUE(cef::JsonFromValue(within));
  EXPECT_EQ(cef::ValueFromJson(nested(100000))->GetType(), VTYPE_NULL);

  // A tree built by hand, one level past the limit, does not convert back.
  CefRefPtr<CefValue> deep = CefValue::Create();
  deep->SetList(CefListValue::Create());
  for (int level = 1; level <= base::kMaxJSONDepth; ++level) {
    CefRefPtr<CefValue> outer = CefValue::Create();
    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetValue(0, deep);
    outer->SetList(list);
    deep = outer;
  }
  EXPECT_FALSE(cef::JsonFromValue(deep));
  EXPECT_EQ(CefWriteJSON(deep), "");
}

}  // namespace
