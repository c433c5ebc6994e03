/*
 * Checks the quiet scopes against a recorded switch, the saved items against maps in memory, and
 * the plain calls against a running keyring daemon. The in-memory fixtures swap the std::function
 * members of process-wide objects in SetUp and put them back in TearDown; the lambdas capture the
 * fixture, so they must not outlive it. Several tests compare the recorded order of calls as well
 * as results, so a changed sequence of keychain calls shows up here. The daemon tests skip
 * themselves unless an environment variable marks the keyring as private.
 */
#include "store/keychain.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <map>
#include <regex>
#include <set>

#include "store/store.h"

namespace NuvStore {
namespace {

using namespace Sec;
using Query = Keychain::Query;

Query genericPassword(const std::string& service, const std::string& account) {
  return {{std::string(kSecClass), Value(std::string(kSecClassGenericPassword))},
          {std::string(kSecAttrService), Value(service)},
          {std::string(kSecAttrAccount), Value(account)}};
}

// Works on its own copy, so the caller's query stays as it was. A key already present is replaced:
// with(item, kSecClass, ...) turns a generic password query into one of another class.
Query with(Query query, std::string_view key, Value value) {
  query.insert_or_assign(std::string(key), std::move(value));
  return query;
}

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Captures the keychain's log lines while it lives.
class CapturedLog {
 public:
  CapturedLog() {
    Keychain::setLog([this](const std::string& line) { lines.push_back(line); });
  }
  // The installed lambda points at this object, so it has to be replaced before `lines` is
  // destroyed. The standard-error log goes in, not whatever was set before, so captures must not
  // be nested.
  ~CapturedLog() {
    Keychain::setLog([](const std::string& line) { fprintf(stderr, "%s\n", line.c_str()); });
  }
  std::vector<std::string> lines;
};

// --- Quiet scopes, on a recorded interaction switch ------------------------------

class QuietScopeTest : public ::testing::Test {
 protected:
  using Status = Keychain::Status;
  // Plays the process-wide switch. The fake setter changes it only when it reports success.
  bool allowed = true;
  // Every value handed to the setter, including attempts that fail.
  std::vector<bool> switched;
  // What the fake reader and setter answer; tests change them midway to make one chosen step fail.
  Status readStatus = 0, setStatus = 0;

  void SetUp() override {
    auto& interaction = Keychain::Interaction::shared();
    interaction.read = [this](bool* value) {
      *value = allowed;
      return readStatus;
    };
    interaction.set = [this](bool value) {
      switched.push_back(value);
      if (setStatus == 0) allowed = value;
      return setStatus;
    };
  }
  void TearDown() override { Keychain::Interaction::shared().reset(); }
};

// The outer scope switches off and the inner one only raises the depth to 2, so the setter sees
// false once on entry and true once when the outermost scope ends.
TEST_F(QuietScopeTest, NestedScopesSwitchOffOnceAndRestoreOnce) {
  bool inner = Keychain::quietly([&] {
    EXPECT_FALSE(allowed);
    return Keychain::quietly(
        [&] { return Keychain::Interaction::shared().depth == 2 && !allowed; });
  });
  EXPECT_TRUE(inner);
  EXPECT_EQ(switched, (std::vector<bool>{false, true}));
  EXPECT_TRUE(allowed);
  EXPECT_EQ(Keychain::Interaction::shared().depth, 0);
}

// The restore writes back the value found, not a fixed true: with the switch off beforehand, the
// setter gets false on entry and false again on exit.
TEST_F(QuietScopeTest, RestoresTheSettingFoundAtTheStart) {
  allowed = false;
  Keychain::quietly([] { return 0; });
  EXPECT_EQ(switched, (std::vector<bool>{false, false}));
  EXPECT_FALSE(allowed);
}

// A call that cannot switch interaction off must not go on, because it might then show a dialog.
// It answers errSecInteractionNotAllowed (-25308) whatever status the switch itself gave.
TEST_F(QuietScopeTest, CallsAnswerInteractionNotAllowedWhenTheSwitchFails) {
  CapturedLog log;
  setStatus = -1;
  Keychain::Result result;
  EXPECT_EQ(Keychain::copyMatching(genericPassword("s", "a"), &result),
            errSecInteractionNotAllowed);
  // Nothing was switched off, so nothing is restored.
  EXPECT_EQ(switched, (std::vector<bool>{false}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Nuv: keychain read failed (-25308)"}));

  // With the reader failing there is no known value to restore later, so the setter must not be
  // reached at all; the empty `switched` shows that.
  readStatus = -1;
  switched.clear();
  EXPECT_EQ(Keychain::remove(genericPassword("s", "a")), errSecInteractionNotAllowed);
  EXPECT_TRUE(switched.empty());
}

TEST_F(QuietScopeTest, FailedRestoreIsLogged) {
  CapturedLog log;
  // The status changes inside the work, after the scope has already switched off successfully, so
  // only the restore fails.
  Keychain::quietly([&] {
    setStatus = -9;
    return 0;
  });
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Nuv: keychain interaction restore failed (-9)"}));
}

// --- Saved items, on a keychain and settings in memory ---------------------------

class SavedItemsTest : public ::testing::Test {
 protected:
  // Items by account; accounts listed in `locked` answer `lockedStatus` to update and
  // read; `deleteStatus` overrides every delete.
  std::map<std::string, Bytes> items;
  std::set<std::string> locked;
  Keychain::Status lockedStatus = errSecInteractionNotAllowed;
  std::optional<Keychain::Status> deleteStatus;
  // Plays the app settings. A missing key means the caller's own account is used; an empty string
  // marks the item as removed.
  std::map<std::string, std::string> routes;
  // Each fake records its name and account before deciding its answer, so failed calls are listed
  // too.
  std::vector<std::string> calls;

  // at() throws for a query without an account, so the fakes depend on such queries being refused
  // before they get here.
  static std::string accountOf(const Query& query) {
    return *query.at(std::string(kSecAttrAccount)).string();
  }

  void SetUp() override {
    auto& saved = Keychain::SavedItems::shared();
    saved.copy = [this](const Query& query, Keychain::Result* result) -> Keychain::Status {
      std::string account = accountOf(query);
      calls.push_back("copy " + account);
      // Tested before the lookup, so a locked account gives `lockedStatus` whether or not `items`
      // holds it.
      if (locked.count(account)) return lockedStatus;
      auto found = items.find(account);
      if (found == items.end()) return errSecItemNotFound;
      if (result) *result = Value(found->second);
      return errSecSuccess;
    };
    saved.update = [this](const Query& query, const Query& attributes) -> Keychain::Status {
      std::string account = accountOf(query);
      calls.push_back("update " + account);
      if (locked.count(account)) return lockedStatus;
      if (!items.count(account)) return errSecItemNotFound;
      // Only the data is kept; other attributes, such as a label, are dropped. The data must be
      // present, since at() throws otherwise.
      items[account] = *attributes.at(std::string(kSecValueData)).get<Bytes>();
      return errSecSuccess;
    };
    saved.add = [this](const Query& attributes) -> Keychain::Status {
      std::string account = accountOf(attributes);
      calls.push_back("add " + account);
      // A locked item still occupies its account, so adding under the same name is a duplicate.
      // That leaves a new account as the only way to save.
      if (items.count(account) || locked.count(account)) return errSecDuplicateItem;
      items[account] = *attributes.at(std::string(kSecValueData)).get<Bytes>();
      return errSecSuccess;
    };
    saved.remove = [this](const Query& query) -> Keychain::Status {
      std::string account = accountOf(query);
      calls.push_back("remove " + account);
      // Returns before the erase, so a failed delete leaves the item in place.
      if (deleteStatus) return *deleteStatus;
      return items.erase(account) ? errSecSuccess : errSecItemNotFound;
    };
    saved.route = [this](const std::string& key) -> std::optional<std::string> {
      auto found = routes.find(key);
      if (found == routes.end()) return std::nullopt;
      return found->second;
    };
    saved.keepRoute = [this](const std::string& key, const std::string& account) {
      routes[key] = account;
    };
  }
  void TearDown() override { Keychain::SavedItems::shared().reset(); }

  Query item = genericPassword("svc", "me");
  // Initialized from `item`, so it must stay declared after it: members are initialized in
  // declaration order.
  std::string key = *Keychain::indexKey(item);

  // Folds every failure into nullopt, so a locked item and a missing one look the same here; tests
  // that care about the difference compare statuses.
  std::optional<Bytes> read() {
    Keychain::Result result;
    if (Keychain::copySaved(item, &result) != errSecSuccess || !result) return std::nullopt;
    return *result->get<Bytes>();
  }
};

// The parts are joined by dots, a character Base64 does not use, so a dot inside a service or
// account cannot shift the boundaries. Without an access group its part is empty and two dots
// meet.
TEST_F(SavedItemsTest, IndexKeys) {
  EXPECT_EQ(key, "keychain.accounts.v1.c3Zj.bWU=..bG9naW4=");
  EXPECT_EQ(Keychain::indexKey(with(with(item, kSecAttrAccessGroup, Value("group")),
                                    kSecUseDataProtectionKeychain, Value(true))),
            "keychain.accounts.v1.c3Zj.bWU=.Z3JvdXA=.cHJvdGVjdGVk");
  // An access group or data protection flag of another type counts as none.
  EXPECT_EQ(Keychain::indexKey(with(with(item, kSecAttrAccessGroup, Value(3)),
                                    kSecUseDataProtectionKeychain, Value(1))),
            key);
}

TEST_F(SavedItemsTest, QueriesWithoutAnIndexKeyAreRefusedUntouched) {
  Query internet = with(item, kSecClass, Value(std::string(kSecClassInternetPassword)));
  Query noAccount = item;
  noAccount.erase(std::string(kSecAttrAccount));
  Query numberService = with(item, kSecAttrService, Value(5));
  Query synchronized = with(item, kSecAttrSynchronizable, Value(true));
  // Each query breaks one condition: the class, a missing account, a service that is not a string,
  // and the synchronizable flag.
  for (const Query& query : {internet, noAccount, numberService, synchronized}) {
    // Filled beforehand to show that a refused read also clears the result, so the caller cannot
    // mistake an old value for an answer.
    Keychain::Result result = Value("stale");
    EXPECT_EQ(Keychain::copySaved(query, &result), errSecParam);
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(Keychain::save(query, bytes("x"), {}), errSecParam);
    EXPECT_EQ(Keychain::removeSaved(query), errSecParam);
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(routes.empty());
}

TEST_F(SavedItemsTest, SavingANewItemAddsItWithoutRoute) {
  EXPECT_EQ(Keychain::save(item, bytes("one"), {{std::string(kSecAttrLabel), Value("label")}}),
            errSecSuccess);
  // The update finds nothing, so the item is added under the caller's own account. No route is
  // needed, as reads go there anyway.
  EXPECT_EQ(calls, (std::vector<std::string>{"update me", "add me"}));
  EXPECT_TRUE(routes.empty());
  EXPECT_EQ(read(), bytes("one"));
  calls.clear();
  EXPECT_EQ(Keychain::save(item, bytes("two"), {}), errSecSuccess);
  // Once an update succeeds the same account is read as well: an item counts as reachable only if
  // it can be both written and read quietly.
  EXPECT_EQ(calls, (std::vector<std::string>{"update me", "copy me"}));
  EXPECT_EQ(read(), bytes("two"));
}

// Each of these three statuses means the item exists but is closed to quiet calls. The save then
// writes under a new account and records it, and "me" stays locked for the whole round, so the
// reads can only succeed through the route.
TEST_F(SavedItemsTest, AnUnreachableItemIsReplacedByAFreshOneThatReadsFollow) {
  for (Keychain::Status status :
       {errSecInteractionNotAllowed, errSecAuthFailed, errSecNoAccessForItem}) {
    items = {{"me", bytes("old")}};
    locked = {"me"};
    lockedStatus = status;
    routes.clear();
    EXPECT_EQ(Keychain::save(item, bytes("new"), {}), errSecSuccess);
    // Checked before routes[key] is used, since operator[] would insert an empty entry for a
    // missing key.
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_TRUE(std::regex_match(routes[key], std::regex(R"(me\.nuv\.[0-9A-F-]{36})")))
        << routes[key];
    EXPECT_EQ(read(), bytes("new"));
    EXPECT_EQ(items.at(routes[key]), bytes("new"));
    // Later saves go to the routed item.
    EXPECT_EQ(Keychain::save(item, bytes("newer"), {}), errSecSuccess);
    EXPECT_EQ(read(), bytes("newer"));
    EXPECT_EQ(routes.size(), 1u);
  }
}

TEST_F(SavedItemsTest, OtherFailuresAreReturnedWithoutAFreshItem) {
  items = {{"me", bytes("old")}};
  locked = {"me"};
  // Not one of the statuses that lead to a fresh item, so the save stops after the single update
  // and hands the status back unchanged.
  lockedStatus = -25291;
  EXPECT_EQ(Keychain::save(item, bytes("new"), {}), -25291);
  EXPECT_EQ(calls, (std::vector<std::string>{"update me"}));
  EXPECT_TRUE(routes.empty());
}

// Removal leaves an empty route behind as a mark. Reads and further removals answer from that mark
// alone, and the next save moves to a fresh account, where the item "sneaked" in under "me" cannot
// interfere.
TEST_F(SavedItemsTest, RemovedItemStaysGoneUntilSavedAgain) {
  Keychain::save(item, bytes("one"), {});
  EXPECT_EQ(Keychain::removeSaved(item), errSecSuccess);
  EXPECT_EQ(routes[key], "");
  // Even an item added again under the caller's account is not read.
  Keychain::SavedItems::shared().add(with(item, kSecValueData, Value(bytes("sneaked"))));
  // Drops the "add me" recorded by the direct call above, so that an empty list proves the read
  // never reached the keychain.
  calls.clear();
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Keychain::removeSaved(item), errSecItemNotFound);
  EXPECT_TRUE(calls.empty());

  EXPECT_EQ(Keychain::save(item, bytes("two"), {}), errSecSuccess);
  EXPECT_NE(routes[key], "");
  EXPECT_NE(routes[key], "me");
  EXPECT_EQ(read(), bytes("two"));
}

// The mark may be written only after the delete has succeeded. Written earlier, it would hide a
// secret that still exists, and a second removal would report it as not found.
TEST_F(SavedItemsTest, AFailedDeleteLeavesTheSecretReachable) {
  Keychain::save(item, bytes("kept"), {});
  deleteStatus = errSecInteractionNotAllowed;
  EXPECT_EQ(Keychain::removeSaved(item), errSecInteractionNotAllowed);
  // Uses count() because routes[key] would insert an empty string, which is the removal mark, and
  // the read below would then fail.
  EXPECT_FALSE(routes.count(key));
  EXPECT_EQ(read(), bytes("kept"));
  deleteStatus.reset();
  EXPECT_EQ(Keychain::removeSaved(item), errSecSuccess);
  EXPECT_EQ(read(), std::nullopt);
}

// --- The real keychain: a keyring daemon on the test's private session bus -------

// Only under run_with_keyring: never against the user's own keyring and settings.
bool onPrivateKeyring() { return getenv("NUV_PRIVATE_KEYRING") != nullptr; }

class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp returns at once and keeps the test body from running, so neither the
    // removals below nor the test touch another keyring.
    if (!onPrivateKeyring()) GTEST_SKIP() << "needs run_with_keyring";
    // Each test starts without items of its service.
    Keychain::remove(genericPassword(service, "a"));
    Keychain::remove(genericPassword(service, "b"));
  }
  // Built from the running test's name, so items of different tests do not collide in the shared
  // keyring.
  std::string service =
      "nuv.test." + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(SecretServiceTest, AddReadUpdateDelete) {
  CapturedLog log;
  Query a = genericPassword(service, "a");
  // Holds a zero byte and 255, so storage that treats secrets as C strings or as UTF-8 text would
  // fail the comparison.
  Bytes secret = {0, 1, 2, 255, 'x'};
  ASSERT_EQ(Keychain::add(with(a, kSecValueData, Value(secret)), nullptr), errSecSuccess);
  EXPECT_EQ(Keychain::add(with(a, kSecValueData, Value(secret)), nullptr), errSecDuplicateItem);

  Keychain::Result result;
  ASSERT_EQ(Keychain::copyMatching(with(a, kSecReturnData, Value(true)), &result), errSecSuccess);
  EXPECT_EQ(result, Value(secret));
  // Asking for data alone gives the bytes themselves; asking for attributes as well gives a
  // dictionary with the data as one entry.
  ASSERT_EQ(
      Keychain::copyMatching(
          with(with(a, kSecReturnAttributes, Value(true)), kSecReturnData, Value(true)), &result),
      errSecSuccess);
  auto* attributes = result->get<Value::Dictionary>();
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->at(std::string(kSecAttrAccount)), Value("a"));
  EXPECT_EQ(attributes->at(std::string(kSecValueData)), Value(secret));

  EXPECT_EQ(Keychain::update(a, {{std::string(kSecValueData), Value(bytes("changed"))}}),
            errSecSuccess);
  EXPECT_EQ(Keychain::copyMatchingAsking(with(a, kSecReturnData, Value(true)), &result),
            errSecSuccess);
  EXPECT_EQ(result, Value(bytes("changed")));

  // Items differ by account, access group and keychain kind.
  Query protectedA = with(a, kSecUseDataProtectionKeychain, Value(true));
  EXPECT_EQ(Keychain::copyMatching(protectedA, &result), errSecItemNotFound);
  EXPECT_EQ(Keychain::add(with(protectedA, kSecValueData, Value(bytes("p"))), nullptr),
            errSecSuccess);
  EXPECT_EQ(Keychain::copyMatching(with(genericPassword(service, "b"), kSecReturnData, Value(true)),
                                   &result),
            errSecItemNotFound);

  EXPECT_EQ(Keychain::remove(a), errSecSuccess);
  EXPECT_EQ(Keychain::remove(a), errSecItemNotFound);
  // Still there after `a` was removed, which shows that the delete kept to its own kind of
  // keychain.
  EXPECT_EQ(Keychain::remove(protectedA), errSecSuccess);
  EXPECT_EQ(Keychain::update(a, {{std::string(kSecValueData), Value(bytes("x"))}}),
            errSecItemNotFound);
  // Not found and duplicate are answers, not failures: nothing was logged.
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(SecretServiceTest, SavedItemRoundTripThroughTheAppSettings) {
  Query a = genericPassword(service, "a");
  ASSERT_EQ(Keychain::save(a, bytes("first"), {{std::string(kSecAttrLabel), Value("Nuv test")}}),
            errSecSuccess);
  Query readA = with(a, kSecReturnData, Value(true));
  Keychain::Result result;
  ASSERT_EQ(Keychain::copySaved(readA, &result), errSecSuccess);
  EXPECT_EQ(result, Value(bytes("first")));
  ASSERT_EQ(Keychain::save(a, bytes("second"), {}), errSecSuccess);
  ASSERT_EQ(Keychain::copySaved(readA, &result), errSecSuccess);
  EXPECT_EQ(result, Value(bytes("second")));
  // Ordinary saves leave no route in the settings; both reads above went straight to the caller's
  // account.
  EXPECT_EQ(Store::settings().object(*Keychain::indexKey(a)), std::nullopt);

  EXPECT_EQ(Keychain::removeSaved(a), errSecSuccess);
  EXPECT_EQ(Store::settings().string(*Keychain::indexKey(a)), "");
  EXPECT_EQ(Keychain::copySaved(a, &result), errSecItemNotFound);
  // A plain read ignores routes, so this shows the item itself is gone and not merely hidden by
  // the mark.
  EXPECT_EQ(Keychain::copyMatching(a, &result), errSecItemNotFound);

  ASSERT_EQ(Keychain::save(a, bytes("third"), {}), errSecSuccess);
  auto route = Store::settings().string(*Keychain::indexKey(a));
  ASSERT_TRUE(route);
  EXPECT_TRUE(route->starts_with("a.nuv."));
  ASSERT_EQ(Keychain::copySaved(readA, &result), errSecSuccess);
  EXPECT_EQ(result, Value(bytes("third")));
  // This item sits under a generated account that the fixed names in SetUp do not cover, so the
  // test removes it itself.
  Keychain::removeSaved(a);
}

TEST_F(SecretServiceTest, InteractionIsRestoredAfterQuietCalls) {
  // Starts as false so that a query which leaves it untouched cannot pass the check.
  bool allowed = false;
  Keychain::copyMatching(genericPassword(service, "a"), nullptr);
  SecKeychainGetUserInteractionAllowed(&allowed);
  EXPECT_TRUE(allowed);
}

// Locks the default collection; runs on a keyring of its own (see CMakeLists.txt).
TEST(LockedKeychainTest, QuietCallsOnALockedKeyringAnswerInteractionNotAllowed) {
  if (!onPrivateKeyring()) GTEST_SKIP() << "needs run_with_keyring";
  CapturedLog log;
  Query a = genericPassword("nuv.test.locked", "a");
  // Added while the keyring is still open, so the read below meets an existing item behind a lock
  // and not a missing one.
  ASSERT_EQ(Keychain::add(with(a, kSecValueData, Value(bytes("s"))), nullptr), errSecSuccess);

  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_TRUE(service);
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection);
  GList* objects = g_list_append(nullptr, collection);
  // The call returns how many objects were locked, so at least 1 means the collection really is
  // closed.
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  // Frees the list nodes only; the collection is still referenced and is released at the end.
  g_list_free(objects);

  Keychain::Result result;
  EXPECT_EQ(Keychain::copyMatching(with(a, kSecReturnData, Value(true)), &result),
            errSecInteractionNotAllowed);
  EXPECT_EQ(
      Keychain::add(with(genericPassword("nuv.test.locked", "b"), kSecValueData, Value(bytes("s"))),
                    nullptr),
      errSecInteractionNotAllowed);
  // Unlike not found and duplicate, a refused interaction is logged, one line per failed call in
  // call order.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Nuv: keychain read failed (-25308)",
                                                 "Nuv: keychain add failed (-25308)"}));
  g_object_unref(collection);
  g_object_unref(service);
}

}  // namespace
}  // namespace NuvStore
