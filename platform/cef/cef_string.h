// CefString: the layer's string, UTF-8 text in a std::string.
//
// It adds only what callers of the layer use beyond std::string: ToString() and the
// conversions to and from std::string.
#pragma once

#include <string>
#include <string_view>

class CefString : public std::string {
 public:
  CefString() = default;
  CefString(const char* text) : std::string(text ? text : "") {}
  CefString(const char* text, size_t size) : std::string(text, size) {}
  CefString(std::string text) : std::string(std::move(text)) {}
  CefString(std::string_view text) : std::string(text) {}

  const std::string& ToString() const { return *this; }
};
