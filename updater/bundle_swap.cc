// Swap in place, replace and sweep: each a short sequence of renames with a rollback.
// The installed bundle's place always holds one whole bundle: the new one enters it by
// an atomic exchange with the old one, never by a remove-then-rename.
#include <system_error>

#include "store/main_bundle.h"
#include "updater/file_moves.h"
#include "updater/swap.h"

namespace NuvUpdate::Swap {
namespace {

using R = Refused::Reason;

// Undoes an exchange of `a` and `b` after a later step failed with `failure`, and
// throws the refusal `move` that says whether the undo worked.
[[noreturn]] void RollBack(const fs::path& a, const fs::path& b, const std::string& failure) {
  try {
    exchange(a, b);
  } catch (const std::system_error& error) {
    throw Refused(R::move, failure + "; " + error.what(), /*rollbackFailed=*/true);
  }
  throw Refused(R::move, failure);
}

// Exchanges `incoming` into `place`, rechecks what is now in place, then moves the
// displaced bundle (now at `incoming`) to `parked`. Any failure after the exchange
// exchanges back.
void ExchangeAndPark(const fs::path& incoming, const fs::path& place, const fs::path& parked,
                     const std::function<void(const fs::path&)>& recheck) {
  exchange(incoming, place);  // nothing has changed when this throws
  if (recheck) {
    try {
      recheck(place);
    } catch (const Refused& refused) {
      try {
        exchange(incoming, place);
      } catch (const std::system_error& error) {
        throw Refused(R::move, std::string(refused.what()) + "; " + error.what(), /*rollbackFailed=*/true);
      }
      throw;
    }
  }
  try {
    moveNoReplace(incoming, parked);
  } catch (const std::system_error& error) {
    RollBack(incoming, place, error.what());
  }
}

}  // namespace

void swapInPlace(const fs::path& verified, const std::function<void(const fs::path&)>& recheck) {
  swapInPlace(verified, target(), NuvStore::MainBundle::get().identifier(), recheck);
}

void swapInPlace(const fs::path& verified, const fs::path& installed,
                 const std::optional<std::string>& identifier,
                 const std::function<void(const fs::path&)>& recheck) {
  fs::path old = oldBundleURL(installed);
  sweep(old, installed, identifier);
  if (itemExists(old)) throw Refused(R::move, "something else is at " + old.string());
  ExchangeAndPark(verified, installed, old, recheck);
  unregisterBundle(old);
  registerWithLaunchServices(installed, false);
}

void replace(int64_t build, const fs::path& with, const fs::path& scratch, const fs::path& at,
             const std::optional<std::string>& identifier, const RegistrationChanged& registrationChanged,
             const std::function<void(const fs::path&)>& recheck) {
  if (!identifier) throw Refused(R::move, "no identifier");
  auto info = readBundleInfo(at);
  if (!info || info->identifier != identifier || info->build != build) {
    throw Refused(R::move, at.string() + " is not build " + std::to_string(build) + " of this app");
  }
  if (registrationChanged) {
    registrationChanged(with, true);
  } else {
    unregisterBundle(with);
  }
  fs::path replaced = scratch / "replaced.app";
  ExchangeAndPark(with, at, replaced, recheck);
  if (registrationChanged) {
    registrationChanged(replaced, true);
    registrationChanged(at, false);
  } else {
    unregisterBundle(replaced);
    registerWithLaunchServices(at, false);
  }
}

void sweep() { sweep(oldBundleURL(), target(), NuvStore::MainBundle::get().identifier()); }

void sweep(const fs::path& old, const fs::path& beside, const std::optional<std::string>& identifier) {
  if (!identifier) return;
  auto old_info = readBundleInfo(old);
  if (!old_info || old_info->identifier != identifier) return;
  auto installed_info = readBundleInfo(beside);
  if (!installed_info || installed_info->identifier != identifier) return;
  unregisterBundle(old);
  std::error_code ec;
  fs::remove_all(old, ec);
}

}  // namespace NuvUpdate::Swap
