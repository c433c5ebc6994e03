#include "engine/transport/owner_json.h"

#include <charconv>
#include <cstring>

namespace nc {
namespace {

using nlohmann::json;

// The writer's own bound: a value read within base::kMaxJSONDepth still goes out when
// replies and events wrap it in their envelopes; anything deeper is refused rather than
// walked until the stack runs out.
constexpr int kMaxWrittenDepth = 2 * base::kMaxJSONDepth;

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
    Descend depth(*this);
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
    Descend depth(*this);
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

  // One level deeper for as long as it lives; refuses past the limit before the
  // recursion can run the stack out.
  class Descend {
   public:
    explicit Descend(Writer& writer) : writer_(writer) {
      if (++writer_.depth_ > kMaxWrittenDepth) throw TooDeepForTheWire();
    }
    ~Descend() { --writer_.depth_; }

   private:
    Writer& writer_;
  };

  std::string& out_;
  char buffer_[2048];
  size_t used_ = 0;
  int depth_ = 0;
};

}  // namespace

std::optional<json> ParseOwnerLine(std::string_view line) {
  json parsed = base::ParseOutsideJSON(line, "NuvCore transport");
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
