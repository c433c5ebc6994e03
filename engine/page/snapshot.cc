/*
 * Takes pictures of a tab's page through DevTools screenshots and answers with image data, a
 * shared-memory name or luma sums. PageSnapshot checks the tab, takes a hold on it and passes a
 * shared Snapshot to Capture, which copies the surface or asks for an encoded screenshot; one that
 * is too large returns to Capture at a lower quality. After each wait the tab is looked up again
 * by key and its document generation compared, since it may have closed or navigated. Finish ends
 * a snapshot once, gives back its hold and replies. PageTone works apart from this, without a
 * hold.
 */
#include "engine/page/snapshot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "engine/base/request_clock.h"
#include "engine/cdp/cdp.h"
#include "engine/cdp/devtools_ready.h"
#include "engine/hosting/page_views.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/owner/reply.h"
#include "engine/page/capture_state.h"
#include "engine/page/encoding.h"
#include "engine/page/image_codec.h"
#include "engine/page/tab_capture.h"
#include "engine/scripting/readiness.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/base64.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// One "page.snapshot", shared by the steps that work on it.
struct Snapshot {
  std::string tab;
  int64_t generation = 0;
  Json document;
  bool documentGiven = false;
  std::string request;
  Json clip;  // null without a clip
  // Turned off once a surface copy has been tried.
  bool surfaceWanted = false;
  bool rawWanted = false;
  // Set by Finish; later steps see it and stop, so the owner gets one reply.
  bool finished = false;
};
using SnapshotRef = std::shared_ptr<Snapshot>;

void Capture(const SnapshotRef& snapshot, int quality);

// The snapshot's tab while it still shows the snapshot's document, or null.
Tab* StillCurrent(const Snapshot& snapshot) {
  Tab* found = FindLiveTab(snapshot.tab);
  if (!found) return nullptr;
  Tab& tab = *found;
  if (tab.load.documentGeneration != snapshot.generation ||
      !DocumentMatches(tab, snapshot.document, snapshot.documentGiven)) {
    return nullptr;
  }
  return &tab;
}

void Finish(const SnapshotRef& snapshot, const Json& result,
            const std::optional<std::string>& error) {
  if (snapshot->finished) return;
  snapshot->finished = true;
  // Looked up without StillCurrent, because the hold must be given back even when the document has
  // changed.
  Tab* found = FindTab(snapshot->tab);
  if (found) {
    Tab& tab = *found;
    TabHosting& hosting = HostingOf(tab);
    // Holds are counted because snapshots of a tab can overlap. With two running, the first to
    // finish leaves 1 and the page stays shown; the second reaches 0 and restores the hidden
    // state.
    if (--hosting.snapshotHolds <= 0) {
      hosting.snapshotHolds = 0;
      TabCapture& capture = CaptureOf(tab);
      // A page shown only for snapshots is hidden again unless it has become visible in the
      // meantime; snapshotHeld asks for the hiding in either case.
      bool hideAgain = (capture.shownForSnapshot && !hosting.visible) || hosting.snapshotHeld;
      capture.shownForSnapshot = false;
      if (!tab.lifecycle.closing) {
        if (hideAgain) HideClearing(tab);
        // A freeze the owner asked for while the snapshot held the page was only
        // recorded: the page itself is frozen now.
        if (tab.lifecycle.frozen && !hosting.visible)
          CDP(tab, "Page.setWebLifecycleState", {{"state", "frozen"}}, Ignore);
      }
    }
  }
  Reply(snapshot->request, result, error);
}

std::set<std::string>& SharedSnapshotNames() { return GetCaptureState().sharedSnapshotNames; }

// A fresh shared-memory name: "/nc-" and 24 characters of a UUID without its hyphens.
std::string SharedMemoryName() {
  std::string uuid = NewUuid();
  uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
  return "/nc-" + uuid.substr(0, 24);
}

// Places the pixels in a new shared-memory object; its name, or "" when it cannot.
std::string ShareBitmap(const Bitmap& bitmap) {
  // Four bytes per pixel: 1280 by 720 needs 3686400. The product starts in size_t so that large
  // dimensions do not overflow int.
  size_t bytes = static_cast<size_t>(bitmap.width) * bitmap.height * 4;
  if (bitmap.width < 1 || bitmap.height < 1 || bitmap.pixels.size() < bytes) return "";
  std::string name = SharedMemoryName();
  // O_EXCL makes the call fail on a name already in use instead of opening that object, and mode
  // 0600 limits access to the same user.
  int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return "";
  void* mapped = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
    mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  // A mapping outlives its descriptor, so the descriptor can go now. Without a mapping the name is
  // unlinked below, or the empty object would remain.
  close(fd);
  if (mapped == MAP_FAILED) {
    shm_unlink(name.c_str());
    return "";
  }
  std::memcpy(mapped, bitmap.pixels.data(), bytes);
  munmap(mapped, bytes);
  SharedSnapshotNames().insert(name);
  dispatch::MainQueue::PostAfter(kSharedMemorySeconds, [name] {
    // The timer unlinks only a name still in the set, so it does nothing once
    // RemoveSharedSnapshots has run. Unlinking removes just the name; a mapping the owner already
    // made stays valid.
    if (SharedSnapshotNames().erase(name)) shm_unlink(name.c_str());
  });
  return name;
}

// The page's surface arrived as decoded pixels (none when it could not be had).
void SurfaceArrived(const SnapshotRef& snapshot, int quality, const std::optional<Bitmap>& image) {
  if (snapshot->finished) return;
  if (!StillCurrent(*snapshot)) {
    Finish(snapshot, nullptr, "Snapshot document changed");
    return;
  }
  if (!image || image->width < 1 || image->height < 1) {
    Capture(snapshot, quality);
    return;
  }
  if (snapshot->rawWanted) {
    // When sharing fails the name is empty and the pixels go out as JPEG below.
    std::string name = ShareBitmap(*image);
    if (!name.empty()) {
      Finish(snapshot,
             {{"shm", name},
              {"width", image->width},
              {"height", image->height},
              {"bytes", static_cast<uint64_t>(image->width) * image->height * 4},
              {"surface", true}},
             std::nullopt);
      return;
    }
  }
  std::string jpeg = EncodeJPEG(*image, quality);
  // The byte limit follows from base64, which turns 3 bytes into 4 characters: at most 3142655
  // bytes become 4190208 characters, one below kSnapshotTextLimit. If quality 40 is still too
  // large, Chromium's own screenshot takes over.
  if (jpeg.size() >= kSurfaceBytesLimit) jpeg = EncodeJPEG(*image, 40);
  if (jpeg.empty() || jpeg.size() >= kSurfaceBytesLimit) {
    Capture(snapshot, quality);
    return;
  }
  Finish(snapshot, {{"data", base::Base64Encode(jpeg)}, {"surface", true}}, std::nullopt);
}

// Copies the page's surface: a lossless screenshot of the viewport, decoded.
void CopySurface(Tab& tab, std::function<void(const std::optional<Bitmap>&)> arrived) {
  CDP(tab, "Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", false}},
      [arrived](const std::optional<Json>& result, const std::optional<std::string>& error) {
        // A failed command and undecodable text both become nullopt, so receivers have one
        // no-image case to handle.
        std::optional<std::string> png =
            !error && result ? base::Base64Decode(S(*result, "data")) : std::nullopt;
        if (!png) {
          arrived(std::nullopt);
          return;
        }
        arrived(DecodePNG(*png));
      });
}

void Screenshot(Tab& tab, const SnapshotRef& snapshot, int quality) {
  // Quality 0 stands for PNG; another value is the JPEG quality.
  Json params = quality == 0 ? Json{{"format", "png"}, {"captureBeyondViewport", false}}
                             : Json{{"format", "jpeg"},
                                    {"quality", quality},
                                    {"optimizeForSpeed", true},
                                    {"captureBeyondViewport", false}};
  if (snapshot->clip.is_object()) {
    params["clip"] = snapshot->clip;
    // A clip may lie outside the visible part of the page, so the capture must be allowed to leave
    // the viewport.
    params["captureBeyondViewport"] = true;
  }
  CDP(tab, "Page.captureScreenshot", params,
      [snapshot, quality](const std::optional<Json>& result,
                          const std::optional<std::string>& error) {
        if (snapshot->finished) return;
        if (!StillCurrent(*snapshot)) {
          Finish(snapshot, nullptr, "Snapshot document changed");
        } else if (error || !result) {
          Finish(snapshot, nullptr, error.value_or("CDP rejected command"));
        } else if (S(*result, "data").size() < kSnapshotTextLimit || quality == 40) {
          // JPEG 40 is sent whatever its size, which ends the retries: a PNG request takes at most
          // three screenshots, at 0, 75 and 40.
          Finish(snapshot, *result, std::nullopt);
        } else {
          // Too large for the owner's line: PNG becomes JPEG 75, JPEG 75 becomes JPEG 40.
          Capture(snapshot, quality == 0 ? 75 : 40);
        }
      });
}

void Capture(const SnapshotRef& snapshot, int quality) {
  if (snapshot->finished) return;
  Tab* tab = StillCurrent(*snapshot);
  if (!tab) {
    Finish(snapshot, nullptr, "Snapshot document changed");
    return;
  }
  TabHosting& hosting = HostingOf(*tab);
  // The view was cleared while hidden but its window is visible, so it is shown for the capture.
  // shownForSnapshot makes the last Finish hide it again, and resetting clearedHidden lets the
  // surface copy below run.
  if (hosting.clearedHidden && hosting.browserView && hosting.window &&
      hosting.window->IsVisible()) {
    ++hosting.visibilityGeneration;
    CaptureOf(*tab).shownForSnapshot = true;
    hosting.clearedHidden = false;
    hosting.browserView->SetVisible(true);
  }
  // A surface copy covers just the viewport and is sent as JPEG or raw pixels, so PNG requests,
  // clips and pages still cleared take the plain screenshot, even when a surface was asked for.
  if (quality != 0 && snapshot->surfaceWanted && !snapshot->clip.is_object() &&
      !hosting.clearedHidden) {
    // Cleared before the copy starts: SurfaceArrived calls Capture again when the copy fails or is
    // too large, and that call must reach Screenshot instead of copying again.
    snapshot->surfaceWanted = false;
    CopySurface(*tab, [snapshot, quality](const std::optional<Bitmap>& image) {
      SurfaceArrived(snapshot, quality, image);
    });
    return;
  }
  Screenshot(*tab, snapshot, quality);
}

// A hidden page can be captured only while its last frame is still there.
bool Capturable(const Tab& tab) {
  const TabHosting& hosting = HostingOf(tab);
  return hosting.visible || (hosting.everShown && !hosting.clearedHidden);
}

}  // namespace

void PageSnapshot(Tab& tab, const Json& params, const std::string& id) {
  bool documentGiven = params.contains("document");
  Json document = params.value("document", Json());
  if (!DocumentMatches(tab, document, documentGiven)) {
    ReplyError(id, "Snapshot document changed");
    return;
  }
  if (tab.lifecycle.frozen) {
    ReplyError(id, "Page is frozen");
    return;
  }
  if (!Capturable(tab)) {
    ReplyError(id, "Page is hidden");
    return;
  }
  TabHosting& hosting = HostingOf(tab);
  Mark("page.snapshot", hosting.visible && hosting.clearedHidden ? tab.key + " cleared" : tab.key);
  // From here on each outcome has to go through Finish, which takes this hold back. The refusals
  // above reply directly because they hold nothing yet.
  ++hosting.snapshotHolds;
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->tab = tab.key;
  snapshot->generation = tab.load.documentGeneration;
  snapshot->document = document;
  snapshot->documentGiven = documentGiven;
  snapshot->request = id;
  const Json& clip = params.value("clip", Json());
  if (clip.is_object()) snapshot->clip = clip;
  snapshot->surfaceWanted = B(params, "surface");
  snapshot->rawWanted = B(params, "raw");
  // Only "jpeg" selects JPEG, at 75; a missing or different format means PNG.
  int quality = S(params, "format") == "jpeg" ? 75 : 0;
  DRMWhenReady(
      tab.key, [snapshot, quality](Tab&) { Capture(snapshot, quality); },
      [snapshot](const std::string& error) { Finish(snapshot, nullptr, error); },
      RequestClock() + 10);
}

void PageTone(Tab& tab, const Json& params, const std::string& id) {
  if (!tab.browser || tab.lifecycle.closing || tab.renderer.rendererGone) {
    ReplyError(id, "Page tone browser not ready");
    return;
  }
  if (tab.lifecycle.frozen) {
    ReplyError(id, "Page is frozen");
    return;
  }
  const TabHosting& hosting = HostingOf(tab);
  // Tone never shows a page for itself, so unlike a snapshot it refuses a hidden page even if its
  // last frame is still there.
  if (!hosting.visible || hosting.clearedHidden) {
    ReplyError(id, "Page is hidden");
    return;
  }
  int width = ClampedInt(params, "width", 1, 64);
  int height = ClampedInt(params, "height", 1, 64);
  std::string key = tab.key;
  int64_t generation = tab.load.documentGeneration;
  CopySurface(tab, [key, generation, width, height, id](const std::optional<Bitmap>& image) {
    Tab* found = FindLiveTab(key);
    if (!found || found->load.documentGeneration != generation) {
      ReplyError(id, "Snapshot document changed");
      return;
    }
    if (!image || image->width < 1 || image->height < 1) {
      ReplyError(id, "No page surface");
      return;
    }
    Bitmap samples = Downscale(*image, width, height);
    uint64_t sum = 0;
    uint64_t cover = 0;
    for (size_t i = 0; i + 3 < samples.pixels.size(); i += 4) {
      auto at = [&](size_t j) {
        // Through unsigned char first: a plain char above 127 may be negative and would turn into
        // a huge uint64_t.
        return static_cast<uint64_t>(static_cast<unsigned char>(samples.pixels[j]));
      };
      // The bytes are blue, green, red, alpha. The weights add up to 1000, so the sum is luma
      // times 1000 in whole numbers: one opaque white sample adds 255000 here and 255 to cover.
      sum += 114 * at(i) + 587 * at(i + 1) + 299 * at(i + 2);
      cover += at(i + 3);
    }
    Reply(id, {{"sum", sum},
               {"cover", cover},
               {"pixels", samples.width * samples.height},
               {"width", samples.width},
               {"height", samples.height}});
  });
}

void RemoveSharedSnapshots() {
  for (const std::string& name : SharedSnapshotNames()) shm_unlink(name.c_str());
  // Emptying the set turns the timers still pending into no-ops.
  SharedSnapshotNames().clear();
}

}  // namespace nc
