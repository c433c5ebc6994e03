/*
 * Sorts a report about a tab by its "requestedKind" and turns it into owner events.
 * NativeExtensionTab is the way in; the side panel kinds go through a check that returns the
 * event's params or nothing, so a report that fails it ends in silence. A report of no listed kind
 * falls through to the creation path, which is the one that writes to the tab: it fills
 * tab.creation first, then publishes the tab, then sends its own event.
 */
#include "engine/extensions/tab_reports.h"

#include "engine/extensions/extension_id.h"
#include "engine/extensions/omnibox_suggestions.h"
#include "engine/extensions/web_url.h"
#include "engine/tabs/created_state.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

// The tab key of the browser id at `field` of the report, or null.
Json TabKeyOfBrowser(const Json& report, const char* field) {
  // An id that is missing, not an integer or without a tab key gives JSON null, so "openerTab" and
  // "ownerTab" are present in each creation report.
  auto id = report.find(field);
  if (id == report.end() || !id->is_number_integer()) return nullptr;
  std::string key = KeyOfBrowser(id->get<int>());
  return key.empty() ? Json(nullptr) : Json(key);
}

void ExtensionCreatedTab(Tab& tab, Json report) {
  Json opener = TabKeyOfBrowser(report, "openerBrowserId");
  report["openerTab"] = opener;
  report["ownerTab"] = TabKeyOfBrowser(report, "ownerBrowserId");
  report.erase("openerBrowserId");
  report.erase("ownerBrowserId");
  report["profile"] = tab.profile;
  // PublishNativeCreation is given nothing but the tab, so the creation record has to be complete
  // before that call.
  tab.creation.extension = report;
  tab.creation.active = report.value("active", false);
  tab.creation.opener = opener.is_string() ? opener.get<std::string>() : "";
  PublishNativeCreation(tab);
  Event("tab.extensionCreated", &tab, report);
}

void ExtensionTabOperation(Tab& tab, Json report) {
  auto operation = report.find("operation");
  // Operation numbers start at 1: with 0, a negative number or a fraction such as 1.5 the report
  // is dropped.
  if (!ExtensionValidID(S(report, "extensionId")) || operation == report.end() ||
      !operation->is_number_integer() || operation->get<int64_t>() < 1)
    return;
  report["profile"] = tab.profile;
  Event("extension.tabOperation", &tab, report);
}

}  // namespace

std::optional<Json> ExtensionSidePanelRequest(const Json& report) {
  std::string extension = S(report, "extensionId");
  std::string url = S(report, "panelURL");
  if (!ExtensionValidID(extension) || url.empty() || CharacterCount(url) > kMaxSidePanelURL)
    return std::nullopt;
  std::optional<WebURL> parsed = ParseWebURL(url);
  if (!parsed || parsed->scheme != "chrome-extension" || parsed->host != extension ||
      parsed->hasUserInfo || !parsed->port.empty())
    return std::nullopt;
  return Json{{"extensionId", extension}, {"url", url}};
}

std::optional<Json> ExtensionPanelOptionsEvent(const Json& report) {
  std::string extension = S(report, "extensionId");
  auto tabId = report.find("tabId");
  if (!ExtensionValidID(extension) || tabId == report.end() || !tabId->is_number())
    return std::nullopt;
  // The tab id may come as a floating-point number, so it is read as a double and brought into the
  // int64 range.
  Json params = {{"extensionId", extension},
                 {"tabId", ClampedInteger(tabId->get<double>(), INT64_MIN, INT64_MAX)}};
  if (auto path = report.find("path"); path != report.end()) {
    if (!path->is_string() ||
        CharacterCount(path->get_ref<const std::string&>()) > kMaxSidePanelURL)
      return std::nullopt;
    params["path"] = *path;
  }
  // "enabled" comes as a number: 0 gives false and 1 gives true, while a JSON boolean rejects the
  // whole report. When "path" or "enabled" is absent its key is left out, so the owner can tell
  // "not given" from false.
  if (auto enabled = report.find("enabled"); enabled != report.end()) {
    if (!enabled->is_number()) return std::nullopt;
    params["enabled"] = enabled->get<double>() != 0;
  }
  return params;
}

void NativeExtensionTab(Tab& tab, const Json& report) {
  if (!report.is_object()) return;
  std::string kind = S(report, "requestedKind");
  if (kind == "omniboxSuggestions") {
    std::optional<Json> event = ExtensionOmniboxSuggestionsEvent(report);
    if (event) Event("extension.omniboxSuggestions", &tab, *event);
    return;
  }
  if (kind == "tabOperation") return ExtensionTabOperation(tab, report);
  if (kind == "activate") return Event("tab.extensionActivate", &tab, Json::object());
  if (kind == "focus") return Event("tab.extensionFocus", &tab, Json::object());
  if (kind == "sidePanel") {
    if (std::optional<Json> params = ExtensionSidePanelRequest(report))
      Event("extension.sidePanelOpen", &tab, *params);
    return;
  }
  if (kind == "sidePanelOptions") {
    if (std::optional<Json> params = ExtensionPanelOptionsEvent(report))
      Event("extension.sidePanelOptions", &tab, *params);
    return;
  }
  ExtensionCreatedTab(tab, report);
}

}  // namespace nc
