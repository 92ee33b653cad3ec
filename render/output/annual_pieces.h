// Pieces of an annual daylight run for a job scheduler: the hourly illuminance of a range of
// the points, and a header recording everything that decides those figures, so that pieces
// of different runs are never joined.
//
// File: the line "hev-annual-piece 1", one line of JSON (the header below), then the piece's
// hourly lux and its sun-beam lux, each hours x points float32 little-endian, hour by hour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/output/pieces.h"

namespace hevr {

struct HEV_HOST_API AnnualPieceInfo {
  uint64_t scene_hash = 0;         // of the scene text
  std::string module_signature;    // the light module's build
  std::vector<PieceInput> inputs;  // files the scene reads and their content hashes
  std::string weather;             // the weather file as named
  uint64_t weather_hash = 0;       // its content
  std::string patches;             // the patch set's name
  uint32_t rays = 0, bounces = 0;
  uint64_t seed = 0;
  uint32_t first_point = 0, points = 0, total_points = 0;
  uint32_t hours = 0;
  std::vector<int> epw_hours;      // per row: the file's hour of the day
};

struct HEV_HOST_API AnnualPiece {
  AnnualPieceInfo info;
  std::vector<float> lux, sun_lux;  // [hour * points + point]
};

HEV_HOST_API bool write_annual_piece(const std::string& path, const AnnualPiece& piece, std::string* error);
HEV_HOST_API bool read_annual_piece(const std::string& path, AnnualPiece& piece, std::string* error);

// Joins pieces of one run, in point order. Refused, with the reason in `error`: pieces
// whose headers differ in anything but their points (the error names what differs),
// pieces that overlap, and points no piece covers.
HEV_HOST_API bool merge_annual_pieces(const std::vector<AnnualPiece>& pieces, AnnualPiece& whole, std::string* error);

}  // namespace hevr
