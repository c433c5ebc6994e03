/*
 * Runs keychain calls with user interaction switched off, and builds saved secrets on top that
 * still work when an existing item can't be reached that way. A quiet call enters a scope shared
 * by the whole process, sends a changed copy of the query and logs unexpected statuses. Saved
 * items add a route in the settings: save may write under another account name and record it
 * there, and copySaved and removeSaved then follow it. Code that needs both locks enters the quiet
 * scope first and takes the saved items' lock second; the reverse order could deadlock.
 */
#include "store/keychain.h"

#include <cstdio>

#include "platform/base/log.h"
#include "store/store.h"
#include "store/uuid.h"

namespace NuvStore {
namespace {

using Sec::errSecAuthFailed;
using Sec::errSecDuplicateItem;
using Sec::errSecInteractionNotAllowed;
using Sec::errSecItemNotFound;
using Sec::errSecNoAccessForItem;
using Sec::errSecParam;
using Sec::errSecSuccess;

// Held while the sink runs as well as while it is replaced, so a sink must not log through here or
// call setLog: the mutex is not recursive.
std::mutex logMutex;
std::function<void(const std::string&)>& logSink() {
  // Allocated once and never freed, so logging still works while other statics are being
  // destroyed.
  static auto* sink = new std::function<void(const std::string&)>(
      [](const std::string& line) { base::Log(base::Level::kWarning, "%s", line.c_str()); });
  return *sink;
}

void log(const std::string& line) {
  std::lock_guard guard(logMutex);
  logSink()(line);
}

Keychain::Status logged(const char* operation, Keychain::Status status) {
  // Not found and duplicate are ordinary answers that save handles itself, so they stay out of the
  // log.
  if (status != errSecSuccess && status != errSecItemNotFound && status != errSecDuplicateItem) {
    log("Nuv: keychain " + std::string(operation) + " failed (" + std::to_string(status) + ")");
  }
  return status;
}

// Standard base64 with padding. Its alphabet has no dot, which indexKey relies on to keep its
// parts apart.
std::string base64(std::string_view bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[(n >> shift) & 63]);
  }
  // One or two bytes are left. "M" gives "TQ==" and "Ma" gives "TWE=".
  if (size_t rest = bytes.size() - i) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    if (rest == 2) n |= uint8_t(bytes[i + 1]) << 8;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? alphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

bool isTrue(const Keychain::Query& query, std::string_view key) {
  auto found = query.find(key);
  return found != query.end() && found->second == Value(true);
}

// The pointer leads into the query, so it is good only while that query lives unchanged. A missing
// key and a value that is no string both give null.
const std::string* stringAt(const Keychain::Query& query, std::string_view key) {
  auto found = query.find(key);
  return found == query.end() ? nullptr : found->second.string();
}

// The query as a quiet call sends it: no authentication UI setting, and a context
// that forbids interaction.
Keychain::Query quiet(const Keychain::Query& query) {
  Keychain::Query copy = query;
  if (auto found = copy.find(Sec::kSecUseAuthenticationUI); found != copy.end()) copy.erase(found);
  copy.insert_or_assign(std::string(Sec::kSecUseAuthenticationContext),
                        Value(Sec::quietAuthenticationContext()));
  return copy;
}

// Runs a keychain call in a quiet scope; -25308 without calling when interaction
// could not be switched off.
template <class Call>
Keychain::Status quietCall(const char* operation, Call&& call) {
  // The flag is read inside the scope because entering the scope is what sets it.
  Keychain::Status status = Keychain::quietly([&] {
    return Keychain::Interaction::shared().disabled ? call() : errSecInteractionNotAllowed;
  });
  return logged(operation, status);
}

Keychain::Query withAccount(Keychain::Query query, const std::string& account) {
  query.insert_or_assign(std::string(Sec::kSecAttrAccount), Value(account));
  return query;
}

// "me" becomes "me.nuv." and a random UUID, so a new item doesn't collide with one that is already
// there.
std::string freshAccount(const std::string& account) { return account + ".nuv." + randomUUID(); }

// Statuses of an item that may well exist but can't be used quietly. save answers them by writing
// another item.
bool needsFreshItem(Keychain::Status status) {
  return status == errSecInteractionNotAllowed || status == errSecAuthFailed ||
         status == errSecNoAccessForItem;
}

}  // namespace

// --- Quiet scopes ----------------------------------------------------------------

Keychain::Interaction& Keychain::Interaction::shared() {
  static Interaction* const interaction = [] {
    auto* made = new Interaction;
    made->reset();
    return made;
  }();
  return *interaction;
}

void Keychain::Interaction::reset() {
  std::lock_guard guard(lock);
  read = [](bool* allowed) { return Sec::SecKeychainGetUserInteractionAllowed(allowed); };
  set = [](bool allowed) { return Sec::SecKeychainSetUserInteractionAllowed(allowed); };
}

Keychain::QuietScope::QuietScope() {
  Interaction& interaction = Interaction::shared();
  // The lock is kept until the destructor runs, so quiet scopes on different threads take turns,
  // while one thread may nest them.
  interaction.lock.lock();
  // Only the outermost scope touches the process-wide setting. With two nested scopes the depth
  // goes 0, 1, 2, 1, 0, and the setting changes only at the two ends. If reading the old value
  // fails, nothing is switched and disabled stays false, which makes quiet calls refuse to run.
  if (interaction.depth == 0) {
    bool allowed = true;
    Status status = interaction.read(&allowed);
    interaction.previous = allowed;
    interaction.disabled = false;
    if (status == errSecSuccess) interaction.disabled = interaction.set(false) == errSecSuccess;
  }
  ++interaction.depth;
}

Keychain::QuietScope::~QuietScope() {
  Interaction& interaction = Interaction::shared();
  if (--interaction.depth == 0 && interaction.disabled) {
    // Puts back what was found, not simply true, so interaction that was already off stays off.
    Status status = interaction.set(interaction.previous);
    if (status != errSecSuccess)
      log("Nuv: keychain interaction restore failed (" + std::to_string(status) + ")");
    interaction.disabled = false;
  }
  // Unlocked last, so the next thread reads the restored setting as its previous value.
  interaction.lock.unlock();
}

void Keychain::setLog(std::function<void(const std::string& line)> sink) {
  std::lock_guard guard(logMutex);
  logSink() = std::move(sink);
}

// --- Quiet calls -----------------------------------------------------------------

Keychain::Status Keychain::copyMatching(const Query& query, Result* result) {
  return quietCall("read", [&] { return Sec::SecItemCopyMatching(quiet(query), result); });
}

Keychain::Status Keychain::add(const Query& attributes, Result* result) {
  return quietCall("add", [&] { return Sec::SecItemAdd(quiet(attributes), result); });
}

Keychain::Status Keychain::update(const Query& query, const Query& attributes) {
  // Only the query is made quiet; the attributes are the values to write and go through as they
  // are.
  return quietCall("update", [&] { return Sec::SecItemUpdate(quiet(query), attributes); });
}

Keychain::Status Keychain::remove(const Query& query) {
  return quietCall("delete", [&] { return Sec::SecItemDelete(quiet(query)); });
}

Keychain::Status Keychain::copyMatchingAsking(const Query& query, Result* result) {
  // Waits until other threads have left their quiet scopes, so none of them has interaction
  // switched off during this call. A quiet scope on the same thread would not hold it back, and
  // interaction would still be off.
  std::lock_guard guard(Interaction::shared().lock);
  return logged("read", Sec::SecItemCopyMatching(query, result));
}

// --- Saved items -----------------------------------------------------------------

Keychain::SavedItems& Keychain::SavedItems::shared() {
  static SavedItems* const items = [] {
    auto* made = new SavedItems;
    made->reset();
    return made;
  }();
  return *items;
}

void Keychain::SavedItems::reset() {
  std::lock_guard guard(lock);
  copy = [](const Query& query, Result* result) { return Keychain::copyMatching(query, result); };
  update = [](const Query& query, const Query& attributes) {
    return Keychain::update(query, attributes);
  };
  add = [](const Query& attributes) { return Keychain::add(attributes, nullptr); };
  remove = [](const Query& query) { return Keychain::remove(query); };
  // The settings hold only the account name under which a secret is stored; the secret itself
  // stays in the keychain.
  route = [](const std::string& indexKey) { return Store::settings().string(indexKey); };
  keepRoute = [](const std::string& indexKey, const std::string& account) {
    Store::settings().set(indexKey, account);
  };
}

// Only generic passwords with a service and an account that are not synchronizable get a key; the
// saved-item calls answer errSecParam for the rest. Service "a" and account "b" without a group in
// the login keychain give "keychain.accounts.v1.YQ==.Yg==..bG9naW4=".
std::optional<std::string> Keychain::indexKey(const Query& query) {
  const std::string* itemClass = stringAt(query, Sec::kSecClass);
  const std::string* service = stringAt(query, Sec::kSecAttrService);
  const std::string* account = stringAt(query, Sec::kSecAttrAccount);
  if (!itemClass || *itemClass != Sec::kSecClassGenericPassword || !service || !account ||
      isTrue(query, Sec::kSecAttrSynchronizable)) {
    return std::nullopt;
  }
  const std::string* group = stringAt(query, Sec::kSecAttrAccessGroup);
  std::string kind = isTrue(query, Sec::kSecUseDataProtectionKeychain) ? "protected" : "login";
  return "keychain.accounts.v1." + base64(*service) + "." + base64(*account) + "." +
         base64(group ? *group : "") + "." + base64(kind);
}

Keychain::Status Keychain::copySaved(const Query& query, Result* result) {
  return quietly([&]() -> Status {
    SavedItems& items = SavedItems::shared();
    std::lock_guard guard(items.lock);
    // Cleared first, so a caller never finds an older result after a failure.
    if (result) result->reset();
    auto key = indexKey(query);
    if (!key) return errSecParam;
    // The route has three states. None means the caller's own account, a name means that account,
    // and an empty string means the item was removed, which is answered without asking the
    // keychain.
    auto route = items.route(*key);
    if (route && route->empty()) return errSecItemNotFound;
    return items.copy(route ? withAccount(query, *route) : query, result);
  });
}

Keychain::Status Keychain::save(const Query& query, const Bytes& data, const Query& attributes) {
  return quietly([&]() -> Status {
    SavedItems& items = SavedItems::shared();
    std::lock_guard guard(items.lock);
    auto key = indexKey(query);
    const std::string* callerAccount = stringAt(query, Sec::kSecAttrAccount);
    if (!key || !callerAccount) return errSecParam;
    const std::string caller = *callerAccount;

    Query current = query;
    // After a removal the route is empty and a fresh account is used, so the secret doesn't land
    // on whatever may remain under the caller's name.
    if (auto route = items.route(*key))
      current = withAccount(query, route->empty() ? freshAccount(caller) : *route);

    // A successful update doesn't prove that the item can be read quietly, so the data is read
    // back. A failed read counts as a failed update.
    auto updateAndVerify = [&] {
      Status status = items.update(current, {{std::string(Sec::kSecValueData), Value(data)}});
      if (status != errSecSuccess) return status;
      Query verify = current;
      verify.insert_or_assign(std::string(Sec::kSecReturnData), Value(true));
      verify.insert_or_assign(std::string(Sec::kSecMatchLimit),
                              Value(std::string(Sec::kSecMatchLimitOne)));
      Result ignored;
      return items.copy(verify, &ignored);
    };
    auto addItem = [&] {
      Query added = attributes;
      // The entries of the current query win over attributes of the same name, so the item is
      // stored under exactly the account that later reads ask for.
      for (const auto& [name, value] : current) added.insert_or_assign(name, value);
      added.insert_or_assign(std::string(Sec::kSecValueData), Value(data));
      return items.add(added);
    };

    Status status = updateAndVerify();
    if (status != errSecSuccess) {
      // A missing item and an unreachable one both lead to an add; any other failure is final.
      if (status != errSecItemNotFound && !needsFreshItem(status)) return status;
      status = addItem();
      // A duplicate means the item is there after all, so the update gets a second try.
      if (status == errSecDuplicateItem) status = updateAndVerify();
      // An item that needs interaction goes this way: the update gives -25308, the add reports a
      // duplicate, the second update gives -25308 again, and the secret is then added under a
      // fresh account.
      if (needsFreshItem(status)) {
        // The item exists but cannot be reached quietly: write a fresh one beside it.
        current = withAccount(query, freshAccount(caller));
        status = addItem();
      }
      if (status != errSecSuccess) return status;
    }
    const std::string* account = stringAt(current, Sec::kSecAttrAccount);
    // The route is written only after the secret is in place, so a failed save leaves the old
    // route and its item in use.
    if (*account != caller) items.keepRoute(*key, *account);
    return errSecSuccess;
  });
}

Keychain::Status Keychain::removeSaved(const Query& query) {
  return quietly([&]() -> Status {
    SavedItems& items = SavedItems::shared();
    std::lock_guard guard(items.lock);
    auto key = indexKey(query);
    if (!key) return errSecParam;
    auto route = items.route(*key);
    if (route && route->empty()) return errSecItemNotFound;
    // Success retires the route with an empty string instead of deleting the entry. Without an
    // entry, later reads would fall back to the caller's own account and could find an old item
    // there.
    Status status = items.remove(route ? withAccount(query, *route) : query);
    // Only a delete that happened (or found nothing) retires the route: after a failed
    // delete the secret stays where later reads find it.
    if (status == errSecSuccess || status == errSecItemNotFound) items.keepRoute(*key, "");
    return status;
  });
}

}  // namespace NuvStore
