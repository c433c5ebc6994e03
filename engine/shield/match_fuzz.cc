// Fuzzes the matcher: the input is a few rule records, a URL and a page host, and the
// indexed decision must equal a plain scan over every rule.
//
// Input layout: byte 0 picks the request kind, byte 1 the main-frame flag; the rest is
// split at 0xFF bytes into records, page host and any number of URLs, so that one
// engine (costly to index) answers several questions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/shield/engine.h"
#include "engine/shield/reference_scan.h"

namespace {

std::string_view CutAt(std::string_view& rest, char separator) {
  size_t at = rest.find(separator);
  std::string_view head = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const uint16_t kTypes[] = {shield::kScript,   shield::kImage,
                                    shield::kDocument, shield::kDocument | shield::kPopup,
                                    shield::kOther,    0};
  uint16_t types = kTypes[data[0] % 6];
  uint8_t main_frame = data[1] & 1;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string_view records = CutAt(rest, '\xff');
  std::string_view page_host = CutAt(rest, '\xff');

  shield::Engine engine;
  if (!engine.Read("DIZOVEREZ1\n" + std::string(records))) std::abort();
  (void)engine.Own(page_host);
  // The reference is exponential in stars; compare only where it stays quick.
  const bool compare = std::count(records.begin(), records.end(), '*') <= 6;

  do {
    std::string_view url = CutAt(rest, '\xff');
    shield::Request request{url, page_host, types, main_frame};
    shield::reference::Decision got;
    got.blocked = engine.Blocks(request, &got.excepted);
    (void)engine.GenericOff(url, page_host);
    if (!compare || url.size() > 256) continue;
    shield::reference::Decision want = shield::reference::Decide(engine, request);
    if (!(got == want)) {
      std::fprintf(stderr, "index decided %d/%d, plain scan %d/%d\n", got.blocked, got.excepted,
                   want.blocked, want.excepted);
      std::abort();
    }
  } while (!rest.empty());
  return 0;
}
