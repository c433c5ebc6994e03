/*
 * Takes a snapshot of the frames on the bus, each with its extents and whether it holds the wanted
 * document, and picks one from that snapshot alone. The chosen frame's application is then asked
 * again for showing windows that overlap the frame. WalkBrowserWindow runs the button walk over
 * that result, frame first. A read that fails gives an empty or zero value, so a silent
 * application looks like one without windows.
 */
#include "platform/atspi/browser_window.h"

#include <set>

namespace atspi {
namespace {

bool SameRect(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Edges that only touch do not count: with x 0 and width 100 against x 100, the test 100 < 100
// fails.
bool Overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The addresses of the documents inside a window, found within the walk's limits.
void CollectDocuments(BusTree& tree, const Element& element, int depth, std::set<Element>& visited,
                      std::vector<std::string>& urls) {
  if (depth > kWalkDepth || visited.size() >= kWalkElements) return;
  if (!visited.insert(element).second) return;
  if (tree.Role(element) == "document web") {
    urls.push_back(tree.DocumentAttributes(element)["URI"]);
    // The walk stops at the outermost document, so the address of a page embedded in it never
    // counts as the window's.
    return;
  }
  for (const Element& child : tree.Children(element)) {
    CollectDocuments(tree, child, depth + 1, visited, urls);
  }
}

struct Candidate {
  Element frame;
  Element application;
  Rect extents;
  bool shows_page = false;
};

}  // namespace

std::optional<BrowserWindow> FindBrowserWindow(BusTree& tree, const WindowQuery& query) {
  std::vector<Candidate> frames;
  for (const Element& application : tree.Applications()) {
    for (const Element& top : tree.Children(application)) {
      if (tree.Role(top) != "frame") continue;
      Candidate candidate{top, application, tree.Extents(top)};
      // A fresh set for each frame gives each one the full element limit.
      std::set<Element> visited;
      std::vector<std::string> urls;
      CollectDocuments(tree, top, 0, visited, urls);
      for (const std::string& url : urls) candidate.shows_page |= url == query.document_url;
      frames.push_back(candidate);
    }
  }
  // Null means none or several, and either way the next, different filter is tried. Two frames on
  // the same page fail the first pick, and the bounds then decide between them. The pointer leads
  // into `frames`, which must not change afterwards.
  auto pick = [&](bool by_page, bool by_bounds) -> const Candidate* {
    const Candidate* found = nullptr;
    for (const Candidate& candidate : frames) {
      if (by_page && !candidate.shows_page) continue;
      if (by_bounds && (!query.bounds || !SameRect(candidate.extents, *query.bounds))) continue;
      if (found) return nullptr;  // not one window
      found = &candidate;
    }
    return found;
  };
  const Candidate* chosen = pick(true, false);
  if (!chosen) chosen = pick(true, true);
  if (!chosen) chosen = pick(false, true);
  if (!chosen) return std::nullopt;

  BrowserWindow window{chosen->frame, {}};
  for (const Element& top : tree.Children(chosen->application)) {
    // Another frame is a browser window in its own right, even when it overlaps this one.
    if (top == chosen->frame || tree.Role(top) == "frame" || !tree.Showing(top)) continue;
    if (Overlap(tree.Extents(top), chosen->extents)) window.child_windows.push_back(top);
  }
  return window;
}

WalkResult WalkBrowserWindow(Tree& tree, const BrowserWindow& window, const std::string& name) {
  WalkResult result;
  WalkButtons(tree, window.frame, name, result);
  for (const Element& child : window.child_windows) WalkButtons(tree, child, name, result);
  return result;
}

}  // namespace atspi
