// "page.snapshot" and "page.tone": an image of a tab's page for the owner, and the summed
// luma and alpha of a few samples of it, from which the owner picks a light or dark frame.
//
// The page's pixels come from Chromium's screenshot of the page (Page.captureScreenshot):
// encoded by Chromium for a plain snapshot; decoded here (libpng) for a copy of the
// surface, which goes to the owner as JPEG (libjpeg-turbo) or as raw BGRA pixels in a
// POSIX shared-memory object that the owner maps within 20 s.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void PageSnapshot(Tab& tab, const Json& params, const std::string& id);
void PageTone(Tab& tab, const Json& params, const std::string& id);

// A screenshot's base64 text at or above this length is taken again at a lower quality.
constexpr size_t kSnapshotTextLimit = 4190209;
// An encoded surface must stay below this many bytes.
constexpr size_t kSurfaceBytesLimit = 3142656;
// How long a raw snapshot's shared-memory name stays.
constexpr double kSharedMemorySeconds = 20;

// Removes the raw snapshots' shared-memory objects that are still there (at teardown).
void RemoveSharedSnapshots();

}  // namespace nc
