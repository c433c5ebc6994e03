// JSON text of the launch journal's framing: strings escaped as the platform's JSON
// writer does ("/" as "\/", control characters as \uXXXX, other characters as UTF-8),
// numbers in their shortest form.
#pragma once

#include <string>
#include <string_view>

namespace NuvStore::JSONText {

// `text` with each invalid UTF-8 sequence replaced by U+FFFD.
std::string repaired(std::string_view text);
// `text` as a JSON string literal; invalid UTF-8 sequences become U+FFFD.
std::string quoted(std::string_view text);
// The shortest text that reads back as `number`.
std::string number(double number);

}  // namespace NuvStore::JSONText
