// Feeds damaged settings files to the settings-file reader: it must never crash, and
// what it accepts must survive a write and a second read.
//
// The parser lives in a system library that carries no coverage instrumentation, so
// random bytes would rarely get past its first check. Each input instead damages a
// valid file: its first byte picks the binary or the XML form of a sample
// dictionary, and each following pair of bytes overwrites one byte of it (position,
// value); an odd last byte cuts the file at that position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/property_list.h"

namespace {

using NuvStore::Value;

const std::string& sample(bool xml) {
  static const std::string binary = [] {
    Value::Dictionary nested = {{"inner", Value(Value::Array{Value("a"), Value(-2), Value(0.5)})}};
    Value::Dictionary dictionary = {
        {"update.checked", Value(NuvStore::Date(std::chrono::seconds(1734400000)))},
        {"update.dice", Value(0.25)},
        {"update.installed.build", Value(4711)},
        {"ai.use", Value("asked")},
        {"models.mac.kept", Value(true)},
        {"agents.explicit-connections.v1", Value(Value::Array{Value("one"), Value("two")})},
        {"blob", Value(NuvStore::Bytes{0, 1, 2, 3})},
        {"nested", Value(nested)},
    };
    return NuvStore::PropertyList::encode(dictionary);
  }();
  static const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>ai.use</key><string>on &amp; off</string><key>n</key><integer>-5</integer>"
      "<key>r</key><real>0.5</real><key>d</key><date>2026-01-01T00:00:00Z</date>"
      "<key>b</key><data>AAEC</data><key>t</key><true/><key>a</key><array><string>x</string>"
      "<dict><key>k</key><false/></dict></array></dict></plist>\n";
  return xml ? text : binary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string bytes = sample(data[0] & 1);
  size_t i = 1;
  for (; i + 1 < size; i += 2) bytes[data[i] % bytes.size()] = static_cast<char>(data[i + 1]);
  if (i < size) bytes.resize(data[i] % bytes.size());

  auto dictionary = NuvStore::PropertyList::parseDictionary(bytes);
  if (!dictionary) return 0;
  if (!NuvStore::PropertyList::parseDictionary(NuvStore::PropertyList::encode(*dictionary)))
    abort();
  return 0;
}
