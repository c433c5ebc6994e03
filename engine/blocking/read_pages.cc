/*
 * Answers the owner's requests about task read pages and decides which network requests such a
 * page's browser may make. Requests pass a check of the owner and session names first; those about
 * an existing page must then match its entry in the owner state field by field. A page's policy is
 * a shared object whose atomic revoked flag links the parts: Retire, a closing browser and
 * ClearReadPages set it, and ReadResourceGuard tests it on each request. The map from browser id
 * to policy has its own lock, because it is read from more than one thread.
 */
#include "engine/blocking/read_pages.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "engine/base/flags.h"
#include "engine/blocking/blocking_state.h"
#include "engine/owner/owner_state.h"
#include "engine/owner/reply.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// Sent in two cases: for a create request that passed its checks, and for an unsupported method
// that names a matching page.
constexpr const char* kUnavailable =
    "Native task read is unavailable: immutable task-local service-worker and extension "
    "isolation is not implemented";
// Bounds the set of remembered pairs. Once it is full, Revoke stops recording new pairs and sets a
// flag that refuses every session instead.
constexpr size_t kRevokedSessionLimit = 256;

// Guards the map, not the policies in it. Their revoked flag is atomic, so a caller of
// ReadPolicyForBrowser can go on testing it after the lock is released.
std::mutex readPolicyLock;
std::map<int, std::shared_ptr<ReadPagePolicy>> readPolicies;  // by browser id

// Control and format characters: C0, DEL, C1, and the invisible format characters.
bool HasControlCharacter(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned on purpose: where char is signed, every byte of a non-ASCII character would be
    // negative, pass the test below 0x20 and make plain accented text count as control characters.
    unsigned char c = text[i];
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
      return true;  // U+0080 to U+009F
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xAD)
      return true;  // soft hyphen
    // The third byte picks the character: 8B to 8F are U+200B to U+200F (zero-width characters and
    // direction marks), A8 to AE are U+2028 to U+202E (line and paragraph separators, direction
    // embeddings and overrides).
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      unsigned char d = text[i + 2];
      if ((d >= 0x8B && d <= 0x8F) || (d >= 0xA8 && d <= 0xAE)) return true;
    }
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBB &&
        static_cast<unsigned char>(text[i + 2]) == 0xBF)
      return true;  // byte order mark
  }
  return false;
}

// All identity fields must be equal, and "private" must be present as the boolean false; leaving
// it out is no match. A revoked policy matches nothing, so closing the same page twice gets an
// error the second time.
bool Matches(const ReadPage& entry, const Json& params) {
  const ReadPagePolicy& policy = *entry.policy;
  auto isPrivate = params.find("private");
  return !policy.revoked.load(std::memory_order_acquire) && S(params, "tab") == entry.tabKey &&
         S(params, "profile") == policy.profile && S(params, "owner") == policy.owner &&
         S(params, "session") == policy.session && S(params, "token") == policy.token &&
         isPrivate != params.end() && isPrivate->is_boolean() && !isPrivate->get<bool>();
}

// The policy is revoked before the tab is looked up, so the guard refuses further requests even
// when the tab is gone or has no browser.
void Retire(const ReadPage& entry) {
  entry.policy->revoked.store(true);
  Tab* tab = FindTab(entry.tabKey);
  if (!tab || !tab->browser) return;
  tab->lifecycle.closing = true;
  CefRefPtr<CefBrowser> browser = tab->browser;
  // The close is posted because Revoke calls this while iterating over readPages. The captured
  // reference keeps the browser alive until the block runs.
  dispatch::MainQueue::Post([browser] { browser->GetHost()->CloseBrowser(true); });
}

void Revoke(const Json& params, const std::string& id) {
  std::pair<std::string, std::string> pair{S(params, "owner"), S(params, "session")};
  // A pair that is already recorded passes even when the set is full, so repeating a revocation
  // does not set the flag. With 256 pairs stored, a 257th different one does.
  if (GetBlockingState().revokedSessions.count(pair) ||
      GetBlockingState().revokedSessions.size() < kRevokedSessionLimit) {
    GetBlockingState().revokedSessions.insert(pair);
  } else {
    flags.allReadSessionsRevoked = true;
  }
  // Lists the keys of the pages retired for this pair. It stays empty when there are none, and the
  // reply still reports the session as revoked.
  Json retired = Json::array();
  for (const auto& [key, entry] : GetOwnerState().readPages) {
    if (entry.policy->owner == pair.first && entry.policy->session == pair.second) {
      Retire(entry);
      retired.push_back(key);
    }
  }
  Reply(id, {{"revoked", true}, {"retired", retired}});
}

void Create(const Json& params, const std::string& id) {
  if (flags.allReadSessionsRevoked ||
      GetBlockingState().revokedSessions.count({S(params, "owner"), S(params, "session")})) {
    return ReplyError(id, "Task read session was revoked");
  }
  auto isPrivate = params.find("private");
  auto profile = profiles.find(S(params, "profile"));
  // The request must say outright that it is not private, and the profile it names must already be
  // open, ready and not private itself.
  if (isPrivate == params.end() || !isPrivate->is_boolean() || isPrivate->get<bool>() ||
      profile == profiles.end() || !profile->second.ready || profile->second.isPrivate) {
    return ReplyError(id, "Task read requires the already opened captured public profile");
  }
  if (!ReadPageURL(S(params, "url"))) {
    return ReplyError(id, "Task read requires HTTP(S) without URL credentials");
  }
  ReplyError(id, kUnavailable);
}

// Every method of the family first checks the owner and session it names.
bool BoundedIdentities(const Json& params, const std::string& id) {
  if (ReadPageIdentifier(S(params, "owner")) && ReadPageIdentifier(S(params, "session")))
    return true;
  ReplyError(id, "Task read requires bounded owner and session identities");
  return false;
}

// The read page that params names and match, or null after the error reply.
const ReadPage* MatchingEntry(const Json& params, const std::string& id) {
  // The returned pointer leads into readPages, so it is good only while that entry stays in the
  // map; callers use it at once and do not keep it.
  if (!BoundedIdentities(params, id)) return nullptr;
  auto entry = GetOwnerState().readPages.find(S(params, "tab"));
  if (entry == GetOwnerState().readPages.end() || !Matches(entry->second, params)) {
    ReplyError(id, "Unknown, retired or foreign task read page");
    return nullptr;
  }
  return &entry->second;
}

}  // namespace

// Length is counted in UTF-16 units, not bytes: an emoji outside the basic plane is 4 bytes but 2
// units, so 64 of them just fit.
bool ReadPageIdentifier(const std::string& text) {
  size_t units = Utf16Length(text);
  return units >= 1 && units <= 128 && !HasControlCharacter(text);
}

bool ReadPageURL(const std::string& url) {
  size_t units = Utf16Length(url);
  if (units < 1 || units > 16384 || HasControlCharacter(url)) return false;
  size_t colon = url.find("://");
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return false;
  size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
  if (authority.find('@') != std::string::npos) return false;  // a user or a password
  // Cuts the port off at the last colon, unless the authority ends in ']', where the colons belong
  // to an IPv6 address. "example.com:8080" gives "example.com", "[::1]" stays whole, and ":80"
  // gives an empty host, which is refused. back() is reached only after a colon was found, so an
  // empty authority is never asked for its last character.
  std::string host =
      authority.substr(0, authority.rfind(':') == std::string::npos || authority.back() == ']'
                              ? std::string::npos
                              : authority.rfind(':'));
  return !host.empty();
}

Json ReadIdentity(const ReadPage& entry) {
  return {{"tab", entry.tabKey},
          {"profile", entry.policy->profile},
          {"private", false},
          {"owner", entry.policy->owner},
          {"session", entry.policy->session},
          {"token", entry.policy->token}};
}

void ReadPageCreate(const Json& params, const std::string& id) {
  if (BoundedIdentities(params, id)) Create(params, id);
}

void ReadPageRevoke(const Json& params, const std::string& id) {
  if (BoundedIdentities(params, id)) Revoke(params, id);
}

void ReadPageClose(const Json& params, const std::string& id) {
  const ReadPage* entry = MatchingEntry(params, id);
  if (!entry) return;
  Json identity = ReadIdentity(*entry);
  Retire(*entry);
  identity["retired"] = true;
  Reply(id, identity);
}

void ReadPageOther(const Json& params, const std::string& id) {
  if (MatchingEntry(params, id)) ReplyError(id, kUnavailable);
}

std::shared_ptr<ReadPagePolicy> ReadPolicyForBrowser(CefRefPtr<CefBrowser> browser) {
  if (!browser) return nullptr;
  std::lock_guard<std::mutex> lock(readPolicyLock);
  auto it = readPolicies.find(browser->GetIdentifier());
  return it == readPolicies.end() ? nullptr : it->second;
}

void ReadPageBrowserClosed(int browserId) {
  // Held here so that the policy outlives its table entry and the events below are sent without
  // the lock.
  std::shared_ptr<ReadPagePolicy> policy;
  {
    std::lock_guard<std::mutex> lock(readPolicyLock);
    auto it = readPolicies.find(browserId);
    if (it == readPolicies.end()) return;
    policy = it->second;
    readPolicies.erase(it);
  }
  policy->revoked.store(true, std::memory_order_release);
  for (const auto& [key, entry] : GetOwnerState().readPages) {
    // Compares the policy objects, not their fields: each page sharing this very policy gets its
    // own event.
    if (entry.policy != policy) continue;
    Json identity = ReadIdentity(entry);
    identity["reason"] = "native-browser-closed";
    SendEvent("read.page.closed", "", identity);
  }
}

bool ReadResourceGuard::Allowed(CefRefPtr<CefRequest> request) const {
  // A guard made without a policy refuses everything. The flag is read anew for each request, so a
  // revocation takes effect on a browser that is already loading.
  if (!policy_ || policy_->revoked.load(std::memory_order_acquire)) return false;
  if (request->GetMethod().ToString() != "GET") return false;
  if (request->GetPostData()) return false;
  return ReadPageURL(request->GetURL().ToString());
}

cef_return_value_t ReadResourceGuard::OnBeforeResourceLoad(CefRefPtr<CefBrowser>,
                                                           CefRefPtr<CefFrame>,
                                                           CefRefPtr<CefRequest> request,
                                                           CefRefPtr<CefCallback>) {
  // The decision is made at once, so the callback is never needed.
  return Allowed(request) ? RV_CONTINUE : RV_CANCEL;
}

void ClearReadPages() {
  std::lock_guard<std::mutex> lock(readPolicyLock);
  // Revoked before the map is cleared, because a guard holds its own reference and would otherwise
  // go on allowing requests.
  for (auto& [browserId, policy] : readPolicies) policy->revoked.store(true);
  readPolicies.clear();
  for (auto& [key, entry] : GetOwnerState().readPages) {
    if (entry.policy) entry.policy->revoked.store(true);
  }
}

}  // namespace nc
