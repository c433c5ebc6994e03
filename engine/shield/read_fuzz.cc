// Fuzzes the rule-file reader with arbitrary bytes, then asks the engine every kind of
// question so that whatever was built is also read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/shield/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Most inputs get a valid magic line so that the fuzzer spends its time on records.
  std::string bytes;
  if (!input.empty() && (input[0] & 1)) {
    bytes = "DIZOVEREZ1\n";
    bytes.append(input.substr(1));
  } else {
    bytes.assign(input);
  }
  shield::Engine engine;
  if (!engine.Read(bytes)) return 0;

  (void)engine.RuleCount();
  (void)engine.TokenlessCount();
  (void)engine.OwnSiteCount();
  (void)engine.GenericBytes();
  for (std::string_view host : {"example.com", "a.b.example.co.uk", "", "x."}) {
    (void)engine.Own(host);
    std::string url = "https://" + std::string(host) + "/ads/banner.js?x=1";
    (void)engine.GenericOff(url, host);
    shield::Request request{url, host, shield::kScript, 0};
    bool excepted = false;
    (void)engine.Blocks(request, &excepted);
  }
  return 0;
}
