// The layer's numbers for the browser commands it runs through OnChromeCommand.
#pragma once

namespace cef::command_ids {

constexpr int kDevTools = 40250;
constexpr int kDevToolsConsole = 40251;
constexpr int kDevToolsInspect = 40252;
constexpr int kDevToolsToggle = 40254;

struct Named {
  const char* name;
  int id;
};
extern const Named kNamed[4];

}  // namespace cef::command_ids
