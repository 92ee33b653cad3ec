// Annual pieces: write, read, join.
#include "render/output/annual_pieces.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "render/output/atomic_file.h"
#include "render/output/npy_write.h"

namespace hevr {

namespace {

constexpr const char* kMagic = "hev-annual-piece 1";
constexpr uint64_t kMaxPieceBytes = uint64_t(16) << 30;

void read_floats(const std::string& in, size_t at, std::vector<float>& v) {
  for (size_t k = 0; k < v.size(); ++k) {
    uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= uint32_t(uint8_t(in[at + 4 * k + b])) << (8 * b);
    std::memcpy(&v[k], &bits, 4);
  }
}

nlohmann::json to_json(const AnnualPieceInfo& i) {
  nlohmann::json inputs = nlohmann::json::array();
  for (const PieceInput& p : i.inputs) inputs.push_back({{"name", p.name}, {"hash", p.hash}});
  return {{"scene_hash", i.scene_hash}, {"module_signature", i.module_signature}, {"inputs", inputs},
          {"weather", i.weather}, {"weather_hash", i.weather_hash}, {"patches", i.patches},
          {"rays", i.rays}, {"bounces", i.bounces}, {"seed", i.seed}, {"first_point", i.first_point},
          {"points", i.points}, {"total_points", i.total_points}, {"hours", i.hours},
          {"epw_hours", i.epw_hours}};
}

void from_json(const nlohmann::json& j, AnnualPieceInfo& i) {
  i.scene_hash = j.at("scene_hash").get<uint64_t>();
  i.module_signature = j.at("module_signature").get<std::string>();
  i.inputs.clear();
  for (const auto& p : j.at("inputs")) i.inputs.push_back(PieceInput{p.at("name").get<std::string>(), p.at("hash").get<uint64_t>()});
  i.weather = j.at("weather").get<std::string>();
  i.weather_hash = j.at("weather_hash").get<uint64_t>();
  i.patches = j.at("patches").get<std::string>();
  i.rays = j.at("rays").get<uint32_t>();
  i.bounces = j.at("bounces").get<uint32_t>();
  i.seed = j.at("seed").get<uint64_t>();
  i.first_point = j.at("first_point").get<uint32_t>();
  i.points = j.at("points").get<uint32_t>();
  i.total_points = j.at("total_points").get<uint32_t>();
  i.hours = j.at("hours").get<uint32_t>();
  i.epw_hours = j.at("epw_hours").get<std::vector<int>>();
}

// What differs between the records of two pieces of one run (empty: nothing).
std::string difference(const AnnualPieceInfo& a, const AnnualPieceInfo& b) {
  if (a.scene_hash != b.scene_hash) return "the scene";
  if (a.module_signature != b.module_signature) return "the light module's build";
  if (a.inputs.size() != b.inputs.size()) return "the files the scene reads";
  for (size_t k = 0; k < a.inputs.size(); ++k)
    if (a.inputs[k].name != b.inputs[k].name || a.inputs[k].hash != b.inputs[k].hash)
      return "the content of " + a.inputs[k].name;
  if (a.weather_hash != b.weather_hash || a.weather != b.weather) return "the weather file";
  if (a.patches != b.patches) return "the sky patches";
  if (a.rays != b.rays || a.bounces != b.bounces || a.seed != b.seed) return "the paths (rays, bounces or seed)";
  if (a.total_points != b.total_points) return "the points";
  if (a.hours != b.hours || a.epw_hours != b.epw_hours) return "the hours";
  return {};
}

}  // namespace

bool write_annual_piece(const std::string& path, const AnnualPiece& piece, std::string* error) {
  const size_t values = size_t(piece.info.hours) * piece.info.points;
  if (piece.lux.size() != values || piece.sun_lux.size() != values) {
    if (error) *error = path + ": the piece's figures do not match its hours and points";
    return false;
  }
  std::string bytes = std::string(kMagic) + "\n" + to_json(piece.info).dump() + "\n";
  append_float32_le(bytes, piece.lux);
  append_float32_le(bytes, piece.sun_lux);
  return write_file_atomic(path, bytes, error);
}

bool read_annual_piece(const std::string& path, AnnualPiece& piece, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot be read");
  std::ostringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  if (text.size() > kMaxPieceBytes) return fail("is larger than an annual piece can be");
  const size_t first = text.find('\n');
  if (first == std::string::npos || text.compare(0, first, kMagic) != 0) return fail("is not an annual piece");
  const size_t second = text.find('\n', first + 1);
  if (second == std::string::npos) return fail("has no header");
  try {
    from_json(nlohmann::json::parse(text.substr(first + 1, second - first - 1)), piece.info);
  } catch (const std::exception& e) {
    return fail(std::string("has a bad header (") + e.what() + ")");
  }
  const AnnualPieceInfo& i = piece.info;
  if (i.epw_hours.size() != i.hours || i.points == 0 || i.first_point > i.total_points ||
      i.points > i.total_points - i.first_point)
    return fail("has a header whose hours or points do not agree");
  const size_t values = size_t(i.hours) * i.points;
  if (text.size() - (second + 1) != 8 * values) return fail("holds " + std::to_string(text.size() - second - 1) +
                                                           " bytes of figures, not " + std::to_string(8 * values));
  piece.lux.assign(values, 0.0f);
  piece.sun_lux.assign(values, 0.0f);
  read_floats(text, second + 1, piece.lux);
  read_floats(text, second + 1 + 4 * values, piece.sun_lux);
  return true;
}

bool merge_annual_pieces(const std::vector<AnnualPiece>& pieces, AnnualPiece& whole, std::string* error) {
  if (pieces.empty()) {
    if (error) *error = "no pieces to merge";
    return false;
  }
  std::vector<const AnnualPiece*> order;
  for (const AnnualPiece& p : pieces) {
    const std::string d = difference(pieces.front().info, p.info);
    if (!d.empty()) {
      if (error) *error = "the pieces come from different runs: " + d + " differs";
      return false;
    }
    order.push_back(&p);
  }
  std::sort(order.begin(), order.end(),
            [](const AnnualPiece* a, const AnnualPiece* b) { return a->info.first_point < b->info.first_point; });
  uint32_t next = 0;
  for (const AnnualPiece* p : order) {
    if (p->info.first_point != next) {
      if (error)
        *error = p->info.first_point < next
                     ? "pieces overlap at point " + std::to_string(p->info.first_point)
                     : "no piece holds points " + std::to_string(next) + " to " + std::to_string(p->info.first_point - 1);
      return false;
    }
    next += p->info.points;
  }
  const AnnualPieceInfo& f = pieces.front().info;
  if (next != f.total_points) {
    if (error) *error = "no piece holds points " + std::to_string(next) + " to " + std::to_string(f.total_points - 1);
    return false;
  }
  whole.info = f;
  whole.info.first_point = 0;
  whole.info.points = f.total_points;
  const size_t n = f.total_points;
  whole.lux.assign(size_t(f.hours) * n, 0.0f);
  whole.sun_lux.assign(size_t(f.hours) * n, 0.0f);
  for (const AnnualPiece* p : order)
    for (size_t h = 0; h < f.hours; ++h)
      for (size_t k = 0; k < p->info.points; ++k) {
        whole.lux[h * n + p->info.first_point + k] = p->lux[h * p->info.points + k];
        whole.sun_lux[h * n + p->info.first_point + k] = p->sun_lux[h * p->info.points + k];
      }
  return true;
}

}  // namespace hevr
