#include "store/property_list.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace NuvStore::PropertyList {
namespace {

// libplist counts dates in seconds from 2001-01-01 UTC.
constexpr int64_t kSecondsFrom1970To2001 = 978307200;

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using Owned = std::unique_ptr<void, PlistFree>;

std::optional<Value> fromNode(plist_t node);

std::optional<Value::Dictionary> dictionaryFromNode(plist_t node) {
  Value::Dictionary dictionary;
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(node, &iterator);
  if (!iterator) return dictionary;
  while (true) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(node, iterator, &key, &item);
    if (!key) break;
    std::string name(key);
    free(key);
    if (auto value = fromNode(item)) dictionary.insert_or_assign(std::move(name), std::move(*value));
  }
  free(iterator);
  return dictionary;
}

std::optional<Value> fromNode(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return Value(flag != 0);
    }
    case PLIST_UINT: {
      uint64_t number = 0;
      plist_get_uint_val(node, &number);
      return Value(static_cast<int64_t>(number));
    }
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(node, &number);
      return Value(number);
    }
    case PLIST_STRING: {
      char* text = nullptr;
      plist_get_string_val(node, &text);
      Value value(std::string(text ? text : ""));
      free(text);
      return value;
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      Bytes data(bytes, bytes + length);
      free(bytes);
      return Value(std::move(data));
    }
    case PLIST_DATE: {
      int32_t seconds = 0, micros = 0;
      plist_get_date_val(node, &seconds, &micros);
      auto since1970 = std::chrono::seconds(seconds + kSecondsFrom1970To2001) +
                       std::chrono::microseconds(micros);
      return Value(Date(std::chrono::duration_cast<Date::duration>(since1970)));
    }
    case PLIST_ARRAY: {
      Value::Array array;
      for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
        if (auto value = fromNode(plist_array_get_item(node, i))) array.push_back(std::move(*value));
      }
      return Value(std::move(array));
    }
    case PLIST_DICT:
      return Value(*dictionaryFromNode(node));
    default:
      return std::nullopt;
  }
}

plist_t toNode(const Value& value) {
  if (auto* flag = value.get<bool>()) return plist_new_bool(*flag);
  if (auto* integer = value.get<int64_t>()) return plist_new_uint(static_cast<uint64_t>(*integer));
  if (auto* real = value.get<double>()) return plist_new_real(*real);
  if (auto* text = value.get<std::string>()) return plist_new_string(text->c_str());
  if (auto* bytes = value.get<Bytes>()) {
    return plist_new_data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }
  if (auto* date = value.get<Date>()) {
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(date->time_since_epoch())
                      .count() - kSecondsFrom1970To2001 * 1000000;
    int64_t seconds = micros / 1000000;
    int64_t rest = micros % 1000000;
    if (rest < 0) {
      rest += 1000000;
      seconds -= 1;
    }
    return plist_new_date(static_cast<int32_t>(seconds), static_cast<int32_t>(rest));
  }
  if (auto* array = value.get<Value::Array>()) {
    plist_t node = plist_new_array();
    for (const Value& item : *array) plist_array_append_item(node, toNode(item));
    return node;
  }
  plist_t node = plist_new_dict();
  for (const auto& [key, item] : *value.get<Value::Dictionary>()) {
    plist_dict_set_item(node, key.c_str(), toNode(item));
  }
  return node;
}

}  // namespace

std::optional<Value::Dictionary> parseDictionary(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > UINT32_MAX) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  Owned owned(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  return dictionaryFromNode(root);
}

std::string encode(const Value::Dictionary& dictionary) {
  Owned root(toNode(Value(dictionary)));
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root.get(), &bytes, &length);
  std::string encoded(bytes ? bytes : "", length);
  free(bytes);
  return encoded;
}

}  // namespace NuvStore::PropertyList
