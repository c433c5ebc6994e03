// The charm icon: two coloured pieces side by side on a rounded ground, drawn as a
// picture of 1024 by 1024 pixels (the icon's points, one pixel each).
//
// The pieces come from the app's resources, "Charm/left-<colour>.png" and
// "Charm/right-<colour>.png"; the ground from "AppIcons/90-charm-ground.icns", or, when
// that is missing, a flat rounded square drawn here. Pieces are clipped to the ground's
// rounded square, cast a soft shadow, and may be tilted apart.
//
// Coordinates here have y pointing down; the rounded square is centred, so only the
// shadow's offset and the turn's direction differ from a y-up description.
#pragma once

#include <cairo.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/image.h"

namespace CharmDraw {

// The charm colours, in order.
const std::vector<std::string>& colours();
// Whether `name` is a charm colour (exact, case included).
bool isColour(std::string_view name);

// The composed icon; none when a piece's file does not load.
std::optional<desktop::Image> image(const std::filesystem::path& resources, std::string_view left,
                                    const std::optional<std::string>& right, bool apart);

struct Pieces {
  desktop::Image ground;
  desktop::Image left;
  desktop::Image right;
};
// The ground and the two pieces of the named colours (unknown colours give mint, no
// right colour gives silver); none when a piece does not load.
std::optional<Pieces> pieces(const std::filesystem::path& resources, std::string_view left,
                             const std::optional<std::string>& right);

// The square of the pieces and the ground: x 100, y 100, 824 by 824, corners 185.
inline constexpr double kSquareOrigin = 100, kSquareSide = 824, kCornerRadius = 185;
inline constexpr int kSize = 1024;

// Fills the flat ground: the rounded square in sRGB (243, 238, 230).
void drawGround(cairo_t* cr);
// Draws the whole icon into the 1024 by 1024 square of `cr`.
void compose(cairo_t* cr, const Pieces& pieces, bool apart);
// Draws one piece into the square; a tilt of -1 or +1 turns it 3 degrees counter-
// clockwise or clockwise about the centre and moves it 3.5 % of the square's side left
// or right; 0 draws it straight.
void drawPiece(cairo_t* cr, const desktop::Image& piece, int tilt);

}  // namespace CharmDraw
