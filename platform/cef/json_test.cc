#include <gtest/gtest.h>

#include <string>

#include "platform/cef/cef_parser.h"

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
      "1e999",                                        // not a finite number
      std::string(201, '[') + std::string(201, ']'),  // too deep
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(CefParseJSON(text)) << text;
  }
  CefString error;
  EXPECT_FALSE(CefParseJSONAndReturnError("[1,", JSON_PARSER_RFC, error));
  EXPECT_FALSE(error.empty());
}

TEST(CefJson, AcceptsDeepButBoundedNestingAndKeepsTheLastDuplicate) {
  EXPECT_TRUE(CefParseJSON(std::string(200, '[') + std::string(200, ']')));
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

}  // namespace
