/*
 * Builds the charm icon from picture files: pieces() settles the colours and loads the images, and
 * image() passes them to compose() on a fresh canvas. compose() lays down the ground, then clips
 * to the rounded square and paints the left piece and the right piece in turn. Each goes through
 * drawPiece() onto a layer of its own, whose blurred alpha becomes its shadow. A missing piece
 * ends the whole icon, while a missing ground is replaced by a drawn one.
 */
#include "docktile/charm_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace CharmDraw {
namespace {

using desktop::Image;

// The pieces' shadow: colour, opacity, offset (downwards) and blur radius.
constexpr double kShadowRed = 0.24, kShadowGreen = 0.12, kShadowBlue = 0.16, kShadowAlpha = 0.22;
constexpr double kShadowOffsetY = 12;
// This gives box passes of radius 10, so three of them spread the shape by at most 30 pixels; with
// the offset, the shadow reaches no more than 18 above a piece and 42 below it.
constexpr double kShadowBlur = 20;

// Leaves the outline as the current path for the caller to fill or clip. Cairo joins each arc to
// the end of the last with a straight line, which makes the sides; the new path at the start keeps
// an earlier point from being joined in.
void roundedSquare(cairo_t* cr) {
  const double x = kSquareOrigin, y = kSquareOrigin, side = kSquareSide, r = kCornerRadius;
  cairo_new_path(cr);
  cairo_arc(cr, x + side - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + side - r, y + side - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + side - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// One pass of a box blur of radius `r` along rows (stride 1) or columns (stride width).
void boxBlur(const std::vector<float>& in, std::vector<float>& out, int width, int height, int r,
             bool rows) {
  const int lines = rows ? height : width, length = rows ? width : height;
  const int step = rows ? 1 : width;
  const float scale = 1.0f / (2 * r + 1);
  for (int line = 0; line < lines; ++line) {
    const int start = rows ? line * width : line;
    // Outside the picture counts as transparent.
    auto value = [&](int i) { return (i < 0 || i >= length) ? 0.0f : in[start + i * step]; };
    // A running sum makes the cost independent of the radius: each step adds the entering value
    // and drops the leaving one. With r = 1, the row 0 0 9 0 0 becomes 0 3 3 3 0. The dropped
    // value must still be unblurred, so `in` and `out` have to be different buffers.
    float sum = 0;
    for (int i = -r; i <= r; ++i) sum += value(i);
    for (int i = 0; i < length; ++i) {
      out[start + i * step] = sum * scale;
      sum += value(i + r + 1) - value(i - r);
    }
  }
}

// The alpha of `layer`, blurred like a Gaussian whose standard deviation is half the
// blur radius (three box passes each way), as an A8 mask.
cairo_surface_t* blurredAlpha(const Image& layer, double blurRadius) {
  const int width = layer.width(), height = layer.height();
  std::vector<float> alpha(static_cast<size_t>(width) * height), spare(alpha.size());
  cairo_surface_flush(layer.surface());
  const unsigned char* data = cairo_image_surface_get_data(layer.surface());
  const int stride = cairo_image_surface_get_stride(layer.surface());
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    // The top byte of a native-endian ARGB32 pixel is its alpha.
    for (int x = 0; x < width; ++x) alpha[static_cast<size_t>(y) * width + x] = row[x] >> 24;
  }
  // For a blur radius of 20, sigma is 10 and (sqrt(401) - 1) / 2 is about 9.5, which rounds to r =
  // 10, a box 21 wide. The lower limit of 1 keeps a tiny blur from becoming no blur.
  const double sigma = blurRadius / 2;
  const int r =
      std::max(1, static_cast<int>(std::lround((std::sqrt(12 * sigma * sigma / 3 + 1) - 1) / 2)));
  // Each round trip ends back in `alpha`, which is read below.
  for (int pass = 0; pass < 3; ++pass) {
    boxBlur(alpha, spare, width, height, r, true);
    boxBlur(spare, alpha, width, height, r, false);
  }
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_surface_flush(mask);
  unsigned char* out = cairo_image_surface_get_data(mask);
  const int out_stride = cairo_image_surface_get_stride(mask);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      out[y * out_stride + x] = static_cast<unsigned char>(
          std::clamp(std::lround(alpha[static_cast<size_t>(y) * width + x]), 0L, 255L));
    }
  }
  // Cairo must be told that the pixels were written directly, or it may use stale contents. The
  // caller owns the returned surface.
  cairo_surface_mark_dirty(mask);
  return mask;
}

// Draws what `layer` holds with the pieces' shadow beneath it: the shadow is the
// layer's own shape, blurred, tinted and moved down.
void paintWithShadow(cairo_t* cr, const Image& layer) {
  cairo_surface_t* mask = blurredAlpha(layer, kShadowBlur);
  cairo_set_source_rgba(cr, kShadowRed, kShadowGreen, kShadowBlue, kShadowAlpha);
  cairo_mask_surface(cr, mask, 0, kShadowOffsetY);
  cairo_surface_destroy(mask);
  cairo_set_source_surface(cr, layer.surface(), 0, 0);
  cairo_paint(cr);
}

std::optional<Image> loadResource(const std::filesystem::path& resources, const std::string& path) {
  return Image::load(resources / path);
}

}  // namespace

const std::vector<std::string>& colours() {
  static const std::vector<std::string> colours{"mint",  "lilac", "sky",   "rose",
                                                "coral", "lemon", "indigo"};
  return colours;
}

bool isColour(std::string_view name) {
  return std::find(colours().begin(), colours().end(), name) != colours().end();
}

std::optional<Pieces> pieces(const std::filesystem::path& resources, std::string_view left,
                             const std::optional<std::string>& right) {
  std::string leftColour = isColour(left) ? std::string(left) : "mint";
  auto leftPiece = loadResource(resources, "Charm/left-" + leftColour + ".png");
  if (!leftPiece) return std::nullopt;
  // "silver" is not in colours(), so asking for it by name gives mint; only an absent colour gives
  // silver.
  std::string rightColour = !right ? "silver" : isColour(*right) ? *right : "mint";
  auto rightPiece = loadResource(resources, "Charm/right-" + rightColour + ".png");
  if (!rightPiece) return std::nullopt;
  auto ground = loadResource(resources, "AppIcons/90-charm-ground.icns");
  if (!ground) ground = Image::drawn(kSize, kSize, drawGround);
  return Pieces{*ground, *leftPiece, *rightPiece};
}

std::optional<Image> image(const std::filesystem::path& resources, std::string_view left,
                           const std::optional<std::string>& right, bool apart) {
  auto parts = pieces(resources, left, right);
  if (!parts) return std::nullopt;
  return Image::drawn(kSize, kSize, [&](cairo_t* cr) { compose(cr, *parts, apart); });
}

void drawGround(cairo_t* cr) {
  cairo_save(cr);
  roundedSquare(cr);
  cairo_set_source_rgba(cr, 243 / 255.0, 238 / 255.0, 230 / 255.0, 1);
  cairo_fill(cr);
  cairo_restore(cr);
}

void compose(cairo_t* cr, const Pieces& pieces, bool apart) {
  // Drawn before the clip, so a loaded ground keeps whatever it has outside the rounded square.
  pieces.ground.drawInRect(cr, 0, 0, kSize, kSize);
  cairo_save(cr);
  roundedSquare(cr);
  cairo_clip(cr);
  // Each piece casts its own shadow, so the right piece's shadow falls on the left one.
  paintWithShadow(cr, Image::drawn(kSize, kSize, [&](cairo_t* layer) {
                    drawPiece(layer, pieces.left, apart ? -1 : 0);
                  }));
  paintWithShadow(cr, Image::drawn(kSize, kSize, [&](cairo_t* layer) {
                    drawPiece(layer, pieces.right, apart ? 1 : 0);
                  }));
  cairo_restore(cr);
}

void drawPiece(cairo_t* cr, const desktop::Image& piece, int tilt) {
  const double x = kSquareOrigin, y = kSquareOrigin, side = kSquareSide;
  if (tilt == 0) {
    piece.drawInRect(cr, x, y, side, side);
    return;
  }
  const double midX = x + side / 2, midY = y + side / 2;
  cairo_save(cr);
  // The calls apply to points in reverse: centre to the origin, turn, then back with the sideways
  // shift. With tilt 1, (512, 306) lands near (551.6, 306.3).
  cairo_translate(cr, midX + tilt * side * 0.035, midY);
  // With y pointing down a positive angle turns clockwise: the left piece (-1) turns
  // counter-clockwise, the right one (+1) clockwise.
  cairo_rotate(cr, tilt * 3 * M_PI / 180);
  cairo_translate(cr, -midX, -midY);
  piece.drawInRect(cr, x, y, side, side);
  cairo_restore(cr);
}

}  // namespace CharmDraw
