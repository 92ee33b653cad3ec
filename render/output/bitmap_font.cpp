// The 3 x 5 font: one row per byte from the top, bit 4 the left column, bit 1 the right.
#include "render/output/bitmap_font.h"

namespace hevr {

namespace {

const uint8_t* glyph(char ch) {
  static const uint8_t digits[10][5] = {
      {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
      {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
  static const uint8_t letters[26][5] = {
      {2, 5, 7, 5, 5}, {6, 5, 6, 5, 6}, {3, 4, 4, 4, 3}, {6, 5, 5, 5, 6}, {7, 4, 6, 4, 7},
      {7, 4, 6, 4, 4}, {3, 4, 5, 5, 3}, {5, 5, 7, 5, 5}, {7, 2, 2, 2, 7}, {1, 1, 1, 5, 2},
      {5, 5, 6, 5, 5}, {4, 4, 4, 4, 7}, {5, 7, 7, 5, 5}, {6, 5, 5, 5, 5}, {2, 5, 5, 5, 2},
      {6, 5, 6, 4, 4}, {2, 5, 5, 6, 3}, {6, 5, 6, 5, 5}, {3, 4, 2, 1, 6}, {7, 2, 2, 2, 2},
      {5, 5, 5, 5, 7}, {5, 5, 5, 5, 2}, {5, 5, 7, 7, 5}, {5, 5, 2, 5, 5}, {5, 5, 2, 2, 2},
      {7, 1, 2, 4, 7}};
  static const uint8_t dot[5] = {0, 0, 0, 0, 2}, minus[5] = {0, 0, 7, 0, 0},
                       plus[5] = {0, 2, 7, 2, 0}, slash[5] = {1, 1, 2, 4, 4},
                       colon[5] = {0, 2, 0, 2, 0}, equals[5] = {0, 7, 0, 7, 0},
                       percent[5] = {5, 1, 2, 4, 5}, open[5] = {1, 2, 2, 2, 1},
                       close[5] = {4, 2, 2, 2, 4}, comma[5] = {0, 0, 0, 2, 4},
                       underscore[5] = {0, 0, 0, 0, 7}, hash[5] = {5, 7, 5, 7, 5},
                       blank[5] = {0, 0, 0, 0, 0};
  if (ch >= '0' && ch <= '9') return digits[ch - '0'];
  if (ch >= 'a' && ch <= 'z') return letters[ch - 'a'];
  if (ch >= 'A' && ch <= 'Z') return letters[ch - 'A'];
  switch (ch) {
    case '.': return dot;
    case '-': return minus;
    case '+': return plus;
    case '/': return slash;
    case ':': return colon;
    case '=': return equals;
    case '%': return percent;
    case '(': return open;
    case ')': return close;
    case ',': return comma;
    case '_': return underscore;
    case '#': return hash;
    default: return blank;
  }
}

}  // namespace

int text_width(const std::string& text, int scale) {
  return text.empty() ? 0 : (int(text.size()) * 4 - 1) * scale;
}

void draw_text(std::vector<uint8_t>& rgb, int width, int height, int x0, int y0,
               const std::string& text, int scale, const uint8_t colour[3]) {
  for (size_t k = 0; k < text.size(); ++k) {
    const uint8_t* g = glyph(text[k]);
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col) {
        if (!(g[row] & (4 >> col))) continue;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) {
            const int x = x0 + (int(k) * 4 + col) * scale + dx, y = y0 + row * scale + dy;
            if (x < 0 || y < 0 || x >= width || y >= height) continue;
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = colour[0], p[1] = colour[1], p[2] = colour[2];
          }
      }
  }
}

}  // namespace hevr
