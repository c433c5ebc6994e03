#include "engine/transport/owner_json.h"

#include <charconv>
#include <cstring>

namespace nc {
namespace {

using nlohmann::json;

// The deepest nesting of arrays and objects in a line, counted outside strings; stops
// counting once past `limit`. Gives -1 for a line with a NUL byte, which is never valid
// JSON text but which the parser would take as the end.
int NestingDepth(std::string_view line, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char byte = line[i];
    if (byte == '\0') return -1;
    if (in_string) {
      if (byte == '\\') {
        ++i;  // the escaped byte cannot end the string
        if (i < line.size() && line[i] == '\0') return -1;
      } else if (byte == '"') {
        in_string = false;
      }
      continue;
    }
    if (byte == '"') {
      in_string = true;
    } else if (byte == '[' || byte == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if (byte == ']' || byte == '}') {
      --depth;
    }
  }
  return deepest;
}

// The exact depth rule, applied through the parser's callback: it stops keeping values
// once the limit is passed, so a hostile line costs no more memory than its own bytes.
// Slower than a plain parse, so it only runs for the rare line that nests deep.
std::optional<json> ParseWatchingDepth(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  bool too_deep = false;
  auto watch_depth = [&too_deep](int depth, json::parse_event_t, json&) {
    if (depth > kMaxJSONDepth) too_deep = true;
    return !too_deep;
  };
  json parsed = json::parse(line.begin(), line.end(), watch_depth, /*allow_exceptions=*/false);
  if (too_deep || parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// True when every byte of `text` is printable ASCII that JSON writes as it stands.
bool PlainASCII(std::string_view text) {
  for (char byte : text) {
    auto code = static_cast<unsigned char>(byte);
    if (code < 0x20 || code > 0x7F || byte == '"' || byte == '\\') return false;
  }
  return true;
}

// Writes the same bytes as the library's compact dump with replacement of broken UTF-8
// (the owner_json tests hold the two side by side). The common values (plain ASCII
// strings, integers, containers) are written here; the rest is left to the library.
// Pieces gather in a small local buffer, so each costs a few stores rather than a call
// into the string.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void Value(const json& value) {
    switch (value.type()) {
      case json::value_t::object:
        Object(value.get_ref<const json::object_t&>());
        return;
      case json::value_t::array:
        Array(value.get_ref<const json::array_t&>());
        return;
      case json::value_t::string:
        String(value.get_ref<const std::string&>());
        return;
      case json::value_t::boolean:
        Put(value.get<bool>() ? std::string_view("true") : std::string_view("false"));
        return;
      case json::value_t::number_integer:
        Integer(value.get<json::number_integer_t>());
        return;
      case json::value_t::number_unsigned:
        Integer(value.get<json::number_unsigned_t>());
        return;
      case json::value_t::null:
        Put("null");
        return;
      default:  // floating-point numbers, binary values
        ByLibrary(value);
        return;
    }
  }

  // Hands what is still gathered to the string.
  void Finish() {
    out_.append(buffer_, used_);
    used_ = 0;
  }

 private:
  void Object(const json::object_t& members) {
    if (members.empty()) {
      Put("{}");
      return;
    }
    char lead = '{';
    for (const auto& [key, member] : members) {
      Put(lead);
      lead = ',';
      String(key);
      Put(':');
      Value(member);
    }
    Put('}');
  }

  void Array(const json::array_t& elements) {
    if (elements.empty()) {
      Put("[]");
      return;
    }
    char lead = '[';
    for (const json& element : elements) {
      Put(lead);
      lead = ',';
      Value(element);
    }
    Put(']');
  }

  void String(const std::string& text) {
    if (!PlainASCII(text)) {
      ByLibrary(json(text));  // escapes, and replaces broken UTF-8
      return;
    }
    Put('"');
    Put(text);
    Put('"');
  }

  template <typename Number>
  void Integer(Number number) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof(digits), number).ptr;
    Put(std::string_view(digits, static_cast<size_t>(end - digits)));
  }

  void ByLibrary(const json& value) {
    Put(value.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace));
  }

  void Put(char byte) {
    if (used_ == sizeof(buffer_)) Finish();
    buffer_[used_++] = byte;
  }

  void Put(std::string_view bytes) {
    if (bytes.size() > sizeof(buffer_) - used_) {
      Finish();
      if (bytes.size() > sizeof(buffer_)) {
        out_.append(bytes);
        return;
      }
    }
    memcpy(buffer_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  std::string& out_;
  char buffer_[2048];
  size_t used_ = 0;
};

}  // namespace

std::optional<json> ParseOwnerLine(std::string_view line) {
  int depth = NestingDepth(line, kMaxJSONDepth);
  if (depth < 0) return std::nullopt;
  // Within the limit the callback could never object, so the plain parser gives the
  // same answer at a fraction of the cost.
  if (depth > kMaxJSONDepth) return ParseWatchingDepth(line);
  json parsed = json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::string SerializeOwnerMessage(const json& message) {
  std::string text;
  AppendOwnerMessage(message, text);
  return text;
}

void AppendOwnerMessage(const json& message, std::string& out) {
  Writer writer(out);
  writer.Value(message);
  writer.Finish();
}

}  // namespace nc
