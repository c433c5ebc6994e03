#include "engine/base/engine_state.h"

#include <mutex>
#include <utility>
#include <vector>

namespace nc {
namespace {

struct Registered {
  std::unique_ptr<EngineState> state;
  void (*clearSlot)();
};

// Guards the list and the making of states; never held while a state ends.
std::mutex& RegistryLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

// Live states, oldest first. Never destroyed itself, so a late use at exit finds it.
std::vector<Registered>& Registry() {
  static auto* registry = new std::vector<Registered>();
  return *registry;
}

}  // namespace

namespace engine_state_internal {

void Register(std::unique_ptr<EngineState> state, void (*clearSlot)()) {
  Registry().push_back({std::move(state), clearSlot});
}

void MakeOnce(void (*make)()) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  make();
}

}  // namespace engine_state_internal

void DestroyEngineStates() {
  while (true) {
    Registered newest;
    {
      std::lock_guard<std::mutex> lock(RegistryLock());
      if (Registry().empty()) return;
      newest = std::move(Registry().back());
      Registry().pop_back();
    }
    // The slot still holds the state while it ends, so its destructor reaches its own
    // tables through the ordinary accessor.
    newest.state.reset();
    newest.clearSlot();
  }
}

}  // namespace nc
