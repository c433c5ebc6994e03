// A small client of the desktop's accessibility interface (AT-SPI) over D-Bus: it finds
// the accessibility bus that a session bus announces and reads the elements that
// applications publish there. Every call waits at most a short while, and a reader gives
// up once its deadline passes, so a hung application never holds its caller long.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/atspi/toolbar_walk.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace atspi {

class BusTree : public Tree {
 public:
  // Connects to the accessibility bus that `session_bus` (a D-Bus address) announces.
  // Null with `error` set when there is none. Reads stop `budget` after the connection,
  // or once `stop` (when given) is set.
  static std::unique_ptr<BusTree> Connect(const std::string& session_bus,
                                          std::chrono::milliseconds budget, std::string* error,
                                          std::shared_ptr<std::atomic<bool>> stop = nullptr);
  ~BusTree() override;

  // The applications registered on the bus.
  std::vector<Element> Applications();

  std::string Role(const Element& element) override;
  std::vector<Element> Children(const Element& element) override;
  Button Describe(const Element& element, const std::string& role) override;
  bool Pressable(const Element& element) override;

  std::string Name(const Element& element);
  Rect Extents(const Element& element);
  // Whether the element is on screen (its "showing" state).
  bool Showing(const Element& element);
  // The attributes of the document an element presents ("URI", "Title", ...).
  std::map<std::string, std::string> DocumentAttributes(const Element& element);
  enum class PressResult { kPressed, kRefused, kNoAnswer };
  // Performs the element's first action. It is not cut short by the reading budget: a
  // press that was decided on is made.
  PressResult Press(const Element& element);

  // Whether reads stopped early (the budget was spent or a stop was asked for): what was
  // read is then incomplete.
  bool OutOfTime() const {
    return (stop_ && stop_->load()) || std::chrono::steady_clock::now() > deadline_;
  }

 private:
  BusTree(GDBusConnection* connection, std::chrono::steady_clock::time_point deadline,
          std::shared_ptr<std::atomic<bool>> stop)
      : connection_(connection), deadline_(deadline), stop_(std::move(stop)) {}
  // The reply of `method`, or null when it failed, timed out or the budget is spent.
  // Takes `args` (floating) in any case.
  GVariant* Call(const Element& element, const char* interface, const char* method, GVariant* args,
                 const char* reply_type);
  // Property `name` of `interface`, unboxed; null as for Call.
  GVariant* Property(const Element& element, const char* interface, const char* name);
  std::string StringProperty(const Element& element, const char* name);

  GDBusConnection* connection_;
  std::chrono::steady_clock::time_point deadline_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace atspi
