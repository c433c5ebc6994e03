#include "engine/extensions/asks.h"

#include <filesystem>

#include "engine/base/flags.h"
#include "engine/extensions/extensions_state.h"
#include "engine/media/capture.h"
#include "engine/owner/reply.h"
#include "engine/tabs/native_values.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"

namespace nc {

namespace {

// A folder as written, made absolute and free of "." and ".." and of links where they
// exist.
std::string ResolvedFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (error) resolved = std::filesystem::path(path).lexically_normal();
  std::string text = resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Parks the ask in `table` and announces it, or returns false when it must be refused.
// `tab` gives the ask its profile; `named` says whether the event names the tab.
template <typename Table, typename Callback>
bool Park(Table& table, const char* event, const Tab* tab, Json ask, Callback callback,
          bool named = true) {
  std::string request = S(ask, "request");
  std::string extension = S(ask, "extensionId");
  std::optional<std::string> profile = ConsentProfile(tab, ask);
  if (!flags.clientReady || request.empty() || extension.empty() || !profile ||
      table.count(request))
    return false;
  table[request] = {callback, *profile, extension};
  ask["profile"] = *profile;
  ask.erase("profilePath");
  if (tab && named && !tab->internal) ask["tab"] = tab->key;
  Event(event, nullptr, ask);
  return true;
}

// The open ask that the owner's answer names, taken out of `table`; nothing when the
// request, its extension or its profile do not match.
template <typename Table>
std::optional<typename Table::mapped_type> Take(Table& table, const Json& params) {
  auto found = table.find(S(params, "request"));
  if (found == table.end() || found->second.extension != S(params, "extension") ||
      found->second.profile != S(params, "profile"))
    return std::nullopt;
  auto ask = std::move(found->second);
  table.erase(found);
  return ask;
}

template <typename Table>
void Withdraw(Table& table, const char* event, const std::string& request) {
  if (table.erase(request)) Event(event, nullptr, {{"request", request}});
}

}  // namespace

std::optional<std::string> ConsentProfile(const Tab* tab, const Json& ask) {
  if (tab) return tab->profile;
  if (B(ask, "offTheRecord")) return std::nullopt;
  std::string path = S(ask, "profilePath");
  if (path.empty()) return std::nullopt;
  std::string wanted = ResolvedFolder(path);
  for (const auto& [id, profile] : profiles) {  // in id order
    if (profile.isPrivate) continue;
    if (ResolvedFolder((std::filesystem::path(dataRoot) / ("space-" + id)).string()) == wanted)
      return id;
  }
  return std::nullopt;
}

void OnExtensionConsent(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> details,
                        CefRefPtr<CefExtensionConsentCallback> callback) {
  if (!callback) return;
  const Tab* tab = Find(browser);
  if (!Park(GetExtensionsState().consentAsks, "extension.consent", tab, NativeDictionary(details),
            callback))
    callback->Respond(false);
}

void OnExtensionConsentWithdrawn(const std::string& request) {
  Withdraw(GetExtensionsState().consentAsks, "extension.consent.withdrawn", request);
}

void OnExtensionDesktopMedia(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> details,
                             CefRefPtr<CefExtensionDesktopMediaCallback> callback) {
  if (!callback) return;
  // Any tab gives the ask its profile; only a tab the owner has and shows as a page is
  // named in the event.
  const Tab* tab = Find(browser);
  bool named = tab && !tab->lifecycle.closing && !tab->internal && tab->creation.clientCreated &&
               !IsReadTab(tab);
  if (!Park(GetExtensionsState().desktopMediaAsks, "extension.desktopMedia", tab,
            NativeDictionary(details), callback, named))
    callback->Choose("", false);
}

void OnExtensionDesktopMediaWithdrawn(const std::string& request) {
  Withdraw(GetExtensionsState().desktopMediaAsks, "extension.desktopMedia.withdrawn", request);
}

void ConsentReply(const Json& params, const std::string& id) {
  std::optional<Consent> ask = Take(GetExtensionsState().consentAsks, params);
  if (!ask) return ReplyError(id, "Unknown, stale or mismatched consent request");
  bool accept = B(params, "accept");
  ask->callback->Respond(accept);
  Reply(id, {{"accepted", accept}});
}

void DesktopMediaReply(const Json& params, const std::string& id) {
  std::optional<DesktopMediaAsk> ask = Take(GetExtensionsState().desktopMediaAsks, params);
  if (!ask) return ReplyError(id, "Unknown, stale or mismatched desktop media request");
  std::string source = S(params, "source").empty() ? "" : NativeDisplaySource(params);
  ask->callback->Choose(source, B(params, "audio"));
  Reply(id, {{"chosen", !source.empty()}});
}

void ClearExtensionAsks() {
  GetExtensionsState().consentAsks.clear();
  GetExtensionsState().desktopMediaAsks.clear();
}

}  // namespace nc
