// The owner's view of a tab's hosted surface: "layer.changed" with the surface's context
// id, logical and pixel size, scale, visibility, document generation and renderer.
#pragma once

namespace nc {

struct Tab;

// Sends "layer.changed" when the report differs from the last one sent (internal tabs
// keep the report but send nothing).
void PublishOwnCEFSurface(Tab& tab);

// Confirms a "tab.resize" that named a serial with "tab.resized", once the surface has
// the requested size (rounded); a stale frame leaves the serial waiting.
void AcknowledgeResize(Tab& tab);

}  // namespace nc
