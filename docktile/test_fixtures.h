// What the plug-in's tests share: scratch folders, solid-colour artwork and colour
// comparisons.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/desktop/icns_file.h"
#include "platform/desktop/image.h"
#include "platform/desktop/png_file.h"

namespace docktile_test {

namespace fs = std::filesystem;
using desktop::Image;

inline fs::path scratchFolder() {
  char pattern[] = "/tmp/nuv-docktile-XXXXXX";
  return mkdtemp(pattern);
}

// An opaque colour.
inline Image::Rgba rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }

// A 1024-pixel picture, clear except the rectangle (x, y, w, h) in `colour`.
inline Image block(Image::Rgba colour, double x, double y, double w, double h) {
  return Image::drawn(1024, 1024, [&](cairo_t* cr) {
    cairo_set_source_rgb(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
  });
}
inline Image solid(Image::Rgba colour) { return block(colour, 0, 0, 1024, 1024); }

inline void writePng(const fs::path& file, const Image& image) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(desktop::PngFile::writeAtomically(file, desktop::PngFile::encode(image)));
}

// An icon file the way the artwork is shipped: one 512-pixel PNG entry.
inline void writeIcns(const fs::path& file, Image::Rgba colour) {
  fs::create_directories(file.parent_path());
  Image picture = Image::drawn(512, 512, [&](cairo_t* cr) {
    cairo_set_source_rgb(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
    cairo_paint(cr);
  });
  ASSERT_TRUE(desktop::PngFile::writeAtomically(file, desktop::IcnsFile::encode(picture, "ic09")));
}

// Colours match when no channel differs by more than `tolerance`.
inline testing::AssertionResult near(Image::Rgba actual, Image::Rgba expected, int tolerance = 2) {
  auto close = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
  if (close(actual.r, expected.r) && close(actual.g, expected.g) && close(actual.b, expected.b) &&
      close(actual.a, expected.a)) {
    return testing::AssertionSuccess();
  }
  auto text = [](Image::Rgba c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ", " + std::to_string(c.a) + ")";
  };
  return testing::AssertionFailure() << text(actual) << " is not " << text(expected);
}

}  // namespace docktile_test
