#include "engine/tabs/tab_observer.h"

#include <algorithm>

namespace nc {
namespace {

std::vector<TabObserver*>& Observers() {
  static auto* observers = new std::vector<TabObserver*>();
  return *observers;
}

}  // namespace

void AddTabObserver(TabObserver* observer) {
  std::vector<TabObserver*>& observers = Observers();
  if (std::find(observers.begin(), observers.end(), observer) == observers.end()) {
    observers.push_back(observer);
  }
}

const std::vector<TabObserver*>& TabObservers() { return Observers(); }

}  // namespace nc
