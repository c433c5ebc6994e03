// The page's background colour, as the browser reports it: "page.state"
// {"backgroundColor"} whenever it changes, "#rrggbb" for an opaque colour and null for
// none or a translucent one (the owner's own ground shows through then).
#include <cstdio>

#include "engine/tabs/client.h"
#include "engine/tabs/tab.h"

namespace nc {

void Client::OnBackgroundColorChange(CefRefPtr<CefBrowser> browser, cef_color_t color,
                                     bool hasColor) {
  Tab* tab = Find(browser);
  if (!tab) return;
  std::optional<std::string> colour;
  if (hasColor && (color >> 24) == 0xFF) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", (color >> 16) & 0xFF, (color >> 8) & 0xFF,
                  color & 0xFF);
    colour = text;
  }
  if (colour == tab->load.backgroundColor) return;
  tab->load.backgroundColor = colour;
  State(tab, {{"backgroundColor", colour ? Json(*colour) : Json(nullptr)}});
}

}  // namespace nc
