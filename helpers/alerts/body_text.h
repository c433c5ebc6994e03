// Chromium writes a notification's origin into the body it gives the notification
// service, as a link before the text ("<a href=\"ORIGIN\">HOST</a>\n\n" + text) when
// the service takes hyperlinks, and escapes the text when the service takes markup.
// This takes the two apart again.
#pragma once

#include <string>
#include <string_view>

namespace alerts {

struct BodyText {
  std::string origin;  // "" when the body names none
  std::string text;
};

// Undoes XML escaping: the five named entities and numeric references.
std::string Unescape(std::string_view markup);
BodyText SplitBody(std::string_view body);

}  // namespace alerts
