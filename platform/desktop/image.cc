/*
 * Keeps pictures as cairo ARGB32 surfaces, whether decoded from a file through gdk-pixbuf or
 * painted by a callback. Both ways end in the constructor, which takes over the surface. Colours
 * are stored premultiplied, so loading multiplies them by alpha and pixel() divides them again.
 */
#include "platform/desktop/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace desktop {
namespace {

// gdk-pixbuf keeps straight (not premultiplied) RGB(A) bytes; cairo wants premultiplied
// native-endian ARGB words.
cairo_surface_t* surfaceFromPixbuf(GdkPixbuf* pixbuf) {
  int width = gdk_pixbuf_get_width(pixbuf);
  int height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  // Rows may be padded, so both sides step by their own stride and not by width times channels.
  int from_stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* from = gdk_pixbuf_read_pixels(pixbuf);

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_flush(surface);
  unsigned char* to = cairo_image_surface_get_data(surface);
  int to_stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const guint8* in = from + y * from_stride;
    auto* out = reinterpret_cast<uint32_t*>(to + y * to_stride);
    for (int x = 0; x < width; ++x, in += channels) {
      uint32_t a = alpha ? in[3] : 255;
      // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255, stored as 100.
      uint32_t r = (in[0] * a + 127) / 255;
      uint32_t g = (in[1] * a + 127) / 255;
      uint32_t b = (in[2] * a + 127) / 255;
      out[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  // Cairo requires a flush before its pixels are touched directly and this call afterwards, or it
  // may use stale contents.
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace

// Takes over the caller's reference, so callers must not destroy the surface themselves.
Image::Image(cairo_surface_t* surface) : surface_(surface, cairo_surface_destroy) {}

std::optional<Image> Image::load(const std::filesystem::path& file) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (!pixbuf) {
    g_clear_error(&error);
    return std::nullopt;
  }
  Image image(surfaceFromPixbuf(pixbuf));
  // The pixels were copied into the surface, so the pixbuf is no longer needed.
  g_object_unref(pixbuf);
  return image;
}

Image Image::drawn(int width, int height, const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  // A new ARGB32 surface is fully transparent, so whatever `draw` leaves unpainted stays clear.
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return Image(surface);
}

int Image::width() const { return cairo_image_surface_get_width(surface()); }
int Image::height() const { return cairo_image_surface_get_height(surface()); }

void Image::drawInRect(cairo_t* cr, double x, double y, double width, double height) const {
  // An empty image would make the scale below divide by zero.
  if (this->width() == 0 || this->height() == 0) return;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  // From here on units are image pixels, which is why the rectangle below has the image's own
  // size.
  cairo_scale(cr, width / this->width(), height / this->height());
  cairo_set_source_surface(cr, surface(), 0, 0);
  // Scaling down by a large factor (1024 to 16 pixels) needs a filter that averages.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // Filter samples beyond the border repeat the edge pixels; without this the edges would fade
  // into transparency.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, 0, 0, this->width(), this->height());
  cairo_fill(cr);
  cairo_restore(cr);
}

Image::Rgba Image::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height()) return {};
  cairo_surface_flush(surface());
  const unsigned char* data = cairo_image_surface_get_data(surface());
  uint32_t word =
      reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface()))[x];
  uint32_t a = word >> 24;
  if (a == 0) return {};
  // Rounded to nearest, yet the round trip can lose a little: 200 at alpha 128 was stored as 100
  // and comes back as 199. Alpha zero has returned already, so the division is defined.
  auto straight = [a](uint32_t premultiplied) {
    return static_cast<uint8_t>((premultiplied * 255 + a / 2) / a);
  };
  return {straight((word >> 16) & 0xff), straight((word >> 8) & 0xff), straight(word & 0xff),
          static_cast<uint8_t>(a)};
}

}  // namespace desktop
