/*
 * Pins down what callers of the value containers rely on: reading the wrong type or a missing key
 * gives a zero value or a null, containers share the children put into them while Copy makes an
 * independent tree, and a binary keeps its own bytes. Each test builds its objects through the
 * static Create functions and shares no state with the others.
 */
#include <gtest/gtest.h>

#include "platform/cef/cef_values.h"

namespace {

TEST(CefValues, GettersOfAnotherTypeGiveZeroValues) {
  CefRefPtr<CefValue> value = CefValue::Create();
  EXPECT_EQ(value->GetType(), VTYPE_NULL);
  value->SetString("text");
  EXPECT_EQ(value->GetInt(), 0);
  EXPECT_FALSE(value->GetBool());
  EXPECT_EQ(value->GetDictionary(), nullptr);
  value->SetInt(7);
  EXPECT_EQ(value->GetString(), "");
  EXPECT_DOUBLE_EQ(value->GetDouble(), 7.0);  // ints read as doubles too
  // Null resets a single value to VTYPE_NULL, while a dictionary refuses the same null and stores
  // no key.
  value->SetDictionary(nullptr);
  EXPECT_EQ(value->GetType(), VTYPE_NULL);
}

TEST(CefValues, ContainersShareChildrenAndCopyDeeply) {
  CefRefPtr<CefDictionaryValue> root = CefDictionaryValue::Create();
  CefRefPtr<CefDictionaryValue> child = CefDictionaryValue::Create();
  root->SetDictionary("child", child);
  child->SetInt("n", 1);
  // A child taken out and changed changes the parent.
  EXPECT_EQ(root->GetDictionary("child")->GetInt("n"), 1);

  CefRefPtr<CefDictionaryValue> copy = root->Copy();
  EXPECT_TRUE(copy->IsEqual(root));
  // The change comes after Copy, so the copy still reads 1 while root, which shares child, now
  // reads 2; that makes IsEqual false.
  child->SetInt("n", 2);
  EXPECT_EQ(copy->GetDictionary("child")->GetInt("n"), 1);
  EXPECT_FALSE(copy->IsEqual(root));
}

TEST(CefValues, DictionaryKeysMissingAndRemoved) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  EXPECT_EQ(dict->GetType("missing"), VTYPE_INVALID);
  EXPECT_EQ(dict->GetValue("missing"), nullptr);
  EXPECT_FALSE(dict->SetDictionary("d", nullptr));
  EXPECT_FALSE(dict->HasKey("d"));
  dict->SetString("b", "2");
  dict->SetBool("a", true);
  CefDictionaryValue::KeyList keys;
  dict->GetKeys(keys);
  // Keys are expected in sorted order, although "b" was set first.
  EXPECT_EQ(keys, (CefDictionaryValue::KeyList{"a", "b"}));
  EXPECT_TRUE(dict->Remove("a"));
  EXPECT_FALSE(dict->Remove("a"));
  EXPECT_EQ(dict->GetSize(), 1u);
}

TEST(CefValues, EmptyChildrenCanBeLeftOutOfCopies) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetDictionary("empty", CefDictionaryValue::Create());
  dict->SetList("none", CefListValue::Create());
  CefRefPtr<CefDictionaryValue> nested = CefDictionaryValue::Create();
  nested->SetDictionary("inner", CefDictionaryValue::Create());
  dict->SetDictionary("nested", nested);
  dict->SetInt("kept", 1);
  // With true, Copy leaves out "empty" and "none", and "nested" too, since it is empty once
  // "inner" is gone. One key of four remains.
  CefRefPtr<CefDictionaryValue> copy = dict->Copy(true);
  EXPECT_EQ(copy->GetSize(), 1u);
  EXPECT_TRUE(copy->HasKey("kept"));
}

TEST(CefValues, ListsGrowWithNullsAndRemove) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(2, 5);
  ASSERT_EQ(list->GetSize(), 3u);
  EXPECT_EQ(list->GetType(0), VTYPE_NULL);
  EXPECT_EQ(list->GetInt(2), 5);
  EXPECT_EQ(list->GetType(9), VTYPE_INVALID);
  EXPECT_TRUE(list->Remove(0));
  EXPECT_FALSE(list->Remove(7));
  // Removing index 0 moved the 5 from index 2 to index 1.
  EXPECT_EQ(list->GetInt(1), 5);
  list->SetSize(0);
  EXPECT_EQ(list->GetSize(), 0u);
}

TEST(CefValues, BinaryCopiesItsBytes) {
  unsigned char bytes[] = {1, 2, 3, 4};
  CefRefPtr<CefBinaryValue> binary = CefBinaryValue::Create(bytes, sizeof bytes);
  bytes[0] = 9;
  unsigned char out[8] = {};
  // The last argument is an offset: from 1, the remaining 4 - 1 = 3 bytes are copied, starting
  // with 2. Offset 4 is the end and gives 0 bytes.
  EXPECT_EQ(binary->GetData(out, sizeof out, 1), 3u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(binary->GetData(out, sizeof out, 4), 0u);
  EXPECT_EQ(static_cast<const unsigned char*>(binary->GetRawData())[0], 1);
  EXPECT_TRUE(binary->IsEqual(binary->Copy()));
}

TEST(CefValues, ReferenceCountingFreesAtTheLastRelease) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  EXPECT_TRUE(dict->HasOneRef());
  {
    CefRefPtr<CefDictionaryValue> second = dict;
    EXPECT_FALSE(dict->HasOneRef());
  }
  EXPECT_TRUE(dict->HasOneRef());
}

}  // namespace
