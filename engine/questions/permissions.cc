/*
 * Translates a browser permission prompt into an owner question and the owner's answer back into
 * accept or deny. The prompt arrives as a bit mask, which is mapped to grant names for the owner
 * and to content setting types for the browser. Unless the owner asks to keep the decision,
 * ForgetGrant resets the settings shortly after the answer. answeringTab is shared between the
 * answer and the prompt handler, so that a prompt raised while an answer is being delivered is
 * closed instead of asked. PermissionSet and PermissionState bypass prompts and write or read the
 * content settings directly.
 */
#include "engine/questions/permissions.h"

#include <cstdio>
#include <set>

#include "engine/owner/reply.h"
#include "engine/questions/question_table.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/log.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_task.h"

namespace nc {

// Maps grant names to the content setting type numbers passed to the request context. The length
// is fixed: a new row needs a larger number, and a number larger than the rows would leave null
// names for GrantType to compare with.
const GrantKind kGrantKinds[20] = {
    {"location", 4},
    {"microphone", 8},
    {"camera", 9},
    {"notifications", 5},
    {"pan-tilt-zoom", 58},
    {"clipboard", 51},
    {"storage", 57},
    {"top-storage", 81},
    {"fonts", 61},
    {"windows", 59},
    {"idle", 38},
    {"midi", 13},
    {"pointer", 106},
    {"keyboard", 105},
    {"local-network", 127},
    {"loopback-network", 128},
    {"surface", 97},
    {"sensors", 32},
    {"automatic-downloads", 12},
    {"popups", 3},
};

namespace {

// Permission-request bits that ask under a grant name, in walking order.
struct GrantBit {
  uint32_t bit;
  const char* name;
};
// Location, notifications and the capture bits are absent because they are asked as kinds of their
// own. "protocol", "files" and "quota" have no row in kGrantKinds, so they can be asked about but
// give no type to reset.
constexpr GrantBit kGrantBits[] = {
    {0x10, "clipboard"},
    {0x100000, "storage"},
    {0x20, "top-storage"},
    {0x80, "fonts"},
    {0x800000, "windows"},
    {0x800, "idle"},
    {0x2000, "midi"},
    {0x20000, "pointer"},
    {0x10000, "keyboard"},
    {0x4000000, "local-network"},
    {0x8000000, "loopback-network"},
    {0x8, "surface"},
    {0x80000, "protocol"},
    {0x1000000, "files"},
    {0x40, "quota"},
};

constexpr uint32_t kLocationBit = 0x100;
constexpr uint32_t kNotificationsBit = 0x8000;
constexpr uint32_t kCameraBit = 0x4;
constexpr uint32_t kMicrophoneBit = 0x1000;
constexpr uint32_t kCaptureBits = 0x1006;  // camera, microphone, camera pan-tilt-zoom
// In seconds; ForgetGrant turns it into a delay of 400 ms.
constexpr double kGrantLifetime = 0.4;

// The tab whose permission answer is being passed to the browser at this moment.
std::string answeringTab;

// The reset after the denial keeps the refusal from staying behind as a setting, so the same
// origin can be asked about again.
void RefusePrompt(const std::string& tabKey, const std::string& origin, uint32_t mask,
                  CefRefPtr<CefPermissionPromptCallback> callback) {
  callback->Continue(CEF_PERMISSION_RESULT_DENY);
  ForgetGrant(tabKey, origin, PromptTypes(mask));
}

// Refuses a mask that maps to no grant name; logged once per distinct mask.
void RefuseUnmapped(const std::string& tabKey, const std::string& origin, uint32_t mask,
                    CefRefPtr<CefPermissionPromptCallback> callback) {
  static std::set<uint32_t> reported;
  // insert reports true only for a mask not seen before, which limits the warning; the refusal
  // below happens each time.
  if (reported.insert(mask).second)
    base::Log(base::Level::kWarning, "NuvCore permission: unmapped mask 0x%08x denied", mask);
  RefusePrompt(tabKey, origin, mask, callback);
}

CefRefPtr<CefRequestContext> ContextOfTab(const std::string& tabKey) {
  Tab* tab = FindLiveTab(tabKey);
  if (!tab || !tab->browser) return nullptr;
  return tab->browser->GetHost()->GetRequestContext();
}

}  // namespace

std::optional<int> GrantType(const std::string& name) {
  for (const GrantKind& kind : kGrantKinds) {
    if (name == kind.name) return kind.type;
  }
  return std::nullopt;
}

// Lists the setting types a mask touches, for resetting them later: 0x1004 gives 9 and 8, 0x10
// gives 51. Names without a type are passed over.
std::vector<int> PromptTypes(uint32_t mask) {
  std::vector<int> types;
  if (mask & kLocationBit) types.push_back(4);
  if (mask & kNotificationsBit) types.push_back(5);
  if (mask & kCameraBit) types.push_back(9);
  if (mask & kMicrophoneBit) types.push_back(8);
  if (mask & 0x2) types.push_back(58);
  for (const GrantBit& row : kGrantBits) {
    if (!(mask & row.bit)) continue;
    if (std::optional<int> type = GrantType(row.name)) types.push_back(*type);
  }
  return types;
}

std::string GrantTopLevel(const std::string& tabKey) {
  Tab* tab = FindTab(tabKey);
  if (!tab || !tab->browser) return "";
  CefRefPtr<CefFrame> frame = tab->browser->GetMainFrame();
  return frame ? frame->GetURL().ToString() : "";
}

// Page URL and context are taken now and copied into the task, because the tab may have navigated
// or closed by the time it runs. Nothing is posted when the tab has no context or the mask gave no
// types.
void ForgetGrant(const std::string& tabKey, const std::string& origin, std::vector<int> types) {
  std::string top = GrantTopLevel(tabKey);
  CefRefPtr<CefRequestContext> context = ContextOfTab(tabKey);
  if (!context || types.empty()) return;
  CefPostDelayedTask(
      TID_UI,
      [context, origin, top, types] {
        for (int type : types) {
          // Each type is reset for the origin paired with itself and, when the page URL is known,
          // for the origin under that page, as the decision may be stored under either.
          context->SetContentSetting(origin, origin, type, CEF_CONTENT_SETTING_VALUE_DEFAULT);
          if (!top.empty())
            context->SetContentSetting(origin, top, type, CEF_CONTENT_SETTING_VALUE_DEFAULT);
        }
      },
      static_cast<int64_t>(kGrantLifetime * 1000));
}

bool PermissionPrompts::OnShowPermissionPrompt(CefRefPtr<CefBrowser> browser, uint64_t promptId,
                                               const CefString& requestingOrigin, uint32_t mask,
                                               CefRefPtr<CefPermissionPromptCallback> callback) {
  Tab* tab = Find(browser);
  std::string origin = requestingOrigin.ToString();
  if (!callback) return true;
  // answeringTab is set only while an answer is inside Continue, so a prompt of the same tab
  // arriving now follows from that answer. It is dismissed, not denied, and the owner is not asked
  // twice; prompts of other tabs go on as usual.
  if (tab && !answeringTab.empty() && answeringTab == tab->key) {
    base::Log(base::Level::kInfo,
              "NuvCore permission: system step %llu of an answered element request closed",
              static_cast<unsigned long long>(promptId));
    callback->Continue(CEF_PERMISSION_RESULT_DISMISS);
    return true;
  }
  if (!tab || tab->lifecycle.closing) {
    callback->Continue(CEF_PERMISSION_RESULT_DENY);
    return true;
  }
  if (IsReadTab(tab)) {
    RefusePrompt(tab->key, origin, mask, callback);
    return true;
  }
  std::string kind = "permission";
  Json names = Json::array();
  // Location and notifications must stand alone. Combined with another bit they reach the table
  // walk below, which has no row for them and refuses the whole mask.
  if (mask == kLocationBit) {
    kind = "location";
  } else if (mask == kNotificationsBit) {
    kind = "notifications";
  } else if (mask != 0 && (mask & ~kCaptureBits) == 0) {
    // Any nonempty mix of the three capture bits: 0x1004 sets both camera and microphone in the
    // question, while 0x2 alone sets neither.
    kind = "capture";
  } else {
    // Bits are struck off as they are named, and any remainder refuses the whole prompt, so the
    // owner never approves something the question did not name. 0x90 gives "clipboard" and "fonts"
    // with nothing left; 0x110 names "clipboard" but leaves 0x100 and is refused. A zero mask
    // yields no names and is refused too.
    uint32_t left = mask;
    for (const GrantBit& row : kGrantBits) {
      if (!(mask & row.bit)) continue;
      names.push_back(row.name);
      left &= ~row.bit;
    }
    if (names.empty() || left != 0) {
      RefuseUnmapped(tab->key, origin, mask, callback);
      return true;
    }
  }
  Json params = {{"origin", origin},
                 {"top", GrantTopLevel(tab->key)},
                 {"permissions", names},
                 {"camera", (mask & kCameraBit) != 0},
                 {"microphone", (mask & kMicrophoneBit) != 0}};
  std::string tabKey = tab->key;
  // Captures the tab's key, not its pointer, since the tab may be gone when the answer comes. The
  // previous answeringTab is restored afterwards so that nested answers unwind correctly. A reply
  // without "allow" counts as a denial.
  auto answer = [callback, tabKey, origin, mask](const Json& reply) {
    std::string saved = answeringTab;
    answeringTab = tabKey;
    bool allow = reply.value("allow", false) == true;
    callback->Continue(allow ? CEF_PERMISSION_RESULT_ACCEPT : CEF_PERMISSION_RESULT_DENY);
    answeringTab = saved;
    // Applies to denials as well as grants: without "keep" set to true, neither outlasts the
    // delay.
    if (!(reply.contains("keep") && reply["keep"] == true))
      ForgetGrant(tabKey, origin, PromptTypes(mask));
  };
  // The prompt id goes along so that OnDismissPermissionPrompt can withdraw this very question.
  AskQuestion(tab, kind, params, answer, promptId, /*replyOnUiTask=*/true);
  return true;
}

void PermissionPrompts::OnDismissPermissionPrompt(CefRefPtr<CefBrowser> browser, uint64_t promptId,
                                                  cef_permission_request_result_t) {
  if (Tab* tab = Find(browser)) WithdrawPrompt(tab->key, promptId);
}

void PermissionSet(const Json& params, const std::string& id) {
  // A missing or non-string profile is looked up under the empty name.
  auto profile = profiles.find(params.value("profile", Json()).is_string()
                                   ? params["profile"].get<std::string>()
                                   : std::string());
  if (profile == profiles.end()) {
    ReplyError(id, "Unknown profile");
    return;
  }
  int written = 0;
  const Json entries = params.contains("entries") && params["entries"].is_array()
                           ? params["entries"]
                           : Json::array();
  // A private profile, or one without a context, is no error: nothing is stored and the reply says
  // 0 written.
  if (!profile->second.isPrivate && profile->second.context) {
    for (const Json& entry : entries) {
      if (!entry.is_object()) continue;
      auto text = [&entry](const char* key) {
        return entry.contains(key) && entry[key].is_string() ? entry[key].get<std::string>() : "";
      };
      std::optional<int> type = GrantType(text("kind"));
      std::string origin = text("origin");
      // Unusable entries are skipped without failing the rest, so of three entries with one
      // unknown kind the reply counts 2.
      if (!type || origin.empty()) continue;
      std::string value = text("value");
      // Any value other than "allow" or "block", including a missing one, resets the setting to
      // its default.
      cef_content_setting_values_t setting = value == "allow"   ? CEF_CONTENT_SETTING_VALUE_ALLOW
                                             : value == "block" ? CEF_CONTENT_SETTING_VALUE_BLOCK
                                                                : CEF_CONTENT_SETTING_VALUE_DEFAULT;
      std::string top = text("top");
      // Without a "top" the setting is stored for the origin as its own top level, the first of
      // the two pairs ForgetGrant resets.
      profile->second.context->SetContentSetting(origin, top.empty() ? origin : top, *type,
                                                 setting);
      ++written;
    }
  }
  Reply(id, {{"written", written}});
}

void PermissionState(Tab& tab, const Json& params, const std::string& id) {
  std::string origin = params.contains("origin") && params["origin"].is_string()
                           ? params["origin"].get<std::string>()
                           : "";
  CefRefPtr<CefRequestContext> context = ContextOfTab(tab.key);
  if (!context || origin.empty()) {
    ReplyError(id, "No page or origin");
    return;
  }
  std::string top = GrantTopLevel(tab.key);
  Json values = Json::object();
  for (const GrantKind& kind : kGrantKinds) {
    // Reads both pairs that ForgetGrant resets, so the caller can tell a setting of the origin
    // itself from one under the current page.
    values[kind.name] = {{"origin", context->GetContentSetting(origin, origin, kind.type)},
                         {"top", context->GetContentSetting(origin, top, kind.type)}};
  }
  Reply(id, {{"values", values}});
}

}  // namespace nc
