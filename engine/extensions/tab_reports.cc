#include "engine/extensions/tab_reports.h"

#include "engine/extensions/extension_id.h"
#include "engine/extensions/omnibox_suggestions.h"
#include "engine/tabs/created_state.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

// The tab key of the browser id at `field` of the report, or null.
Json TabKeyOfBrowser(const Json& report, const char* field) {
  auto id = report.find(field);
  if (id == report.end() || !id->is_number_integer()) return nullptr;
  auto key = browserIndex.find(id->get<int>());
  return key != browserIndex.end() ? Json(key->second) : Json(nullptr);
}

void ExtensionCreatedTab(Tab& tab, Json report) {
  if (!ExtensionValidID(S(report, "extensionId"))) return;
  Json opener = TabKeyOfBrowser(report, "openerBrowserId");
  report["openerTab"] = opener;
  report["ownerTab"] = TabKeyOfBrowser(report, "ownerBrowserId");
  report.erase("openerBrowserId");
  report.erase("ownerBrowserId");
  report["profile"] = tab.profile;
  tab.creation.extension = report;
  tab.creation.active = report.value("active", false);
  tab.creation.opener = opener.is_string() ? opener.get<std::string>() : "";
  PublishNativeCreation(tab);
  Event("tab.extensionCreated", &tab, report);
}

}  // namespace

void NativeExtensionTab(Tab& tab, const Json& report) {
  if (!report.is_object()) return;
  if (S(report, "requestedKind") == "omniboxSuggestions") {
    std::optional<Json> event = ExtensionOmniboxSuggestionsEvent(report);
    if (event) Event("extension.omniboxSuggestions", &tab, *event);
    return;
  }
  ExtensionCreatedTab(tab, report);
}

}  // namespace nc
