// nuv-dock-artwork: draws the app's icon artwork into a resource folder at build time.
//
//   nuv-dock-artwork RESOURCES
//
// It writes the selectable icons "AppIcons/<name>.icns" and "AppIcons/<name>-dark.icns",
// the charm icon's ground "AppIcons/90-charm-ground.icns" and its pieces
// "Charm/left-<colour>.png" and "Charm/right-<colour>.png" (the right piece also in
// silver). Icon files hold one 512-pixel picture.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "docktile/charm_draw.h"
#include "platform/desktop/icns_file.h"
#include "platform/desktop/image.h"
#include "platform/desktop/png_file.h"

namespace {

using desktop::Image;

struct Colour {
  const char* name;
  double r, g, b;
};

// The charm colours, and silver for the right piece without a colour.
constexpr Colour kPieceColours[] = {
    {"mint", 0.55, 0.85, 0.72},   {"lilac", 0.78, 0.64, 0.86},  {"sky", 0.53, 0.77, 0.95},
    {"rose", 0.95, 0.62, 0.70},   {"coral", 0.98, 0.50, 0.40},  {"lemon", 0.98, 0.90, 0.38},
    {"indigo", 0.33, 0.29, 0.70}, {"silver", 0.76, 0.77, 0.80},
};

// The selectable icons: light and dark colours of the square and of its disc.
struct NamedIcon {
  const char* name;
  Colour light, lightDisc, dark, darkDisc;
};
constexpr NamedIcon kIcons[] = {
    {"ocean",
     {"", 0.16, 0.45, 0.78},
     {"", 0.93, 0.97, 1.00},
     {"", 0.05, 0.14, 0.30},
     {"", 0.55, 0.75, 0.95}},
    {"ember",
     {"", 0.94, 0.45, 0.18},
     {"", 1.00, 0.95, 0.85},
     {"", 0.30, 0.12, 0.06},
     {"", 0.98, 0.60, 0.30}},
};

constexpr int kSide = 512;
constexpr double kScale = kSide / 1024.0;  // the artwork is designed on a 1024 square

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void square(cairo_t* cr) {
  roundedRect(cr, CharmDraw::kSquareOrigin, CharmDraw::kSquareOrigin, CharmDraw::kSquareSide,
              CharmDraw::kSquareSide, CharmDraw::kCornerRadius);
}

Image ground() {
  return Image::drawn(kSide, kSide, [](cairo_t* cr) {
    cairo_scale(cr, kScale, kScale);
    square(cr);
    cairo_pattern_t* shade = cairo_pattern_create_linear(0, 100, 0, 924);
    cairo_pattern_add_color_stop_rgb(shade, 0, 0.98, 0.965, 0.94);
    cairo_pattern_add_color_stop_rgb(shade, 1, 0.91, 0.88, 0.84);
    cairo_set_source(cr, shade);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
  });
}

Image namedIcon(const Colour& fill, const Colour& disc) {
  return Image::drawn(kSide, kSide, [&](cairo_t* cr) {
    cairo_scale(cr, kScale, kScale);
    square(cr);
    cairo_set_source_rgb(cr, fill.r, fill.g, fill.b);
    cairo_fill(cr);
    cairo_arc(cr, 512, 512, 220, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, disc.r, disc.g, disc.b);
    cairo_fill(cr);
  });
}

// A piece: a rounded block in one half of the square, with a lighter spot.
Image piece(const Colour& colour, bool left) {
  return Image::drawn(kSide, kSide, [&](cairo_t* cr) {
    cairo_scale(cr, kScale, kScale);
    double x = left ? 150 : 524;
    roundedRect(cr, x, 250, 350, 524, 90);
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_fill(cr);
    cairo_arc(cr, x + 175, 380, 60, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
    cairo_fill(cr);
  });
}

bool write(const std::filesystem::path& file, const std::string& bytes) {
  if (bytes.empty() || !desktop::PngFile::writeAtomically(file, bytes)) {
    std::fprintf(stderr, "nuv-dock-artwork: cannot write %s\n", file.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: nuv-dock-artwork RESOURCES\n");
    return 2;
  }
  std::filesystem::path resources = argv[1];
  std::error_code error;
  std::filesystem::create_directories(resources / "AppIcons", error);
  std::filesystem::create_directories(resources / "Charm", error);
  auto icns = [](const Image& image) { return desktop::IcnsFile::encode(image, "ic09"); };

  bool ok = write(resources / "AppIcons" / "90-charm-ground.icns", icns(ground()));
  for (const auto& icon : kIcons) {
    std::string name = icon.name;
    ok &= write(resources / "AppIcons" / (name + ".icns"),
                icns(namedIcon(icon.light, icon.lightDisc)));
    ok &= write(resources / "AppIcons" / (name + "-dark.icns"),
                icns(namedIcon(icon.dark, icon.darkDisc)));
  }
  for (const auto& colour : kPieceColours) {
    std::string name = colour.name;
    if (name != "silver") {
      ok &= write(resources / "Charm" / ("left-" + name + ".png"),
                  desktop::PngFile::encode(piece(colour, true)));
    }
    ok &= write(resources / "Charm" / ("right-" + name + ".png"),
                desktop::PngFile::encode(piece(colour, false)));
  }
  return ok ? 0 : 1;
}
