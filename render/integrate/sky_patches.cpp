// The Tregenza and Reinhart sky patches.
#include "render/integrate/sky_patches.h"

#include <algorithm>
#include <cmath>

#include "host/hev_constants.h"

namespace hevr {

namespace {
constexpr double kPi = hev_constant::pi;
// Patches per Tregenza band of 12 degrees, from the horizon up to the last below the cap.
constexpr uint32_t kTregenzaBands[7] = {30, 30, 24, 24, 18, 12, 6};
}  // namespace

SkyPatches::SkyPatches(int subdivision) : subdivision_(std::min(std::max(subdivision, 1), kMaxPatchSubdivision)) {
  const int m = subdivision_;
  band_rad_ = 0.5 * kPi / (7.0 * m + 0.5);
  for (int b = 0; b < 7 * m; ++b) {
    offset_.push_back(uint32_t(sky_count_));
    count_.push_back(kTregenzaBands[b / m] * uint32_t(m));
    sky_count_ += count_.back();
  }
  offset_.push_back(uint32_t(sky_count_));
  count_.push_back(1);
  sky_count_ += 1;
}

std::string SkyPatches::name() const {
  return subdivision_ == 1 ? std::string("tregenza") : "MF:" + std::to_string(subdivision_);
}

size_t SkyPatches::patch_of(const hevVector3d& sky) const {
  if (!(sky.z > 0)) return ground();
  const double alt = std::asin(std::min(1.0, sky.z));
  const size_t band = std::min(size_t(alt / band_rad_), count_.size() - 1);
  const uint32_t n = count_[band];
  if (n == 1) return offset_[band];
  double az = std::atan2(sky.x, sky.y);  // from north toward east
  const double width = 2.0 * kPi / n;
  az += 0.5 * width;                     // the first patch is centred on north
  if (az < 0) az += 2.0 * kPi;
  const uint32_t k = std::min(uint32_t(az / width), n - 1);
  return offset_[band] + k;
}

void SkyPatches::bounds(size_t patch, double& alt0, double& alt1, double& az0, double& az1) const {
  const size_t band = size_t(std::upper_bound(offset_.begin(), offset_.end(), uint32_t(patch)) - offset_.begin()) - 1;
  alt0 = band * band_rad_;
  alt1 = band + 1 == count_.size() ? 0.5 * kPi : (band + 1) * band_rad_;
  const double width = 2.0 * kPi / count_[band];
  const uint32_t k = uint32_t(patch - offset_[band]);
  az0 = count_[band] == 1 ? 0.0 : (k - 0.5) * width;
  az1 = az0 + width;
}

double SkyPatches::solid_angle(size_t patch) const {
  if (patch >= sky_count_) return 2.0 * kPi;
  double alt0, alt1, az0, az1;
  bounds(patch, alt0, alt1, az0, az1);
  return (std::sin(alt1) - std::sin(alt0)) * (az1 - az0);
}

bool parse_patches(const std::string& text, int& subdivision, std::string* error) {
  if (text == "tregenza") {
    subdivision = 1;
    return true;
  }
  if (text.size() > 3 && (text.compare(0, 3, "MF:") == 0 || text.compare(0, 3, "mf:") == 0)) {
    const std::string digits = text.substr(3);
    if (digits.size() <= 2 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const int m = std::stoi(digits);
      if (m >= 1 && m <= kMaxPatchSubdivision) {
        subdivision = m;
        return true;
      }
    }
  }
  if (error)
    *error = "expected \"tregenza\" or \"MF:m\" with m from 1 to " + std::to_string(kMaxPatchSubdivision) +
             ", found \"" + text + "\"";
  return false;
}

}  // namespace hevr
