// Swap in place, replace and sweep: each a short sequence of renames with a rollback.
// The installed bundle's place always holds one whole bundle: the new one enters it by
// an atomic exchange with the old one, never by a remove-then-rename. A rollback counts
// only once the place is proven to hold the old bundle again, item for item.
#include <system_error>

#include "platform/base/log.h"
#include "platform/security/bundle_manifest.h"
#include "platform/security/sha256_file.h"
#include "store/main_bundle.h"
#include "updater/file_moves.h"
#include "updater/swap.h"
#include "updater/tree_removal.h"

namespace NuvUpdate::Swap {
namespace {

using R = Refused::Reason;

// What a place held before an exchange: every item with its digest and mode, and the
// signature and notary's ticket beside them. A rollback must bring exactly this back.
struct Snapshot {
  security::Manifest contents;
  std::optional<std::string> seal, signature, ticket;
};

// The digests of the files beside the seal, none for a file that is not there.
Snapshot WithSignatureFiles(const fs::path& bundle, security::Manifest contents) {
  auto digest = [&](const char* file) {
    return security::Sha256OfFile(bundle / file, /*follow_links=*/false);
  };
  return Snapshot{std::move(contents), digest(security::kManifestFile),
                  digest(security::kSignatureFile), digest(security::kTicketFile)};
}

// None when the bundle cannot be read whole; a rollback then cannot be proven.
std::optional<Snapshot> TakeSnapshot(const fs::path& bundle) {
  std::string error;
  auto contents = security::DescribeBundle(bundle, &error);
  if (!contents) return std::nullopt;
  return WithSignatureFiles(bundle, std::move(*contents));
}

// How the bundle now differs from the snapshot; empty when it is the same.
std::string DifferenceFrom(const fs::path& bundle, const std::optional<Snapshot>& before) {
  if (!before) return "the installed app could not be read before the exchange";
  std::string difference = security::CompareBundle(bundle, before->contents);
  if (!difference.empty()) return difference;
  Snapshot now = WithSignatureFiles(bundle, {});
  if (now.seal != before->seal || now.signature != before->signature ||
      now.ticket != before->ticket) {
    return "its signature changed";
  }
  return "";
}

// Moves `bundle` out of the scratch folder, which is removed at the end of the install,
// to "<app>.<label>" beside `place` (with a number when that is taken), and says where
// `what` now is. A failed rollback must not lose a bundle nor name a place that is gone.
std::string KeepBeside(const fs::path& bundle, const fs::path& place, const std::string& label,
                       const std::string& what) {
  if (!itemExists(bundle)) {
    return what + " is no longer at " + bundle.string() + ": something else moved it";
  }
  std::string base = place.filename().string() + "." + label;
  std::string last_error;
  for (int number = 1; number <= 100; ++number) {
    fs::path kept =
        place.parent_path() / (number == 1 ? base : base + "-" + std::to_string(number));
    try {
      moveNoReplace(bundle, kept);
      return what + " is kept at " + kept.string();
    } catch (const std::system_error& error) {
      last_error = error.what();
      if (error.code() != std::errc::file_exists) break;
    }
  }
  return what + " could not be kept beside the app (" + last_error + ") and goes with " +
         bundle.string();
}

// Undoes the exchange of `incoming` into `place` after a later step failed with
// `failure`, then proves that `place` holds again what it held before. Returns when
// both worked; otherwise throws the refusal `move` marked as a failed rollback, saying
// where the bundles are; the one left at `incoming` is first moved beside the app.
// Whatever swapped bundles in the scratch folder meanwhile, the report matches what is
// installed.
void RollBack(const fs::path& incoming, const fs::path& place,
              const std::optional<Snapshot>& before, const std::string& failure) {
  try {
    exchange(incoming, place);
  } catch (const std::system_error& error) {
    throw Refused(R::move,
                  failure + "; " + error.what() + "; " + place.string() +
                      " holds the bundle that was swapped in, and " +
                      KeepBeside(incoming, place, "not-restored", "the app that was installed"),
                  /*rollbackFailed=*/true);
  }
  std::string difference = DifferenceFrom(place, before);
  if (!difference.empty()) {
    throw Refused(R::move,
                  failure + "; after the rollback " + place.string() +
                      " is not the app that was installed (" + difference + "); " +
                      KeepBeside(incoming, place, "taken-out", "what was taken out of its place"),
                  /*rollbackFailed=*/true);
  }
}

// Exchanges `incoming` into `place`, rechecks what is now in place, then moves the
// displaced bundle (now at `incoming`) to `parked`. Any failure after the exchange
// exchanges back and proves the rollback.
void ExchangeAndPark(const fs::path& incoming, const fs::path& place, const fs::path& parked,
                     const std::function<void(const fs::path&)>& recheck) {
  std::optional<Snapshot> before = TakeSnapshot(place);
  exchange(incoming, place);  // nothing has changed when this throws
  if (recheck) {
    try {
      recheck(place);
    } catch (const Refused& refused) {
      RollBack(incoming, place, before, refused.what());
      throw;
    }
  }
  try {
    moveNoReplace(incoming, parked);
  } catch (const std::system_error& error) {
    RollBack(incoming, place, before, error.what());
    throw Refused(R::move, error.what());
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
             const std::optional<std::string>& identifier,
             const RegistrationChanged& registrationChanged,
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

void sweep(const fs::path& old, const fs::path& beside,
           const std::optional<std::string>& identifier) {
  if (!identifier) return;
  auto old_info = readBundleInfo(old);
  if (!old_info || old_info->identifier != identifier) return;
  auto installed_info = readBundleInfo(beside);
  if (!installed_info || installed_info->identifier != identifier) return;
  unregisterBundle(old);
  // Folders of the old build may be closed to their owner (0500 is a sealed mode);
  // left half removed, the old bundle would refuse every later swap.
  std::string failure = removeTree(old);
  if (!failure.empty())
    base::Log(base::Level::kWarning, "NuvUpdate: old bundle left behind: %s", failure.c_str());
}

}  // namespace NuvUpdate::Swap
