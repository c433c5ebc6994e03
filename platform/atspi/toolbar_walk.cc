/*
 * Walks an element tree depth first and appends buttons and matches to a result that the caller
 * may pass on to further walks.
 */
#include "platform/atspi/toolbar_walk.h"

#include <strings.h>

namespace atspi {
namespace {

void Walk(Tree& tree, const Element& element, const std::string& name, WalkResult& result,
          int depth) {
  // The root has depth 0, so a chain is read down to depth 30, which is 31 elements.
  if (depth > kWalkDepth || result.visited.size() >= kWalkElements) return;
  // Marking the element before reading it also ends cycles.
  if (!result.visited.insert(element).second) return;
  std::string role = tree.Role(element);
  // Web content is the page's own: its buttons are not the browser's.
  if (role == "document web") return;
  if (IsButtonRole(role)) {
    Button button = tree.Describe(element, role);
    // Pressable comes last because it may cost a bus call, made only for buttons with the right
    // name.
    if (!name.empty() && SameName(button.label, name) && tree.Pressable(element)) {
      result.matches.push_back(element);
    }
    result.buttons.push_back(std::move(button));
  }
  for (const Element& child : tree.Children(element)) {
    Walk(tree, child, name, result, depth + 1);
  }
}

}  // namespace

bool IsButtonRole(const std::string& role) {
  return role == "push button" || role == "toggle button" || role == "push button menu";
}

bool SameName(const std::string& label, const std::string& name) {
  return label.size() == name.size() && strcasecmp(label.c_str(), name.c_str()) == 0;
}

void WalkButtons(Tree& tree, const Element& root, const std::string& name, WalkResult& result) {
  Walk(tree, root, name, result, 0);
}

}  // namespace atspi
