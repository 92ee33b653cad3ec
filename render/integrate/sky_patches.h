// Sky patches of the daylight coefficients: the Tregenza division of the sky dome into 145
// patches (P. R. Tregenza, "Subdivision of the sky hemisphere for luminance measurements",
// Lighting Research and Technology 19(1), 1987) and its finer Reinhart subdivisions MF:m,
// in which every Tregenza band is split into m bands of m times as many patches and the
// zenith cap stays one patch (MF:2 has 577 patches). One more patch, the last, holds every
// direction below the horizon (the ground).
//
// Frame: the sky's own (x east, y north, z zenith). Bands are alpha = 90 / (7 m + 1/2)
// degrees high from the horizon up; the cap spans the last alpha / 2. Within a band the
// patches are equal in azimuth, the first centred on north, numbered toward east; patches
// are numbered band by band from the horizon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/hev_host.h"
#include "render/services/host_scene.h"

namespace hevr {

constexpr int kMaxPatchSubdivision = 12;  // MF:12 has 20,737 patches

class HEV_HOST_API SkyPatches {
 public:
  explicit SkyPatches(int subdivision = 1);

  int subdivision() const { return subdivision_; }
  std::string name() const;            // "tregenza" or "MF:m"
  size_t sky_count() const { return sky_count_; }   // patches above the horizon
  size_t size() const { return sky_count_ + 1; }    // with the ground patch
  size_t ground() const { return sky_count_; }

  // The patch holding a unit direction of the sky frame.
  size_t patch_of(const hevVector3d& sky) const;
  // Altitude (radians) and azimuth (radians from north toward east) bounds of a sky patch;
  // az0 may be negative (the first patch of a band straddles north).
  void bounds(size_t patch, double& alt0, double& alt1, double& az0, double& az1) const;
  double solid_angle(size_t patch) const;  // sr; the ground patch: 2 pi

 private:
  int subdivision_;
  double band_rad_;                 // alpha, radians
  std::vector<uint32_t> count_;     // patches per band (the cap last, 1)
  std::vector<uint32_t> offset_;    // first patch of each band
  size_t sky_count_ = 0;
};

// "tregenza" (or "MF:1"), "MF:m" for m in 1..12. False with `error` set otherwise.
HEV_HOST_API bool parse_patches(const std::string& text, int& subdivision, std::string* error);

}  // namespace hevr
