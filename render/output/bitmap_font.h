// A 3 x 5 pixel font (digits, capitals, a few signs) for labels drawn into RGB pictures:
// legends, scales and figures, without a font library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/services/host_scene.h"

namespace hevr {

// Width in pixels of `text` at `scale` (4 x scale per character, the last one without its
// gap).
HEV_HOST_API int text_width(const std::string& text, int scale);
constexpr int text_height(int scale) { return 5 * scale; }

// Draws `text` with its top-left corner at (x0, y0) into an RGB picture of width x height
// (3 bytes per pixel, rows from the top), clipped to the picture. Lower-case letters are
// drawn as capitals; characters without a glyph as a blank.
HEV_HOST_API void draw_text(std::vector<uint8_t>& rgb, int width, int height, int x0, int y0,
                            const std::string& text, int scale, const uint8_t colour[3]);

}  // namespace hevr
