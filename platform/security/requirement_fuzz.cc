// Requirement texts and bundle seals are read from outside; neither reader may crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/security/bundle_manifest.h"
#include "platform/security/requirement.h"

// A manifest that parses must keep its items through Serialize and a second Parse, or the trap
// reports the input. Compiled requirements are evaluated against empty facts, so certificate
// clauses meet an empty chain.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto requirement = security::Requirement::Compile(text)) {
    requirement->IsSatisfiedBy(security::SignatureFacts{});
  }
  if (auto manifest = security::Manifest::Parse(text)) {
    auto again = security::Manifest::Parse(manifest->Serialize());
    if (!again || again->items != manifest->items) __builtin_trap();
  }
  security::LinkStaysInside("Contents/a/b", text);
  return 0;
}
