/*
 * Takes apart a notification body that may start with an origin link, and turns escaped markup
 * back into plain UTF-8. SplitBody finds the link's borders in the raw text and then passes each
 * part to Unescape, which uses AppendUtf8 for numeric references. Input that does not fit the
 * expected form is kept as it stands.
 */
#include "helpers/alerts/body_text.h"

#include <cstdlib>

namespace alerts {
namespace {

void AppendUtf8(std::string& out, unsigned long code) {
  // Zero, surrogates and values past the end of Unicode add nothing, yet the caller still counts
  // the reference as handled, so it vanishes from the text.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // For example, 233 (0xE9) becomes 0xC3 0xA9.
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string Unescape(std::string_view markup) {
  static const struct {
    std::string_view name;
    char value;
  } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  for (size_t i = 0; i < markup.size(); ++i) {
    size_t end = markup[i] == '&' ? markup.find(';', i) : std::string_view::npos;
    // "&" and ";" may lie at most 10 bytes apart, enough for "&#x10FFFF;". A plain "&" in running
    // text is copied.
    if (end == std::string_view::npos || end - i > 10) {
      out += markup[i];
      continue;
    }
    std::string_view entity = markup.substr(i + 1, end - i - 1);
    bool known = false;
    for (const auto& named : kNamed) {
      if (entity == named.name) {
        out += named.value;
        known = true;
      }
    }
    if (!known && entity.size() > 1 && entity[0] == '#') {
      std::string digits(entity.substr(1));
      bool hex = digits[0] == 'x' || digits[0] == 'X';
      char* rest = nullptr;
      unsigned long code = std::strtoul(digits.c_str() + (hex ? 1 : 0), &rest, hex ? 16 : 10);
      // The number must fill the whole entity; "&#12z;" stays as written.
      if (rest && *rest == '\0') {
        AppendUtf8(out, code);
        known = true;
      }
    }
    if (!known) {
      // Copies only the "&" and goes on right after it, so in "& &lt;" the second entity is still
      // decoded.
      out += markup[i];
      continue;
    }
    // Continues after the ";". Decoded output is not scanned again, so "&amp;lt;" gives "&lt;".
    i = end;
  }
  return out;
}

BodyText SplitBody(std::string_view body) {
  constexpr std::string_view kOpen = "<a href=\"";
  constexpr std::string_view kClose = "</a>\n\n";
  BodyText result;
  if (body.starts_with(kOpen)) {
    size_t quote = body.find('"', kOpen.size());
    // Searched before unescaping, so an escaped quote or tag cannot pass for a border.
    size_t close = quote == std::string_view::npos ? quote : body.find(kClose, quote);
    if (close != std::string_view::npos) {
      result.origin = Unescape(body.substr(kOpen.size(), quote - kOpen.size()));
      result.text = Unescape(body.substr(close + kClose.size()));
      return result;
    }
  }
  result.text = Unescape(body);
  return result;
}

}  // namespace alerts
