// The walk over a window's accessibility tree that finds the buttons of the window's own
// interface (its toolbar, menus and bubbles), and the ones a name presses. Web content is
// never entered: only the browser's own controls are listed.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace atspi {

// An element of the accessibility tree: the bus name of its application and its path.
struct Element {
  std::string bus;
  std::string path;
  bool operator<(const Element& other) const {
    return bus != other.bus ? bus < other.bus : path < other.path;
  }
  bool operator==(const Element& other) const { return bus == other.bus && path == other.path; }
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// One button as the accessibility tree describes it.
struct Button {
  std::string role;        // "push button", "toggle button" or "push button menu"
  std::string label;       // the accessible name
  std::string help;        // the accessible description (the button's tooltip)
  std::string identifier;  // the toolkit's class of the element ("ToolbarButton", ...)
  std::optional<double> value;
  Rect frame;  // in screen coordinates; zero when the element has no extents
};

// What the walk reads of a tree: the bus client answers over D-Bus, tests from a table.
class Tree {
 public:
  virtual ~Tree() = default;
  // The role's name ("push button", "document web", ...), "" when the element has none.
  virtual std::string Role(const Element& element) = 0;
  virtual std::vector<Element> Children(const Element& element) = 0;
  virtual Button Describe(const Element& element, const std::string& role) = 0;
  // Whether the element offers an action to perform.
  virtual bool Pressable(const Element& element) = 0;
};

constexpr int kWalkDepth = 30;
constexpr size_t kWalkElements = 5000;

struct WalkResult {
  std::vector<Button> buttons;
  std::vector<Element> matches;  // the pressable buttons whose label is the name
  std::set<Element> visited;     // shared by the walks of one window and its child windows
};

bool IsButtonRole(const std::string& role);
// Label comparison as a user types a name: any case.
bool SameName(const std::string& label, const std::string& name);

// Walks `root`'s tree depth first: at most kWalkDepth deep and kWalkElements elements
// over all walks that share `result`, each element once, never inside "document web".
// A button whose label is `name` (when not empty) and that can be pressed is a match.
void WalkButtons(Tree& tree, const Element& root, const std::string& name, WalkResult& result);

}  // namespace atspi
