// The UGR table of `hev ies --ugr-table` in text and JSON.
#include "apps/ies_ugr_table.h"

#include <cmath>
#include <cstdio>

namespace hevapp {

namespace {

std::string reflectance_label(const hevapi::UgrReflectances& r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f/%.1f/%.1f", r.ceiling, r.walls, r.floor);
  return buf;
}

nlohmann::json rating(double v) { return std::isfinite(v) ? nlohmann::json(std::round(10 * v) / 10) : nlohmann::json(); }

}  // namespace

std::string ugr_table_text(const std::vector<hevapi::UgrRow>& rows) {
  const auto rho = hevapi::ugr_reflectances();
  std::string out =
      "UGR table (CIE tabular method, spacing 1H, 1000 lm bare lamps); reflectances ceiling/walls/floor\n";
  char line[256];
  std::snprintf(line, sizeof line, "%-9s", "room X Y");
  out += line;
  for (const char* view : {"crosswise", "endwise"}) {
    std::snprintf(line, sizeof line, " | %-*s", int(rho.size() * 12 - 1), view);
    out += line;
  }
  out += "\n";
  std::snprintf(line, sizeof line, "%-9s", "");
  out += line;
  for (int view = 0; view < 2; ++view) {
    out += " |";
    for (const auto& r : rho) {
      std::snprintf(line, sizeof line, " %11s", reflectance_label(r).c_str());
      out += line;
    }
  }
  out += "\n";
  for (const hevapi::UgrRow& row : rows) {
    std::snprintf(line, sizeof line, "%2gH %4gH ", row.x_h, row.y_h);
    out += line;
    for (const auto* values : {&row.crosswise, &row.endwise}) {
      out += " |";
      for (double v : *values) {
        if (std::isfinite(v))
          std::snprintf(line, sizeof line, " %11.1f", v);
        else
          std::snprintf(line, sizeof line, " %11s", "-");
        out += line;
      }
    }
    out += "\n";
  }
  return out;
}

nlohmann::json ugr_table_json(const std::vector<hevapi::UgrRow>& rows) {
  nlohmann::json reflectances = nlohmann::json::array();
  for (const auto& r : hevapi::ugr_reflectances())
    reflectances.push_back({{"ceiling", r.ceiling}, {"walls", r.walls}, {"floor", r.floor}});
  nlohmann::json list = nlohmann::json::array();
  for (const hevapi::UgrRow& row : rows) {
    nlohmann::json cross = nlohmann::json::array(), end = nlohmann::json::array();
    for (double v : row.crosswise) cross.push_back(rating(v));
    for (double v : row.endwise) end.push_back(rating(v));
    list.push_back({{"x_h", row.x_h}, {"y_h", row.y_h}, {"crosswise", cross}, {"endwise", end}});
  }
  return {{"spacing_h", 1}, {"lamp_lumens", 1000}, {"reflectances", reflectances}, {"rooms", list}};
}

}  // namespace hevapp
