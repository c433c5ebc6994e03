#include "engine/hosting/page_views.h"

#include <unistd.h>

#include <cmath>

#include "engine/hosting/tab_hosting.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// Chromium's page view, and the view a hosted window's own surface hangs in.
constexpr const char* kPageViewClass = "RenderWidgetHostViewCocoa";
constexpr const char* kBridgedViewClass = "BridgedContentView";
constexpr int kMaxDepth = 60;
constexpr double kScaleSlack = 0.01;
// When the clearing hide repaints the window, and when it finally hides it.
constexpr double kRepaintDelays[] = {0.040, 0.090, 0.140};
constexpr double kHideDelay = 0.200;

// The first page view of the tree, with or without the visibility test.
std::shared_ptr<NSView> FindPageView(const std::shared_ptr<NSView>& root, bool visibleOnly) {
  if (!root) return nullptr;
  if (visibleOnly && root->isHidden()) return nullptr;
  if (root->className() == kPageViewClass) return root;
  for (const auto& subview : root->subviews()) {
    if (std::shared_ptr<NSView> found = FindPageView(subview, visibleOnly)) return found;
  }
  return nullptr;
}

// The window root: the content view's superview (the frame view) when there is one.
std::shared_ptr<NSView> WindowRoot(const std::shared_ptr<NSWindow>& window) {
  std::shared_ptr<NSView> content = window->contentView();
  std::shared_ptr<NSView> frame = content ? content->superview() : nullptr;
  return frame ? frame : content;
}

}  // namespace

std::shared_ptr<NSView> FindView(const std::shared_ptr<NSView>& root) {
  if (!root || root->isHiddenOrHasHiddenAncestor()) return nullptr;
  return FindPageView(root, true);
}

namespace {
void CollectPageViews(const std::shared_ptr<NSView>& view,
                      std::vector<std::shared_ptr<NSView>>& out) {
  if (!view || view->isHidden()) return;
  if (view->className() == kPageViewClass) {
    out.push_back(view);
    return;
  }
  for (const auto& subview : view->subviews()) CollectPageViews(subview, out);
}
}  // namespace

void PageViews(const std::shared_ptr<NSView>& root, std::vector<std::shared_ptr<NSView>>& out) {
  if (!root || root->isHiddenOrHasHiddenAncestor()) return;
  CollectPageViews(root, out);
}

void ViewLayers(const std::shared_ptr<NSView>& view, std::vector<LayerEntry>& out, int depth) {
  if (!view || depth > kMaxDepth) return;
  Layers(view->layer(), view, out, 0);
  for (const auto& subview : view->subviews()) ViewLayers(subview, out, depth + 1);
}

void Layers(const std::shared_ptr<CALayer>& layer, const std::shared_ptr<NSView>& owner,
            std::vector<LayerEntry>& out, int depth) {
  if (!layer || depth > kMaxDepth) return;
  if (layer->className() == "CALayerHost" && layer->contextId() != 0) {
    out.push_back({layer->contextId(), owner ? owner->className() : ""});
  }
  for (const auto& sublayer : layer->sublayers()) {
    // Sublayers of other views are visited through their own view.
    std::shared_ptr<NSView> delegate = sublayer->delegate();
    if (delegate && delegate != owner) continue;
    Layers(sublayer, owner, out, depth + 1);
  }
}

uint32_t Context(const std::shared_ptr<NSWindow>& window) {
  if (!window) return 0;
  std::vector<LayerEntry> entries;
  ViewLayers(WindowRoot(window), entries, 0);
  for (const char* preferred : {kBridgedViewClass, kPageViewClass}) {
    for (const auto& entry : entries) {
      if (entry.view == preferred) return entry.contextId;
    }
  }
  return 0;
}

NSRect ExtensionPageRect(const std::shared_ptr<NSWindow>& window) {
  if (!window) return NSRect();
  std::shared_ptr<NSView> reference = window->contentView();
  if (!FindPageView(reference, false)) reference = WindowRoot(window);
  std::shared_ptr<NSView> page = FindPageView(reference, false);
  if (!page) return NSRect();
  NSRect rect = page->convertRectToView(page->bounds(), reference);
  if (!reference->isFlipped()) {
    rect.origin.y = reference->bounds().size.height - (rect.origin.y + rect.size.height);
  }
  return rect;
}

std::optional<bool> WindowOnScreen(const std::shared_ptr<NSWindow>& window) {
  if (!window) return std::nullopt;
  std::optional<std::vector<WindowListEntry>> list = CopyOnScreenWindowList();
  if (!list) return std::nullopt;
  pid_t self = getpid();
  for (const auto& entry : *list) {
    if (entry.windowNumber == window->windowNumber() && entry.ownerPid == self) return true;
  }
  return false;
}

void PageFollowScale(Tab& tab, double scale) {
  const std::shared_ptr<NSWindow>& window = HostingOf(tab).nativeWindow;
  if (!window) return;
  if (std::fabs(window->backingScaleFactor() - scale) < kScaleSlack) return;
  for (const NSScreen& screen : NSScreen::screens()) {
    if (std::fabs(screen.backingScaleFactor - scale) < kScaleSlack) {
      window->setFrameOrigin(screen.frame.origin);
      return;
    }
  }
}

void ResizeExtensionWindow(const std::shared_ptr<NSWindow>& window, double width, double height) {
  if (!window) return;
  std::shared_ptr<NSView> page = FindPageView(WindowRoot(window), false);
  if (!page) return;
  // The page's frame in window coordinates has the page's size in screen coordinates too.
  NSRect pageRect = page->convertRectToView(page->bounds(), nullptr);
  NSRect frame = window->frame();
  // The window keeps its border and chrome around a page of the requested size.
  double newWidth = width + (frame.size.width - pageRect.size.width);
  double newHeight = height + (frame.size.height - pageRect.size.height);
  if (std::fabs(frame.size.width - newWidth) < 0.5 &&
      std::fabs(frame.size.height - newHeight) < 0.5) {
    return;
  }
  window->setFrame(NSMakeRect(frame.origin.x, frame.origin.y + (frame.size.height - newHeight),
                              newWidth, newHeight),
                   true);
}

namespace {

// The hosting of the tab of `key` when it still waits for the clearing hide of generation
// `generation`.
TabHosting* StillHiding(const std::string& key, int64_t generation) {
  Tab* found = FindLiveTab(key);
  if (!found) return nullptr;
  TabHosting& hosting = HostingOf(*found);
  return hosting.visibilityGeneration == generation ? &hosting : nullptr;
}

}  // namespace

// Makes the browser view invisible, repaints the window a few times so that its surface
// loses the page's last frame, then hides the window. A later show or hide (a new
// visibility generation) stops the remaining steps.
void HideClearing(Tab& tab) {
  TabHosting& hosting = HostingOf(tab);
  hosting.snapshotHeld = hosting.snapshotHolds > 0;
  if (hosting.snapshotHeld) return;  // the snapshot runs the hide again when it is done
  int64_t generation = ++hosting.visibilityGeneration;
  hosting.clearedHidden = true;
  if (hosting.browserView) hosting.browserView->SetVisible(false);
  std::string key = tab.key;
  for (double delay : kRepaintDelays) {
    dispatch::MainQueue::PostAfter(delay, [key, generation] {
      TabHosting* hosting = StillHiding(key, generation);
      if (hosting && hosting->window)
        hosting->window->SetBackgroundColor(hosting->window->GetBackgroundColor());
    });
  }
  dispatch::MainQueue::PostAfter(kHideDelay, [key, generation] {
    TabHosting* hosting = StillHiding(key, generation);
    if (hosting && hosting->window) hosting->window->Hide();
  });
}

}  // namespace nc
