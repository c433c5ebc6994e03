// Keychain calls that never show a keychain dialog, and saved items that stay
// reachable when their original item no longer can be.
//
// Every quiet call runs with user interaction switched off process-wide and with an
// authentication context that forbids it, under one recursive lock; only
// copyMatchingAsking() may ask the user. Saved items are generic passwords whose real
// account may differ from the one the caller names: when an existing item cannot be
// read or written quietly, a fresh item is written under a new account and an index
// in the app settings ("keychain.accounts.v1.<service>.<account>.<group>.<kind>",
// each part in Base64) routes later reads there.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "store/sec_item.h"

namespace NuvStore {

class Keychain {
 public:
  using Status = Sec::OSStatus;
  using Query = Sec::Query;
  using Result = std::optional<Value>;

  Keychain() = delete;

  // Runs `work` inside a quiet scope and returns its result.
  template <class Work>
  static auto quietly(Work&& work) -> decltype(work()) {
    QuietScope scope;
    return work();
  }

  static Status copyMatching(const Query& query, Result* result);
  static Status add(const Query& attributes, Result* result);
  static Status update(const Query& query, const Query& attributes);
  // The quiet delete ("delete" is a C++ keyword).
  static Status remove(const Query& query);
  // A read that may ask the user; it holds every other keychain call while it waits.
  static Status copyMatchingAsking(const Query& query, Result* result);

  // Saved items.
  static Status copySaved(const Query& query, Result* result);
  static Status save(const Query& query, const Bytes& data, const Query& attributes);
  static Status removeSaved(const Query& query);

  // The settings key that routes a saved item; none for queries that are not a
  // non-synchronizable generic password with string service and account.
  static std::optional<std::string> indexKey(const Query& query);

  // The process-wide interaction switch as quiet scopes use it.
  struct Interaction {
    static Interaction& shared();
    std::recursive_mutex lock;
    int depth = 0;
    bool disabled = false;
    bool previous = true;
    std::function<Status(bool* allowed)> read;
    std::function<Status(bool allowed)> set;
    // Puts back the process-wide switch of the keychain.
    void reset();
  };

  // The calls behind saved items.
  struct SavedItems {
    static SavedItems& shared();
    std::recursive_mutex lock;
    std::function<Status(const Query&, Result*)> copy;
    std::function<Status(const Query&, const Query&)> update;
    std::function<Status(const Query&)> add;
    std::function<Status(const Query&)> remove;
    std::function<std::optional<std::string>(const std::string& indexKey)> route;
    std::function<void(const std::string& indexKey, const std::string& account)> keepRoute;
    // Puts back the calls of the real keychain and the app settings.
    void reset();
  };

  // Where failure lines go (default: standard error).
  static void setLog(std::function<void(const std::string& line)> log);

 private:
  class QuietScope {
   public:
    QuietScope();
    ~QuietScope();
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;
  };
};

}  // namespace NuvStore
