// nc::EngineState: the process-wide tables of one engine folder, held in one object.
//
// A folder declares its state as a subclass, makes it in its install step with
// InstallEngineState<T>() and reaches it through EngineStateOf<T>() (usually behind an
// accessor of its own). DestroyEngineStates() ends every state in reverse order of
// registration, so a folder's state goes before the states of the folders below it; a
// state's destructor is where its records are released (servers stopped, files removed,
// callbacks dropped unanswered).
//
// A state that is used before its install step, or again after teardown, is made on
// that first use and registered then: a unit test installs only what it uses, and late
// work after teardown finds empty tables, as it always has.
#pragma once

#include <atomic>
#include <memory>

namespace nc {

class EngineState {
 public:
  virtual ~EngineState() = default;
};

namespace engine_state_internal {

// The slot of one state type: the live object, or null.
template <typename T>
std::atomic<T*>& Slot() {
  static std::atomic<T*> slot{nullptr};
  return slot;
}

// Registers `state` as the newest state; `clearSlot` empties its slot when it ends.
void Register(std::unique_ptr<EngineState> state, void (*clearSlot)());

// Runs `make` under the registry's lock; `make` checks its slot again there.
void MakeOnce(void (*make)());

template <typename T>
void Make() {
  if (Slot<T>().load(std::memory_order_acquire)) return;
  auto state = std::make_unique<T>();
  Slot<T>().store(state.get(), std::memory_order_release);
  Register(std::move(state), [] { Slot<T>().store(nullptr, std::memory_order_release); });
}

}  // namespace engine_state_internal

// The live state of type T, made and registered on first use.
template <typename T>
T& EngineStateOf() {
  T* state = engine_state_internal::Slot<T>().load(std::memory_order_acquire);
  if (state) return *state;
  engine_state_internal::MakeOnce(&engine_state_internal::Make<T>);
  return *engine_state_internal::Slot<T>().load(std::memory_order_acquire);
}

// A folder's install step: makes and registers its state, unless it is live already.
template <typename T>
T& InstallEngineState() {
  return EngineStateOf<T>();
}

// Ends every live state, newest first. A state made while this runs (by a destructor
// that reaches a state already ended) is ended in turn.
void DestroyEngineStates();

}  // namespace nc
