#include "engine/tabs/renderer_messages.h"

#include <map>

namespace nc {
namespace {

std::map<std::string, RendererMessageHandler>& Handlers() {
  static std::map<std::string, RendererMessageHandler> handlers;
  return handlers;
}

}  // namespace

void RegisterRendererMessage(const std::string& name, RendererMessageHandler handler) {
  Handlers()[name] = std::move(handler);
}

const RendererMessageHandler* FindRendererMessage(const std::string& name) {
  auto found = Handlers().find(name);
  return found == Handlers().end() ? nullptr : &found->second;
}

}  // namespace nc
