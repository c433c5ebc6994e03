/*
 * Converts between JSON text, the CefValue tree and nlohmann::json. Reading feeds parser events to
 * ValueBuilder, which grows the tree directly; writing turns the tree into nlohmann::json with
 * ConvertValue and dumps that. ConvertJson goes the other way for JSON already parsed, sharing
 * IntegerValue with the reader so that both choose the same number types. Every direction is bound
 * by base::kMaxJSONDepth, because the conversions recurse once per level.
 */
#include <cmath>
#include <limits>
#include <vector>

#include "platform/base/json_depth.h"
#include "platform/base/log.h"
#include "platform/cef/cef_parser.h"
#include "platform/cef/json_convert.h"

namespace {

CefRefPtr<CefValue> NumberValue(double number) {
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDouble(number);
  return value;
}

// Picks the type by range: 5 becomes an int, while 3000000000 does not fit a 32-bit int and
// becomes a double. The wide parameter lets signed and unsigned 64-bit input share one range
// check.
CefRefPtr<CefValue> IntegerValue(long double number) {
  CefRefPtr<CefValue> value = CefValue::Create();
  if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()) {
    value->SetInt(static_cast<int>(number));
  } else {
    value->SetDouble(static_cast<double>(number));
  }
  return value;
}

// Builds the value tree straight from the parser's events, refusing deep nesting
// before it can exhaust the stack of anything that walks the tree later.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The root value, set by the first Add. After a failed parse it may hold a partly filled tree,
  // so it counts only when the parse succeeded.
  CefRefPtr<CefValue> result;
  std::string error;

  bool null() override {
    CefRefPtr<CefValue> value = CefValue::Create();
    return Add(value);
  }
  bool boolean(bool flag) override {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetBool(flag);
    return Add(value);
  }
  bool number_integer(number_integer_t number) override {
    return Add(IntegerValue(static_cast<long double>(number)));
  }
  bool number_unsigned(number_unsigned_t number) override {
    return Add(IntegerValue(static_cast<long double>(number)));
  }
  bool number_float(number_float_t number, const string_t&) override {
    // Non-finite doubles are kept out of the tree because ConvertValue refuses to write them.
    if (!std::isfinite(number)) return Fail("number out of range");
    return Add(NumberValue(number));
  }
  bool string(string_t& text) override {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetString(text);
    return Add(value);
  }
  bool binary(binary_t&) override { return Fail("binary data is not JSON"); }
  bool start_object(std::size_t) override {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetDictionary(CefDictionaryValue::Create());
    return Open(value);
  }
  bool key(string_t& name) override {
    // One slot is enough despite nesting: the value follows its key at once, and Open files a
    // container under this key before any inner key overwrites it.
    key_ = name;
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetList(CefListValue::Create());
    return Open(value);
  }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& problem) override {
    // Keeps a reason that is already recorded.
    if (error.empty()) error = problem.what();
    return false;
  }

 private:
  // Returning false from an event makes the parser stop, so the reason set here is the one Parse
  // reports.
  bool Fail(const char* why) {
    error = why;
    return false;
  }
  // Puts a value into the innermost open container, or makes it the root when none is open. This
  // relies on GetDictionary and GetList giving access to the parent's own contents, not to a copy.
  bool Add(CefRefPtr<CefValue> value) {
    if (stack_.empty()) {
      result = value;
      return true;
    }
    CefRefPtr<CefValue>& parent = stack_.back();
    if (parent->GetType() == VTYPE_DICTIONARY) {
      parent->GetDictionary()->SetValue(key_, value);  // a later duplicate replaces
    } else {
      CefRefPtr<CefListValue> list = parent->GetList();
      // Setting the index equal to the size appends.
      list->SetValue(list->GetSize(), value);
    }
    return true;
  }
  // Attaches the container to its parent while still empty, then pushes it so that the following
  // events fill it.
  bool Open(CefRefPtr<CefValue> value) {
    // The stack size is the number of containers already open. With a limit of 3, "[[[]]]" would
    // pass at sizes 0, 1 and 2, and a fourth '[' would be refused at size 3.
    if (stack_.size() >= static_cast<size_t>(base::kMaxJSONDepth)) return Fail("nesting too deep");
    if (!Add(value)) return false;
    stack_.push_back(value);
    return true;
  }
  bool Close() {
    // The parser sends an end event only for a container it has started, so the stack is not empty
    // here.
    stack_.pop_back();
    return true;
  }

  std::vector<CefRefPtr<CefValue>> stack_;
  std::string key_;
};

// Returns the whole tree or null, never a partial one. A null error pointer means the caller does
// not want the reason.
CefRefPtr<CefValue> Parse(const char* begin, const char* end, std::string* error) {
  ValueBuilder builder;
  bool ok = false;
  try {
    // Strict mode also rejects text left over after the first complete value, such as "1 2".
    ok = nlohmann::json::sax_parse(begin, end, &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/true);
  } catch (const std::exception& problem) {
    builder.error = problem.what();
  }
  if (!ok || !builder.result) {
    if (error) *error = builder.error.empty() ? "invalid JSON" : builder.error;
    return nullptr;
  }
  return builder.result;
}

}  // namespace

// The parser options are accepted but have no effect on any of the three entry points.
CefRefPtr<CefValue> CefParseJSON(const CefString& json_string, cef_json_parser_options_t) {
  return Parse(json_string.data(), json_string.data() + json_string.size(), nullptr);
}

CefRefPtr<CefValue> CefParseJSON(const void* json, size_t json_size, cef_json_parser_options_t) {
  if (!json) return nullptr;
  const char* begin = static_cast<const char*>(json);
  return Parse(begin, begin + json_size, nullptr);
}

CefRefPtr<CefValue> CefParseJSONAndReturnError(const CefString& json_string,
                                               cef_json_parser_options_t,
                                               CefString& error_msg_out) {
  std::string error;
  CefRefPtr<CefValue> value =
      Parse(json_string.data(), json_string.data() + json_string.size(), &error);
  // On success error_msg_out keeps whatever it held before.
  if (!value) error_msg_out = error;
  return value;
}

// An empty string means failure, which is unambiguous because even the shortest JSON text has a
// character. A null node fails, while a node holding a null value is written as "null".
CefString CefWriteJSON(CefRefPtr<CefValue> node, cef_json_writer_options_t options) {
  if (!node) return CefString();
  std::optional<nlohmann::json> json = cef::JsonFromValue(node);
  if (!json) return CefString();
  try {
    // The strict error handler throws on invalid UTF-8 instead of writing it out.
    return json->dump((options & JSON_WRITER_PRETTY_PRINT) ? 3 : -1, ' ', false,
                      nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return CefString();
  }
}

namespace cef {

namespace {

// Both conversions recurse once per level; callers hand them values that were read
// within base::kMaxJSONDepth, and they check it again before walking.
CefRefPtr<CefValue> ConvertJson(const nlohmann::json& json) {
  CefRefPtr<CefValue> value = CefValue::Create();
  switch (json.type()) {
    case nlohmann::json::value_t::boolean:
      value->SetBool(json.get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
      // Goes through IntegerValue, so an integer beyond the range of int arrives as a double.
      return IntegerValue(static_cast<long double>(json.get<int64_t>()));
    case nlohmann::json::value_t::number_unsigned:
      return IntegerValue(static_cast<long double>(json.get<uint64_t>()));
    case nlohmann::json::value_t::number_float:
      value->SetDouble(json.get<double>());
      break;
    case nlohmann::json::value_t::string:
      value->SetString(json.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::object: {
      CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
      for (auto it = json.begin(); it != json.end(); ++it) {
        dict->SetValue(it.key(), ConvertJson(it.value()));
      }
      value->SetDictionary(dict);
      break;
    }
    case nlohmann::json::value_t::array: {
      CefRefPtr<CefListValue> list = CefListValue::Create();
      for (const auto& item : json) list->SetValue(list->GetSize(), ConvertJson(item));
      value->SetList(list);
      break;
    }
    default:
      break;  // null, discarded, binary: null
  }
  return value;
}

std::optional<nlohmann::json> ConvertValue(const CefRefPtr<CefValue>& value, int depth);

std::optional<nlohmann::json> ConvertDictionary(const CefRefPtr<CefDictionaryValue>& dict,
                                                int depth) {
  // ConvertValue passes its depth on unchanged, so a dictionary is tested at its own level. The
  // test sits here because JsonFromDictionary enters without going through ConvertValue.
  if (depth > base::kMaxJSONDepth) return std::nullopt;
  nlohmann::json object = nlohmann::json::object();
  // A null dictionary is written as an empty object, whereas a null CefValue becomes JSON null.
  if (!dict) return object;
  CefDictionaryValue::KeyList keys;
  dict->GetKeys(keys);
  for (const auto& key : keys) {
    std::optional<nlohmann::json> child = ConvertValue(dict->GetValue(key), depth + 1);
    // One child that cannot be converted fails the whole tree, so no entry is silently left out.
    if (!child) return std::nullopt;
    object[key] = std::move(*child);
  }
  return object;
}

std::optional<nlohmann::json> ConvertValue(const CefRefPtr<CefValue>& value, int depth) {
  if (!value) return nlohmann::json();
  switch (value->GetType()) {
    case VTYPE_INVALID:
    case VTYPE_NULL:
      return nlohmann::json();
    case VTYPE_BOOL:
      return nlohmann::json(value->GetBool());
    case VTYPE_INT:
      return nlohmann::json(value->GetInt());
    case VTYPE_DOUBLE:
      // JSON has no notation for infinity or NaN.
      if (!std::isfinite(value->GetDouble())) return std::nullopt;
      return nlohmann::json(value->GetDouble());
    case VTYPE_STRING:
      return nlohmann::json(value->GetString().ToString());
    case VTYPE_BINARY:
      return std::nullopt;
    case VTYPE_DICTIONARY:
      return ConvertDictionary(value->GetDictionary(), depth);
    case VTYPE_LIST: {
      // Only containers are tested, so a plain value inside the deepest permitted list still
      // converts. This matches what ValueBuilder::Open lets in.
      if (depth > base::kMaxJSONDepth) return std::nullopt;
      nlohmann::json array = nlohmann::json::array();
      CefRefPtr<CefListValue> list = value->GetList();
      for (size_t i = 0; i < list->GetSize(); ++i) {
        std::optional<nlohmann::json> child = ConvertValue(list->GetValue(i), depth + 1);
        if (!child) return std::nullopt;
        array.push_back(std::move(*child));
      }
      return array;
    }
  }
  return std::nullopt;
}

}  // namespace

CefRefPtr<CefValue> ValueFromJson(const nlohmann::json& json) {
  // The whole depth is checked up front because ConvertJson recurses without a check of its own.
  if (!base::JSONDepthWithin(json)) {
    base::Log(base::Level::kWarning, "JSON value nested deeper than %d levels taken as null",
              base::kMaxJSONDepth);
    return CefValue::Create();
  }
  return ConvertJson(json);
}

std::optional<nlohmann::json> JsonFromDictionary(const CefRefPtr<CefDictionaryValue>& dict) {
  // Counting starts at 1 for the outermost container, so exactly base::kMaxJSONDepth nested levels
  // are accepted.
  return ConvertDictionary(dict, 1);
}

std::optional<nlohmann::json> JsonFromValue(const CefRefPtr<CefValue>& value) {
  return ConvertValue(value, 1);
}

}  // namespace cef
