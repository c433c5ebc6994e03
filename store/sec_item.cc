// Keychain items on the Secret Service through libsecret.
//
// Every item carries the attributes of its identity, all as strings: class, kind
// ("login" or "protected"), synchronizable ("0" or "1"), service, account, access
// group and server ("" when absent). A query matches on the attributes it names, and
// always on class, kind and synchronizable, as the keychain does.
#include "store/sec_item.h"

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace NuvStore::Sec {
namespace {

// libsecret stores the schema name with each item and matches on it, so items under another schema
// are not found. Changing the name or an attribute name would hide items already stored. The null
// name ends the list.
const SecretSchema kSchema = {"app.nuv.Keychain.Item",
                              SECRET_SCHEMA_NONE,
                              {
                                  {"class", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"synchronizable", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"accessGroup", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// Query keys that name identity attributes, and the item attribute each maps to.
const std::pair<std::string_view, const char*> kStringAttributes[] = {
    {kSecAttrService, "service"},
    {kSecAttrAccount, "account"},
    {kSecAttrAccessGroup, "accessGroup"},
    {kSecAttrServer, "server"},
};

// Shared by the whole process and atomic, so calls on several threads can read it while another
// changes it.
std::atomic<bool> interactionAllowed{true};

// unique_ptr does not call its deleter on null, so the null error of a successful call can be
// wrapped as well.
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
// Drops one reference; the tables wrapped here are either created in this file or returned by
// libsecret for the caller to release.
struct HashFree {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
// Serves the service, collection and item types alike, since they are all GObjects.
struct ObjectFree {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// Releases one reference to the secret; pointers got from secret_value_get must not be used
// afterwards.
struct ValueFree {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Error = std::unique_ptr<GError, GErrorFree>;
using Attributes = std::unique_ptr<GHashTable, HashFree>;
using Item = std::unique_ptr<SecretItem, ObjectFree>;
using Secret = std::unique_ptr<SecretValue, ValueFree>;

Attributes newAttributes() {
  // The table frees its keys and values with g_free, so whatever goes in must be allocated by
  // GLib; put sees to that.
  return Attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
}

void put(GHashTable* attributes, const char* name, const std::string& value) {
  // Replacing an existing name frees the old key and value. The value ends at its first NUL, as it
  // passes through a C string.
  g_hash_table_replace(attributes, g_strdup(name), g_strdup(value.c_str()));
}

bool isTrue(const Query& query, std::string_view key) {
  auto found = query.find(key);
  // A missing key and a value that is not a bool both count as false, without an error.
  return found != query.end() && found->second.is<bool>() && *found->second.get<bool>();
}

const Value* lookup(const Query& query, std::string_view key) {
  auto found = query.find(key);
  // Points into the query, so the result is valid only while the query exists unchanged.
  return found == query.end() ? nullptr : &found->second;
}

// Whether this call may ask the user: the process switch is on and no
// authentication context forbids it.
bool mayInteract(const Query& query) {
  if (!interactionAllowed.load()) return false;
  if (const Value* context = lookup(query, kSecUseAuthenticationContext)) {
    // A context that is not a dictionary, or lacks the key, forbids nothing.
    if (auto* dictionary = context->get<Value::Dictionary>()) {
      auto found = dictionary->find("interactionNotAllowed");
      if (found != dictionary->end() && found->second == Value(true)) return false;
    }
  }
  return true;
}

// The attributes to search for (complete = false) or to store (complete = true:
// every identity attribute, "" when the query lacks it). errSecParam for a missing or
// unknown class or a non-string identity attribute.
OSStatus identity(const Query& query, bool complete, Attributes& attributes) {
  const Value* itemClass = lookup(query, kSecClass);
  if (!itemClass || !itemClass->string() ||
      (*itemClass->string() != kSecClassGenericPassword &&
       *itemClass->string() != kSecClassInternetPassword)) {
    return errSecParam;
  }
  attributes = newAttributes();
  put(attributes.get(), "class", *itemClass->string());
  // A flag that is absent or not a bool selects "login"; login and protected items therefore do
  // not find each other.
  put(attributes.get(), "kind",
      isTrue(query, kSecUseDataProtectionKeychain) ? "protected" : "login");
  put(attributes.get(), "synchronizable", isTrue(query, kSecAttrSynchronizable) ? "1" : "0");
  // A search leaves out what the query does not name, so class plus service "s" finds that service
  // under each account. A stored item has "" there instead, so a query naming account "" finds
  // just the items saved without one.
  for (const auto& [key, name] : kStringAttributes) {
    const Value* value = lookup(query, key);
    if (value && !value->string()) return errSecParam;
    if (value)
      put(attributes.get(), name, *value->string());
    else if (complete)
      put(attributes.get(), name, "");
  }
  return errSecSuccess;
}

OSStatus statusOf(const GError* error, bool interact) {
  if (error && error->domain == SECRET_ERROR) {
    // A locked item means a failed authorization if the user could be asked, and a forbidden
    // prompt otherwise. Errors from other domains, such as D-Bus, end as errSecNotAvailable.
    if (error->code == SECRET_ERROR_IS_LOCKED)
      return interact ? errSecAuthFailed : errSecInteractionNotAllowed;
    if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return errSecItemNotFound;
  }
  return errSecNotAvailable;
}

SecretService* service(OSStatus* status) {
  GError* raw = nullptr;
  // Opens the session along with the connection. The caller owns the returned reference; on
  // failure the error's details are dropped and just the status is kept.
  SecretService* connected = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  Error error(raw);
  *status = connected ? errSecSuccess : errSecNotAvailable;
  return connected;
}

// The items that `query` finds, unlocked (asking the user only when the call may).
OSStatus find(const Query& query, bool loadSecrets, std::vector<Item>& items) {
  Attributes attributes;
  // Relies on errSecSuccess being zero, as do the similar tests below. A malformed query is
  // refused before the service is contacted.
  if (OSStatus status = identity(query, false, attributes)) return status;
  OSStatus status;
  std::unique_ptr<SecretService, ObjectFree> secrets(service(&status));
  if (!secrets) return status;
  bool interact = mayInteract(query);
  // Ask the service itself which matches are locked: item objects may carry a lock
  // state from before the collection was locked.
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  GError* raw = nullptr;
  // This first search returns paths without unlocking anything, so the choice whether to prompt
  // can be made before a prompt could appear.
  secret_service_search_for_dbus_paths_sync(secrets.get(), &kSchema, attributes.get(), nullptr,
                                            &unlocked, &locked, &raw);
  Error error(raw);
  bool anyLocked = locked && locked[0];
  bool anyUnlocked = unlocked && unlocked[0];
  g_strfreev(unlocked);
  g_strfreev(locked);
  if (error) return statusOf(error.get(), interact);
  if (!anyLocked && !anyUnlocked) return errSecItemNotFound;
  // One locked match refuses the whole call, even if others are unlocked; a partial result would
  // look complete. This must come before the second search, which may prompt.
  if (anyLocked && !interact) return errSecInteractionNotAllowed;

  // Without SECRET_SEARCH_ALL libsecret returns a single match. Unlocking is requested only when
  // something is locked, and secrets are loaded only when the caller needs them.
  int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0) |
              (anyLocked ? SECRET_SEARCH_UNLOCK : 0);
  // `raw` is still null here, as GLib requires, because an error from the first search has already
  // returned.
  GList* found = secret_service_search_sync(secrets.get(), &kSchema, attributes.get(),
                                            static_cast<SecretSearchFlags>(flags), nullptr, &raw);
  error.reset(raw);
  // Each item's reference moves into `items`, so g_list_free must release the list cells alone.
  for (GList* node = found; node; node = node->next) items.emplace_back(SECRET_ITEM(node->data));
  g_list_free(found);
  if (error) return statusOf(error.get(), interact);
  // Still locked after asking: the user declined.
  for (const Item& item : items) {
    if (secret_item_get_locked(item.get())) return errSecAuthFailed;
  }
  // Matches may vanish between the two searches, so an empty list is possible here. Success thus
  // guarantees at least one item.
  return items.empty() ? errSecItemNotFound : errSecSuccess;
}

std::string attribute(SecretItem* item, const char* name) {
  Attributes attributes(secret_item_get_attributes(item));
  auto* value = static_cast<const char*>(g_hash_table_lookup(attributes.get(), name));
  // An attribute the item lacks reads as "", the same as one stored empty.
  return value ? value : "";
}

Bytes dataOf(SecretItem* item) {
  Secret secret(secret_item_get_secret(item));
  // A secret that was not loaded gives empty bytes, so callers must have searched with
  // `loadSecrets` to get the data.
  if (!secret) return {};
  gsize length = 0;
  auto* bytes = reinterpret_cast<const uint8_t*>(secret_value_get(secret.get(), &length));
  // The bytes belong to `secret`, which is released on return, so they are copied out first.
  return Bytes(bytes, bytes + length);
}

// What a read returns for one item.
Value resultFor(SecretItem* item, const Query& query) {
  bool wantsData = isTrue(query, kSecReturnData);
  // Without attributes the result is the bare data. That relies on the caller having checked
  // wantsResult: if attributes are not wanted, data is.
  if (!isTrue(query, kSecReturnAttributes)) return Value(dataOf(item));
  Value::Dictionary result = {
      {std::string(kSecClass), Value(attribute(item, "class"))},
      {std::string(kSecAttrSynchronizable), Value(attribute(item, "synchronizable") == "1")},
  };
  for (const auto& [key, name] : kStringAttributes) {
    std::string value = attribute(item, name);
    // SecItemAdd stores absent attributes as "", so empty ones are left out to read as absent
    // again.
    if (!value.empty()) result.emplace(std::string(key), Value(value));
  }
  gchar* label = secret_item_get_label(item);
  result.emplace(std::string(kSecAttrLabel), Value(std::string(label ? label : "")));
  g_free(label);
  if (wantsData) result.emplace(std::string(kSecValueData), Value(dataOf(item)));
  return Value(std::move(result));
}

bool wantsResult(const Query& query) {
  // When neither is asked for, the query is a plain check for existence and just the status
  // counts.
  return isTrue(query, kSecReturnData) || isTrue(query, kSecReturnAttributes);
}

// The default collection is where new items go; adding to it while it is locked
// needs the user.
OSStatus checkDefaultCollection(SecretService* secrets, bool interact) {
  GError* raw = nullptr;
  std::unique_ptr<SecretCollection, ObjectFree> collection(secret_collection_for_alias_sync(
      secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  Error error(raw);
  if (error) return statusOf(error.get(), interact);
  // A null collection without an error means that no default collection exists; this check then
  // lets the call go on.
  if (collection && secret_collection_get_locked(collection.get()) && !interact)
    return errSecInteractionNotAllowed;
  return errSecSuccess;
}

std::string labelFor(const Query& attributes) {
  // The first string in this order wins: with service "mail" and no label, the item is labelled
  // "mail". Values of another type are passed over, and with none left the label is empty.
  for (std::string_view key : {kSecAttrLabel, kSecAttrService, kSecAttrServer}) {
    const Value* value = lookup(attributes, key);
    if (value && value->string()) return *value->string();
  }
  return "";
}

}  // namespace

// Placed under kSecUseAuthenticationContext in a query, this makes mayInteract refuse prompts for
// that call, whatever the process switch says.
Value::Dictionary quietAuthenticationContext() { return {{"interactionNotAllowed", Value(true)}}; }

OSStatus SecItemCopyMatching(const Query& query, std::optional<Value>* result) {
  // Cleared first, so a failed call does not leave an earlier result behind.
  if (result) result->reset();
  std::vector<Item> items;
  // Only the exact "all" value yields an array; a missing or different limit yields the first item
  // alone.
  bool all = lookup(query, kSecMatchLimit) &&
             *lookup(query, kSecMatchLimit) == Value(std::string(kSecMatchLimitAll));
  OSStatus status = find(query, isTrue(query, kSecReturnData), items);
  if (status != errSecSuccess || !result || !wantsResult(query)) return status;
  // find succeeds only with at least one item, so front() is valid in the other branch.
  if (all) {
    Value::Array array;
    for (const Item& item : items) array.push_back(resultFor(item.get(), query));
    *result = Value(std::move(array));
  } else {
    *result = resultFor(items.front().get(), query);
  }
  return errSecSuccess;
}

OSStatus SecItemAdd(const Query& attributes, std::optional<Value>* result) {
  if (result) result->reset();
  Attributes stored;
  if (OSStatus status = identity(attributes, true, stored)) return status;
  const Value* data = lookup(attributes, kSecValueData);
  // Tested before the service is contacted. Missing data is allowed and is stored as an empty
  // secret.
  if (data && !data->is<Bytes>()) return errSecParam;

  // The same identity must not exist twice.
  Query identityQuery;
  // The authentication context is copied along with the identity so that the duplicate search
  // obeys the same ban on prompts as the add.
  for (auto key :
       {kSecClass, kSecAttrService, kSecAttrAccount, kSecAttrAccessGroup, kSecAttrServer,
        kSecAttrSynchronizable, kSecUseDataProtectionKeychain, kSecUseAuthenticationContext}) {
    if (const Value* value = lookup(attributes, key))
      identityQuery.emplace(std::string(key), *value);
  }
  // Naming the absent attributes as "" makes the search exact. Otherwise adding service "s"
  // without an account would find service "s" with account "a" and be refused as a duplicate.
  for (const auto& [key, name] : kStringAttributes)
    identityQuery.try_emplace(std::string(key), Value(""));
  std::vector<Item> existing;
  OSStatus status = find(identityQuery, false, existing);
  if (status == errSecSuccess) return errSecDuplicateItem;
  // Not found is the one answer that lets the add go on. With any other error, such as locked
  // items, a duplicate cannot be ruled out.
  if (status != errSecItemNotFound) return status;

  std::unique_ptr<SecretService, ObjectFree> secrets(service(&status));
  if (!secrets) return status;
  bool interact = mayInteract(attributes);
  // Must precede the store, which might otherwise prompt for a locked collection although the call
  // may not ask.
  if ((status = checkDefaultCollection(secrets.get(), interact))) return status;
  const Bytes empty;
  const Bytes& bytes = data ? *data->get<Bytes>() : empty;
  Secret secret(secret_value_new(reinterpret_cast<const gchar*>(bytes.data()),
                                 static_cast<gssize>(bytes.size()), "application/octet-stream"));
  GError* raw = nullptr;
  secret_service_store_sync(secrets.get(), &kSchema, stored.get(), SECRET_COLLECTION_DEFAULT,
                            labelFor(attributes).c_str(), secret.get(), nullptr, &raw);
  Error error(raw);
  if (error) return statusOf(error.get(), interact);
  if (result && wantsResult(attributes)) return SecItemCopyMatching(identityQuery, result);
  return errSecSuccess;
}

OSStatus SecItemUpdate(const Query& query, const Query& attributes) {
  std::vector<Item> items;
  // Secrets are not loaded, since the old data is overwritten without being read.
  if (OSStatus status = find(query, false, items)) return status;
  const Value* data = lookup(attributes, kSecValueData);
  if (data && !data->is<Bytes>()) return errSecParam;
  // Types are checked for all attributes before the first write, so a malformed update changes no
  // item. The loop below can then dereference the strings unchecked.
  for (const auto& [key, name] : kStringAttributes) {
    const Value* value = lookup(attributes, key);
    if (value && !value->string()) return errSecParam;
  }
  bool interact = mayInteract(query);
  // Items are updated one after another, and the first failure ends the call; items handled before
  // it keep their new values.
  for (const Item& item : items) {
    GError* raw = nullptr;
    if (data) {
      const Bytes& bytes = *data->get<Bytes>();
      Secret secret(secret_value_new(reinterpret_cast<const gchar*>(bytes.data()),
                                     static_cast<gssize>(bytes.size()),
                                     "application/octet-stream"));
      secret_item_set_secret_sync(item.get(), secret.get(), nullptr, &raw);
      if (raw) return statusOf(Error(raw).get(), interact);
    }
    // Setting attributes replaces the whole set, so the change starts from the current one. Class,
    // kind and synchronizable stay as they were, and later searches still match on them.
    Attributes changed(secret_item_get_attributes(item.get()));
    bool renamed = false;
    for (const auto& [key, name] : kStringAttributes) {
      if (const Value* value = lookup(attributes, key)) {
        put(changed.get(), name, *value->string());
        renamed = true;
      }
    }
    // An update of the data alone skips this second write.
    if (renamed) {
      secret_item_set_attributes_sync(item.get(), &kSchema, changed.get(), nullptr, &raw);
      if (raw) return statusOf(Error(raw).get(), interact);
    }
  }
  return errSecSuccess;
}

OSStatus SecItemDelete(const Query& query) {
  std::vector<Item> items;
  if (OSStatus status = find(query, false, items)) return status;
  // Removes each match, not just the first: a query with only a class clears that class for its
  // kind and synchronizable value. A failure stops the loop, with the earlier items already gone.
  for (const Item& item : items) {
    GError* raw = nullptr;
    secret_item_delete_sync(item.get(), nullptr, &raw);
    if (raw) return statusOf(Error(raw).get(), mayInteract(query));
  }
  return errSecSuccess;
}

OSStatus SecKeychainGetUserInteractionAllowed(bool* allowed) {
  *allowed = interactionAllowed.load();
  return errSecSuccess;
}

OSStatus SecKeychainSetUserInteractionAllowed(bool allowed) {
  // Affects calls that have yet to consult the switch. find reads it once, before searching, so a
  // search past that point keeps its earlier answer.
  interactionAllowed.store(allowed);
  return errSecSuccess;
}

}  // namespace NuvStore::Sec
