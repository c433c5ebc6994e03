// Feed documents and stored release records come from outside: neither reader may
// crash, and whatever the feed reader accepts must survive the stored form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updater/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool http : {false, true}) {
    auto release = NuvUpdate::Update::parse(text, http, "x86_64");
    if (release) {
      auto back = NuvUpdate::Update::Release::fromStored(release->stored());
      if (back.build != release->build || back.archive != release->archive) __builtin_trap();
    }
  }
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  try {
    NuvUpdate::Update::Release::fromStored(doc);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
