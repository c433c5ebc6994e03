// The question the request check asks the content blocker about one request, and the
// bits that describe what kind of request it is.
#pragma once

#include <cstdint>
#include <string_view>

namespace shield {

// Request kinds, as carried in a request's type bits and in a rule's type mask.
// A rule's mask of 0 means every kind.
enum TypeBit : uint16_t {
  kScript = 0x001,  // scripts and workers
  kImage = 0x002,   // images and favicons
  kStylesheet = 0x004,
  kFont = 0x008,
  kMedia = 0x010,
  kXhr = 0x020,        // XHR and fetch
  kWebSocket = 0x040,  // never produced by the engine: a rule of only this bit never matches
  kPing = 0x080,
  kOther = 0x100,
  kDocument = 0x200,  // main frame and sub-frames
  kPopup = 0x400,     // added to kDocument for the main frame of a popup browser
};

// Rule flags: anchors, case, party and frame conditions of one network rule.
enum RuleFlag : uint8_t {
  kHostAnchor = 0x01,     // match starts at the host or just after one of its dots
  kStartAnchor = 0x02,    // match starts at the start of the URL
  kEndAnchor = 0x04,      // match ends at the end of the URL
  kMatchCase = 0x08,      // compare as written instead of in lower case
  kSameSite = 0x10,       // request and page share a registrable domain
  kCrossSite = 0x20,      // request and page have different registrable domains
  kMainFrameOnly = 0x40,  // document request of the main frame
  kSubFrameOnly = 0x80,   // document request of a sub-frame
};

// One request as the browser reports it. The views must outlive the question.
struct Request {
  std::string_view url;        // as reported, not lowered
  std::string_view page_host;  // host of the page the request belongs to, lower case
  uint16_t types = 0;          // TypeBit values
  uint8_t main_frame = 0;      // 1 for a main-frame request
};

}  // namespace shield
