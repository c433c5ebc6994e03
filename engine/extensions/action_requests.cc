/*
 * Answers two requests about extension toolbar actions for one page tab: reading their state and
 * opening a popup. Both pass the same checks, then ask the browser for the page's window and tab
 * ids, and then run a script in the extension's worker. State is read one extension at a time,
 * with a shared collection carried from callback to callback until the last row is in. Tabs can
 * close between these steps, so they are carried as keys and looked up and compared again at each
 * stage.
 */
#include "engine/extensions/action_requests.h"

#include <functional>
#include <memory>
#include <vector>

#include "engine/extensions/action_watch_script.js.h"
#include "engine/extensions/control_tab.h"
#include "engine/extensions/extension_id.h"
#include "engine/extensions/workers.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// Opens the popup of the worker's own action in a window of Chromium's; "%d" is the
// window id.
constexpr const char* kOpenPopupScript =
    "(async (windowId) => {"
    "const action = chrome.action || chrome.browserAction;"
    "if (!action || typeof action.openPopup !== 'function') "
    "throw new Error('This action cannot open a popup');"
    "await action.openPopup({windowId});"
    "return true;"
    "})(%d)";

// A page tab's identity in Chromium's extension APIs.
struct PageIdentity {
  int windowId = 0;
  int tabId = 0;
};

// One "ext.actions.state" request while its rows are collected, one extension after
// another.
struct ActionCollection {
  // The request to answer at the end. The two tabs below are stored as keys, since a Tab pointer
  // could dangle by the time a callback runs.
  std::string id;
  std::string controlTab;
  std::string pageTab;
  PageIdentity page;
  std::vector<std::string> extensions;
  Json rows = Json::array();
};

// The page tab of `key` when it is open, made or adopted by the owner, and of the control
// tab's profile or its private side; null otherwise.
Tab* ActionPage(const Tab& controlTab, const std::string& key) {
  Tab* found = FindLiveTab(key);
  if (!found) return nullptr;
  Tab& page = *found;
  if (!page.browser || page.internal || !page.creation.clientCreated) {
    return nullptr;
  }
  return ExtensionActionPageOf(controlTab.profile, page.profile) ? &page : nullptr;
}

// The type test comes first because get<std::string> throws on any other JSON type. An empty list
// passes and later yields an empty "actions" array.
bool ValidExtensionList(const Json& extensions) {
  for (const Json& extension : extensions) {
    if (!extension.is_string() || !ExtensionValidID(extension.get<std::string>())) return false;
  }
  return true;
}

// The checks both requests share; answers the request and returns null when one fails.
Tab* CheckedPage(Tab& controlTab, const Json& params, const Json& extensions,
                 const std::string& id) {
  if (!IsControlTab(controlTab)) {
    ReplyError(id, "Action state requires this profile's privileged extension-management tab");
    return nullptr;
  }
  // This refuses only a private control tab. A private page is still accepted when its parent is
  // the control tab's profile.
  if (IsPrivateProfileTab(controlTab)) {
    ReplyError(id, "Extension actions are unavailable in private profiles");
    return nullptr;
  }
  if (!extensions.is_array()) {
    ReplyError(id, "extensions must list Chrome extension IDs");
    return nullptr;
  }
  if (!ValidExtensionList(extensions)) {
    ReplyError(id, "extensions must list Chrome extension IDs (32 lowercase letters a-p)");
    return nullptr;
  }
  Tab* page = ActionPage(controlTab, S(params, "page"));
  if (!page) ReplyError(id, "page must be an open Nuv tab of this profile or its private side");
  return page;
}

// The type is checked as well as the value, so a missing key is not mistaken for the valid id 0.
bool IsIdOfZeroOrMore(CefRefPtr<CefDictionaryValue> state, const char* key) {
  return state->GetType(key) == VTYPE_INT && state->GetInt(key) >= 0;
}

// Asks Chromium for the page's identity; `next` gets it, or the request is answered.
void WithPageIdentity(Tab& page, const std::string& id, std::function<void(PageIdentity)> next) {
  int browserId = page.browser->GetIdentifier();
  page.browser->GetHost()->GetExternalPageState(
      [browserId, id, next](CefRefPtr<CefDictionaryValue> state) {
        // The answer must name the browser that was asked. For browser 7, an answer with browserId
        // 7, extensionWindowId 3 and extensionTabId 12 gives the identity {3, 12}; browserId 8 or
        // a negative id is an error.
        if (!state || state->GetType("browserId") != VTYPE_INT ||
            state->GetInt("browserId") != browserId || !IsIdOfZeroOrMore(state, "extensionTabId") ||
            !IsIdOfZeroOrMore(state, "extensionWindowId")) {
          return ReplyError(id, "Native extension tab identity is unavailable");
        }
        next({state->GetInt("extensionWindowId"), state->GetInt("extensionTabId")});
      });
}

// The control tab and the page tab are both still there and still related.
bool TabsStillRelated(const std::string& controlKey, const std::string& pageKey,
                      Tab** control = nullptr) {
  Tab* controlTab = LiveControlTab(controlKey);
  if (!controlTab || controlTab->lifecycle.closing) return false;
  Tab* page = FindLiveTab(pageKey);
  if (!page || !ExtensionActionPageOf(controlTab->profile, page->profile)) {
    return false;
  }
  // Written only on success, so the caller may use the pointer only after a true result, and only
  // in the same turn.
  if (control) *control = controlTab;
  return true;
}

void Collect(std::shared_ptr<ActionCollection> collection, size_t index);

// Appends a row and goes on with the next extension in a later turn.
void AddRow(std::shared_ptr<ActionCollection> collection, size_t index, Json row) {
  collection->rows.push_back(std::move(row));
  // Posting instead of calling Collect keeps the stack flat: if workers answered at once, a long
  // list would otherwise nest one level deeper for each extension.
  dispatch::MainQueue::Post([collection, index] { Collect(collection, index + 1); });
}

void ReadRow(std::shared_ptr<ActionCollection> collection, size_t index,
             const ExtensionWorker& worker) {
  std::string extension = collection->extensions[index];
  Json identity = {{"windowId", collection->page.windowId}, {"tabId", collection->page.tabId}};
  // The script text must be a function expression: it is wrapped in parentheses and called with
  // the identity object, for example windowId 3 and tabId 12, as its single argument.
  std::string expression = std::string("(") + kActionWatchScriptJs + ")(" + JSON(identity) + ")";
  ExtensionEvaluate(worker, expression,
                    [collection, index, extension](const std::optional<Json>& value,
                                                   const std::optional<std::string>& error) {
                      Json row = {{"id", extension}};
                      if (error) {
                        // A failing worker spoils only its own row; the request goes on and still
                        // succeeds.
                        row["error"] = *error;
                      } else if (value && value->is_object()) {
                        row.update(*value);
                        // Set again because update copies the worker's keys over the row, and an
                        // "id" among them would attribute the state to another extension.
                        row["id"] = extension;
                      } else {
                        row["error"] = "Extension worker returned no action state";
                      }
                      AddRow(collection, index, std::move(row));
                    });
}

void Collect(std::shared_ptr<ActionCollection> collection, size_t index) {
  Tab* control = LiveControlTab(collection->controlTab);
  // Tested apart from the relation check below only to give a closed control tab its own error
  // message.
  if (!control || control->lifecycle.closing) {
    return ReplyError(collection->id, "Extension control tab closed");
  }
  if (!TabsStillRelated(collection->controlTab, collection->pageTab)) {
    return ReplyError(collection->id, "Extension action owner closed or changed profile");
  }
  // Two extensions make Collect run with index 0, 1 and 2, and the last run replies. The end test
  // follows the tab checks, so if a tab closes meanwhile the collected rows are dropped and an
  // error is sent.
  if (index == collection->extensions.size()) {
    return Reply(collection->id,
                 {{"windowId", collection->page.windowId}, {"actions", collection->rows}});
  }
  std::string extension = collection->extensions[index];
  // Both outcomes lead to AddRow, which is what moves the collection on; a path that skipped it
  // would leave the request unanswered.
  ExtensionWithWorker(
      *control, extension,
      [collection, index](const ExtensionWorker& worker) { ReadRow(collection, index, worker); },
      [collection, index, extension](const std::optional<Json>&,
                                     const std::optional<std::string>& error) {
        AddRow(collection, index,
               {{"id", extension}, {"error", error.value_or("No extension worker")}});
      });
}

void OpenPopupInWorker(const std::string& controlKey, const std::string& pageKey,
                       const std::string& extension, int windowId, const std::string& id) {
  Tab* control = nullptr;
  if (!TabsStillRelated(controlKey, pageKey, &control)) {
    return ReplyError(id, "Extension action owner closed");
  }
  ExtensionWithWorker(
      *control, extension,
      [controlKey, pageKey, windowId, id](const ExtensionWorker& worker) {
        // Getting a worker may take time, so the tabs are compared again just before the popup is
        // opened.
        if (!TabsStillRelated(controlKey, pageKey)) {
          return ReplyError(id, "Extension action owner closed");
        }
        // The filled-in script stays below 300 characters. snprintf would silently cut a longer
        // one, so the buffer must grow with the template, and a literal percent sign there must be
        // doubled.
        char script[512];
        snprintf(script, sizeof script, kOpenPopupScript, windowId);
        ExtensionEvaluate(
            worker, script,
            [id](const std::optional<Json>& value, const std::optional<std::string>& error) {
              if (error) return ReplyError(id, *error);
              Reply(id, value.value_or(Json()));
            });
      },
      [id](const std::optional<Json>&, const std::optional<std::string>& error) {
        ReplyError(id, error.value_or("No extension worker"));
      });
}

}  // namespace

// The relation runs one way. With "w-private" being the private child of "w", control "w" and page
// "w-private" match, but the reverse does not. An unknown page profile matches only its own name.
bool ExtensionActionPageOf(const std::string& controlProfile, const std::string& pageProfile) {
  if (controlProfile == pageProfile) return true;
  auto page = profiles.find(pageProfile);
  return page != profiles.end() && page->second.isPrivate && page->second.parent == controlProfile;
}

void ExtensionActionsState(Tab& controlTab, const Json& params, const std::string& id) {
  // A missing list becomes null here and is refused by the array test in CheckedPage.
  Json extensions = params.value("extensions", Json());
  Tab* page = CheckedPage(controlTab, params, extensions, id);
  if (!page) return;
  auto collection = std::make_shared<ActionCollection>();
  collection->id = id;
  collection->controlTab = controlTab.key;
  collection->pageTab = page->key;
  for (const Json& extension : extensions) collection->extensions.push_back(extension);
  WithPageIdentity(*page, id, [collection](PageIdentity identity) {
    collection->page = identity;
    Collect(collection, 0);
  });
}

void ExtensionActionsOpenPopup(Tab& controlTab, const Json& params, const std::string& id) {
  // Wrapping the single id in an array lets it pass through the shared checks. A missing
  // "extension" becomes a null entry, which fails the id test, so the string conversion below gets
  // a valid id.
  Json extensions = Json::array({params.value("extension", Json())});
  Tab* page = CheckedPage(controlTab, params, extensions, id);
  if (!page) return;
  std::string controlKey = controlTab.key;
  std::string pageKey = page->key;
  std::string extension = extensions[0];
  WithPageIdentity(*page, id, [controlKey, pageKey, extension, id](PageIdentity identity) {
    OpenPopupInWorker(controlKey, pageKey, extension, identity.windowId, id);
  });
}

}  // namespace nc
