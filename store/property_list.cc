/*
 * Converts both ways between Value trees and libplist's node trees, recursing through arrays and
 * dictionaries. Reading screens the raw bytes first, lets libplist build the tree, copies it into
 * values and then frees it, so results hold no pointers into it. Writing builds a node tree and
 * serializes it in binary form. Text is repaired to valid UTF-8 in both directions, and nodes of a
 * type without a Value counterpart are dropped.
 */
#include "store/property_list.h"

#include "store/json_text.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace NuvStore::PropertyList {
namespace {

// libplist counts dates in seconds from 2001-01-01 UTC.
constexpr int64_t kSecondsFrom1970To2001 = 978307200;

// Used for root nodes only: plist_free releases the whole tree below, so a child must not be freed
// separately.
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
    // A null key marks the end. The key is a copy that must be freed here, while the item still
    // belongs to the tree.
    if (!key) break;
    std::string name = JSONText::repaired(key);
    free(key);
    // Items that cannot be converted are left out. If two keys become equal through repair, the
    // later one wins.
    if (auto value = fromNode(item))
      dictionary.insert_or_assign(std::move(name), std::move(*value));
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
      // The cast keeps the 64 bits, so 2^64 - 5 reads as -5; toNode makes the opposite cast.
      return Value(static_cast<int64_t>(number));
    }
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(node, &number);
      return Value(number);
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      // The text belongs to the node; repaired makes the copy that outlives it.
      const char* text = plist_get_string_ptr(node, &length);
      return Value(JSONText::repaired(text ? std::string_view(text, length) : std::string_view()));
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      // libplist allocates this buffer for the caller, hence the free after copying.
      plist_get_data_val(node, &bytes, &length);
      Bytes data(bytes, bytes + length);
      free(bytes);
      return Value(std::move(data));
    }
    case PLIST_DATE: {
      int32_t seconds = 0, micros = 0;
      plist_get_date_val(node, &seconds, &micros);
      // A stored 0 becomes 978307200 seconds since 1970. The constant is 64 bits wide, so the sum
      // does not overflow the 32-bit range.
      auto since1970 = std::chrono::seconds(seconds + kSecondsFrom1970To2001) +
                       std::chrono::microseconds(micros);
      return Value(Date(std::chrono::duration_cast<Date::duration>(since1970)));
    }
    case PLIST_ARRAY: {
      Value::Array array;
      for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
        // An element that cannot be converted is skipped, and later elements move up one place.
        if (auto value = fromNode(plist_array_get_item(node, i)))
          array.push_back(std::move(*value));
      }
      return Value(std::move(array));
    }
    case PLIST_DICT:
      // dictionaryFromNode returns a dictionary on each of its paths, so the dereference holds.
      return Value(*dictionaryFromNode(node));
    default:
      return std::nullopt;
  }
}

// Builds a new node that the caller owns. Arrays and dictionaries take over the child nodes handed
// to them, so freeing the root frees them too.
plist_t toNode(const Value& value) {
  if (auto* flag = value.get<bool>()) return plist_new_bool(*flag);
  if (auto* integer = value.get<int64_t>()) return plist_new_uint(static_cast<uint64_t>(*integer));
  if (auto* real = value.get<double>()) return plist_new_real(*real);
  // Strings are written as valid UTF-8 (and end at a NUL byte, as in the file format),
  // so that every file written reads back.
  if (auto* text = value.get<std::string>())
    return plist_new_string(JSONText::repaired(text->c_str()).c_str());
  if (auto* bytes = value.get<Bytes>()) {
    return plist_new_data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }
  if (auto* date = value.get<Date>()) {
    auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(date->time_since_epoch()).count() -
        kSecondsFrom1970To2001 * 1000000;
    int64_t seconds = micros / 1000000;
    int64_t rest = micros % 1000000;
    // Division truncates toward zero, but the microseconds must not be negative. For a quarter
    // second before 2001, -250000 gives 0 and -250000, corrected to second -1 plus 750000.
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
  // Whatever passed the tests above must be a dictionary, as the loop dereferences it unchecked.
  plist_t node = plist_new_dict();
  for (const auto& [key, item] : *value.get<Value::Dictionary>()) {
    plist_dict_set_item(node, JSONText::repaired(key.c_str()).c_str(), toNode(item));
  }
  return node;
}

// Reads 01 02 as 258. Callers must have checked that `at + size` lies within the bytes and that
// `size` is at most 8.
uint64_t bigEndian(std::string_view bytes, size_t at, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// Whether a binary property list holds a string or key with a NUL character. libplist
// reads such strings but aborts the process when they are asked for, so such a file
// is treated as unreadable. Structure that this scan cannot follow is left to the
// parser, which rejects it.
bool binaryStringWithNul(std::string_view bytes) {
  constexpr size_t kHeader = 8, kTrailer = 32;
  if (!bytes.starts_with("bplist") || bytes.size() < kHeader + kTrailer) return false;
  size_t trailer = bytes.size() - kTrailer;
  size_t offsetSize = static_cast<uint8_t>(bytes[trailer + 6]);
  uint64_t objects = bigEndian(bytes, trailer + 8, 8);
  uint64_t table = bigEndian(bytes, trailer + 24, 8);
  // Dividing the space left, instead of multiplying the object count, avoids overflow from a huge
  // count. `table < trailer` is tested first so that the subtraction cannot wrap.
  if (offsetSize < 1 || offsetSize > 8 || table >= trailer ||
      objects > (trailer - table) / offsetSize)
    return false;
  for (uint64_t i = 0; i < objects; ++i) {
    uint64_t at = bigEndian(bytes, table + i * offsetSize, offsetSize);
    if (at < kHeader || at >= trailer) continue;
    uint8_t marker = static_cast<uint8_t>(bytes[at]);
    uint8_t type = marker >> 4;
    if (type != 0x5 && type != 0x6 && type != 0x7) continue;  // ASCII, UTF-16, UTF-8
    uint64_t count = marker & 0x0F;
    uint64_t start = at + 1;
    // A low nibble of 15 means the length follows as an integer object. For 5F 10 14, the byte 10
    // says one length byte, 14 gives 20 characters, and the text starts at `at + 3`.
    if (count == 0x0F) {
      if (start >= trailer || (static_cast<uint8_t>(bytes[start]) >> 4) != 0x1) continue;
      size_t size = size_t{1} << (bytes[start] & 0x03);
      if (start + 1 + size > trailer) continue;
      count = bigEndian(bytes, start + 1, size);
      start += 1 + size;
    }
    size_t unit = type == 0x6 ? 2 : 1;
    if (count > (trailer - start) / unit) continue;
    for (uint64_t c = 0; c < count; ++c) {
      // In UTF-16 both bytes must be zero: "A" is 00 41 and is no NUL.
      bool nul = unit == 1 ? bytes[start + c] == 0
                           : bytes[start + 2 * c] == 0 && bytes[start + 2 * c + 1] == 0;
      if (nul) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<Value::Dictionary> parseDictionary(std::string_view bytes) {
  // libplist takes a 32-bit length, so larger input is refused before the cast could cut it.
  if (bytes.empty() || bytes.size() > UINT32_MAX || binaryStringWithNul(bytes)) return std::nullopt;
  plist_t root = nullptr;
  // The return value is not needed: a failed parse leaves `root` null, which is tested below.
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
  // The length is passed explicitly because binary lists contain zero bytes.
  std::string encoded(bytes ? bytes : "", length);
  free(bytes);
  return encoded;
}

}  // namespace NuvStore::PropertyList
