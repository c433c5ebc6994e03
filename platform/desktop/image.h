// A picture in memory: a cairo image surface in premultiplied ARGB32, the form that
// cairo draws into and from. Copies of an Image share its pixels.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace desktop {

class Image {
 public:
  // Reads any image file that gdk-pixbuf knows (PNG, icns, ...); none when the file is
  // missing or does not decode. An icns file gives its largest picture.
  static std::optional<Image> load(const std::filesystem::path& file);
  // A transparent image of `width` by `height` pixels, painted by `draw` (y points down).
  static Image drawn(int width, int height, const std::function<void(cairo_t*)>& draw);

  int width() const;
  int height() const;
  cairo_surface_t* surface() const { return surface_.get(); }

  // Paints the whole image scaled into the rectangle (x, y, width, height) of `cr`.
  void drawInRect(cairo_t* cr, double x, double y, double width, double height) const;

  // One pixel, with its colour no longer premultiplied; for checks and tests.
  struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
  };
  Rgba pixel(int x, int y) const;

 private:
  explicit Image(cairo_surface_t* surface);
  std::shared_ptr<cairo_surface_t> surface_;
};

}  // namespace desktop
