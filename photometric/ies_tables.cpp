// Goniometric tables of an IES record. See ies_tables.h for the frame and the contract.
#include "photometric/ies_tables.h"

#include <cstring>

#include "core/matrix.h"

namespace hevl {
namespace {

// Angles closer than this (degrees) to 0, -90, 90 or 180 count as equal to them.
constexpr float kAngleEpsilon = 0.00001f;

inline float clamp_range(float x, float lo, float hi) {
  if (!(x > lo)) return lo;  // also NaN
  return x < hi ? x : hi;
}

inline float wrap_360(float x) {
  if (x < 0.0f) return x + 360.0f;
  if (x > 360.0f) return x - 360.0f;
  return x;
}

// One folded angle pair: a vertical and a horizontal angle (degrees) inside the measured
// data, with their validity and whether the horizontal one was reflected.
struct Folded {
  float v;
  float h;
  bool v_valid = true;
  bool h_valid = true;
  bool h_mirrored = false;
};

// Folds the input angle a (degrees) by the file's photometric type and symmetry.
Folded fold(const hevIES_data& d, float a) {
  const float* V = d.vertical_angles;
  const float* H = d.horizontal_angles;
  const uint32_t nV = d.vertical_count, nH = d.horizontal_count;
  Folded f;
  f.v = clamp_range(std::fmod(a, 180.0f), 0.0f, 180.0f);
  f.h = clamp_range(std::fmod(a, 360.0f), 0.0f, 360.0f);

  if (d.photometric_type == hevIES_TYPE_B || d.photometric_type == hevIES_TYPE_A) {
    // Types B and A: vertical angles run from -90 to 90 about the horizontal axis.
    f.v -= 90.0f;
    f.v_valid = V[0] <= f.v && f.v <= V[nV - 1];
    if (std::fabs(H[0] + 90.0f) < kAngleEpsilon) {
      f.h -= 90.0f;
      f.h_valid = H[0] <= f.h && f.h <= H[nH - 1];
    } else if (std::fabs(H[0]) < kAngleEpsilon) {
      // Lateral symmetry (H and -H alike, 0 .. last listed): the same planes as a file
      // that lists -90 .. 90, H = phi - 90 with the beam along +z, folded onto H >= 0.
      // Beyond the last angle (behind the luminaire) nothing was measured: dark, as for
      // those files, rather than a copy of the front beam.
      f.h -= 90.0f;
      if (f.h < 0.0f) {
        f.h = -f.h;
        f.h_mirrored = true;
      }
      f.h_valid = f.h <= H[nH - 1];
    } else {
      f.h_valid = H[0] <= f.h && f.h <= H[nH - 1];
    }
  } else if (d.photometric_type == hevIES_TYPE_C) {
    f.v_valid = V[0] <= f.v && f.v <= V[nV - 1];
    if (!(H[nH - 1] == 0.0f || nH == 1)) {  // otherwise rotationally symmetric
      const float r = d.horizontal_range;
      if (std::fabs(r - 90.0f) < kAngleEpsilon) {
        // Quadrant symmetry: 0-90 measured, mirrored into the other three quadrants.
        float x = wrap_360(f.h - H[0]);
        if (x > 270.0f) {
          x = 360.0f - x;
          f.h_mirrored = true;
        } else if (x > 180.0f) {
          x -= 180.0f;
        } else if (x > 90.0f) {
          x = 180.0f - x;
          f.h_mirrored = true;
        }
        f.h = wrap_360(x + H[0]);
      } else if (std::fabs(r - 180.0f) < kAngleEpsilon) {
        // Bilateral symmetry about the 0-180 plane.
        float x = wrap_360(f.h - H[0]);
        if (x > 180.0f) {
          x = 360.0f - x;
          f.h_mirrored = true;
        }
        f.h = wrap_360(x + H[0]);
      } else {
        f.h += H[0];  // full distribution
      }
    }
  } else {
    hev_error("Unknown gonio type (%d)\n", d.photometric_type);
  }
  return f;
}

// Brackets x in the ascending list L of n values; `end` is the span's end beyond the last
// value (180 or 360), where the lookup wraps to the first value.
void bracket(float x, const float* L, uint32_t n, float end, hevIES_angle_entry& e) {
  if (n < 2 || x >= L[n - 1]) {
    e.lower = static_cast<uint16_t>(n - 1);
    e.upper = 0;
    e.next_angle = end;
    return;
  }
  int32_t lo = 0, hi = static_cast<int32_t>(n) - 1;
  for (;;) {
    const int32_t mid = (lo + hi) / 2;
    if (L[mid] <= x) {
      lo = mid;
      if (mid >= hi - 1) break;
    } else {
      hi = mid;
      if (lo >= mid - 1) break;
    }
  }
  e.lower = static_cast<uint16_t>(lo);
  e.upper = static_cast<uint16_t>(lo + 1);
  e.next_angle = L[lo + 1];
}

// Position of an angle inside its entry's bracket, 0 at the lower listed angle and 1 at
// the next one; `offset` is the fraction of the degree beyond the entry's own degree.
inline float bracket_position(const hevIES_angle_entry& e, const float* L, float offset) {
  const float low = L[e.lower];
  const float span = e.next_angle - low;
  return span > 0.0f ? (e.angle - low + offset) / span : 0.0f;
}

// Vertical part of a lookup: the entry and the position s for the angle t (degrees).
inline const hevIES_angle_entry& vertical_entry(const hevIES_data& d, float theta, float& s) {
  const float t = clamp_range(theta * 57.29578f, 0.0f, 179.999f);
  const int32_t i = static_cast<int32_t>(t);
  const hevIES_angle_entry& e = d.vertical_table[i];
  const float f = e.mirrored ? float(i) - t : t - float(i);
  s = bracket_position(e, d.vertical_angles, f);
  return e;
}

// Horizontal part and the bilinear blend for a valid vertical entry e at position s.
inline float blend(const hevIES_data& d, const hevIES_angle_entry& e, float s, float phi) {
  const float* Cd = d.candela;
  if (d.horizontal_count < 2) return (1.0f - s) * Cd[e.lower] + s * Cd[e.upper];
  const float p = clamp_range(phi * 57.29578f, 0.0f, 359.999f);
  const int32_t k = static_cast<int32_t>(p);
  const hevIES_angle_entry& g = d.horizontal_table[k];
  if (!g.valid) return 0.0f;
  const float f = g.mirrored ? float(k) - p : p - float(k);
  const float u = bracket_position(g, d.horizontal_angles, f);
  const size_t A = size_t(g.lower) * d.vertical_count;
  const size_t B = size_t(g.upper) * d.vertical_count;
  return ((1.0f - s) * Cd[A + e.lower] + s * Cd[A + e.upper]) * (1.0f - u) +
         ((1.0f - s) * Cd[B + e.lower] + s * Cd[B + e.upper]) * u;
}

inline float non_negative(float x) { return x > 0.0f ? x : 0.0f; }  // NaN -> 0

}  // namespace

bool build_angle_tables(hevIES_data& d) {
  hev_free(d.vertical_table);
  hev_free(d.horizontal_table);
  d.vertical_table = static_cast<hevIES_angle_entry*>(
      hev_malloc(hevIES_VERTICAL_ENTRIES * sizeof(hevIES_angle_entry)));
  d.horizontal_table = static_cast<hevIES_angle_entry*>(
      hev_malloc(hevIES_HORIZONTAL_ENTRIES * sizeof(hevIES_angle_entry)));
  if (!d.vertical_table || !d.horizontal_table) {
    hev_free(d.vertical_table);
    hev_free(d.horizontal_table);
    d.vertical_table = nullptr;
    d.horizontal_table = nullptr;
    return false;
  }
  std::memset(d.vertical_table, 0, hevIES_VERTICAL_ENTRIES * sizeof(hevIES_angle_entry));
  std::memset(d.horizontal_table, 0, hevIES_HORIZONTAL_ENTRIES * sizeof(hevIES_angle_entry));

  // Entry d describes the angle d + 0.01 degrees.
  for (uint32_t deg = 0; deg < hevIES_HORIZONTAL_ENTRIES; ++deg) {
    const Folded f = fold(d, float(deg) + 0.01f);
    if (deg < hevIES_VERTICAL_ENTRIES) {
      hevIES_angle_entry& e = d.vertical_table[deg];
      e.valid = f.v_valid;
      if (f.v_valid) {
        bracket(f.v, d.vertical_angles, d.vertical_count, 180.0f, e);
        e.angle = f.v;
      }
    }
    hevIES_angle_entry& g = d.horizontal_table[deg];
    g.valid = f.h_valid;
    g.mirrored = f.h_mirrored;
    if (f.h_valid && d.horizontal_count >= 2) {
      bracket(f.h, d.horizontal_angles, d.horizontal_count, 360.0f, g);
      g.angle = f.h;
    }
  }
  return true;
}

float ies_candela(const hevIES_data& d, float theta, float phi) {
  float s;
  const hevIES_angle_entry& e = vertical_entry(d, theta, s);
  if (!e.valid) return 0.0f;
  return non_negative(blend(d, e, s, phi));
}

bool build_importance_map(hevIES_data& d) {
  d.phi_steps = hevIES_PHI_STEPS;
  d.theta_steps = hevIES_THETA_STEPS;
  hev_free(d.importance_map);
  delete d.importance_sampler;
  d.importance_sampler = nullptr;
  d.importance_map = static_cast<float*>(hev_malloc(hevIES_MAP_VALUES * sizeof(float)));
  if (!d.importance_map) return false;

  const double pi = hev_constant::pi;
  double sum = 0.0, weight = 0.0;
  float peak = 0.0f;
  for (uint32_t j = 0; j < hevIES_THETA_STEPS; ++j) {
    // The host sampler reads the map as node values, column j at u = j / 89 (theta =
    // j pi / 89) and row i at v = i / 179 (phi = 2 pi i / 179), interpolated bilinearly;
    // the candela is taken at those nodes. (Columns at (j + 0.25) pi / 89 would shift the
    // photon density by half a degree and put weight on the poles, where sin theta is 0;
    // the absolute value keeps the last column, sin(pi) ~ 1e-16, non-negative.)
    const double theta = j * pi / 89.0;
    const float w = static_cast<float>(std::fabs(std::sin(theta)));
    float s;
    const hevIES_angle_entry& e = vertical_entry(d, static_cast<float>(theta), s);
    for (uint32_t i = 0; i < hevIES_PHI_STEPS; ++i) {
      float value = 0.0f;
      if (e.valid) {
        const float phi = static_cast<float>(i * 2.0 * pi / 179.0);
        value = non_negative(blend(d, e, s, phi)) * w;
      }
      d.importance_map[i * hevIES_THETA_STEPS + j] = value;
      // Rows 0 and 179 are the same plane (phi = 0 and 2 pi): half weight each, so that
      // the average is the trapezoid rule of the map the sampler draws from.
      const double c = (i == 0 || i + 1 == hevIES_PHI_STEPS) ? 0.5 : 1.0;
      sum += c * value;
      weight += c * w;
      if (value > peak) peak = value;
    }
  }
  d.average_intensity = static_cast<float>(sum / weight);
  d.inverse_average = d.average_intensity > 0.0f ? 1.0f / d.average_intensity : 0.0f;
  d.peak_intensity = peak;
  d.importance_sampler =
      hev_importance2d_bilinear_sampler(hevIES_THETA_STEPS, hevIES_PHI_STEPS, d.importance_map);
  return true;
}

bool sample_ies_direction(const hevIES_data& d, float xi1, float xi2, hevVector3f& direction,
                          float& density_ratio, hevColor& average) {
  if (!d.importance_sampler) return false;
  float u, v;
  d.importance_sampler->sample(xi1, xi2, u, v);
  const float theta = hev_constant::pi_f * u, phi = 2.0f * hev_constant::pi_f * v;
  const float st = std::sin(theta);
  const hevVector3f p{st * std::cos(phi), -std::cos(theta), st * std::sin(phi)};
  direction = rotate_row_vector(d.from_light, p);
  // The sampler's density on [0, 1]^2 is the bilinear interpolation of its node grid over
  // the grid's integral; (u, v) -> direction stretches area by dOmega = 2 pi^2 sin(theta)
  // du dv, so the density per steradian is pdf / (2 pi^2 sin theta) and its ratio to
  // 1/(4 pi) is 2 pdf / (pi sin theta). The map's nodes carry the sine, so this is the
  // candela over the average at the nodes, and finite toward the poles.
  const float sin_theta = std::fabs(st);
  const float pdf = d.importance_sampler->pdf(u, v);
  density_ratio =
      sin_theta > 0.0f ? static_cast<float>(2.0 / hev_constant::pi) * pdf / sin_theta : 0.0f;
  average = hevColor{d.average_intensity, d.average_intensity, d.average_intensity};
  return true;
}

const char* dark_distribution_reason(const hevIES_data& d) {
  if (d.average_intensity > 0.0f) return nullptr;
  const uint32_t V = d.vertical_count;
  if (V == 0 || d.vertical_angles == nullptr || d.candela == nullptr) return "it has no data";
  bool positive = false;
  for (size_t k = 0, n = size_t(V) * d.horizontal_count; k < n && !positive; ++k)
    positive = d.candela[k] > 0.0f;
  if (!positive) return "none of its candela values is above 0";
  if (V == 1 || d.vertical_angles[0] == d.vertical_angles[V - 1])
    return "it lists a single vertical angle, which spans no direction";
  bool covered = false;
  for (uint32_t k = 0; k < hevIES_VERTICAL_ENTRIES && !covered; ++k)
    covered = d.vertical_table != nullptr && d.vertical_table[k].valid;
  if (!covered) {
    return d.photometric_type == hevIES_TYPE_C
               ? "its vertical angles lie outside 0 to 180 degrees"
               : "its vertical angles lie outside -90 to 90 degrees";
  }
  return "its candela values are 0 in every direction it covers";
}

void set_light_axis(hevIES_data& d, uint32_t axis) {
  // Rotations about x, y, z (degrees) that turn each axis onto the nadir.
  static const double angles[6][3] = {
      {0, 0, -90},  // 0: +x
      {180, 0, 0},  // 1: +y
      {90, 0, 0},   // 2: +z
      {0, 0, 90},   // 3: -x
      {0, 0, 0},    // 4: -y, the file's own frame
      {-90, 0, 0},  // 5: -z
  };
  double m[16];
  matrix_identity(m);
  if (axis < 4 || axis == 5) matrix_rotate_degrees(m, &angles[axis][0], &angles[axis][1], &angles[axis][2]);
  // Only the 3 x 3 rotation is used: the fourth row and column are stored as 0.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      d.to_light[4 * r + c] = (r < 3 && c < 3) ? static_cast<float>(m[4 * r + c]) : 0.0f;
  matrix_transpose(m);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      d.from_light[4 * r + c] = (r < 3 && c < 3) ? static_cast<float>(m[4 * r + c]) : 0.0f;
}

hevIES_export* export_ies_data(const hevIES_data* d) {
  if (!d || !d->candela || !d->vertical_table || !d->horizontal_table || !d->importance_map)
    return nullptr;
  const uint32_t V = d->vertical_count, H = d->horizontal_count;
  // The reader keeps this within 32 bits.
  const uint32_t total = hevIES_EXPORT_DATA_OFFSET + 4u * (V + H + V * H);
  auto* out = static_cast<hevIES_export*>(hev_malloc(total));
  if (!out) {
    hev_critical("Out of memory exporting ies light data (%u bytes)\n", total);
    return nullptr;
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) {
      out->to_light[r][c] = d->to_light[4 * r + c];
      out->from_light[r][c] = d->from_light[4 * r + c];
    }
  std::memcpy(out->vertical_table, d->vertical_table, sizeof(out->vertical_table));
  std::memcpy(out->horizontal_table, d->horizontal_table, sizeof(out->horizontal_table));
  out->total_size = total;
  out->candela_index = V + H;
  out->horizontal_index = V;
  out->vertical_index = 0;
  out->horizontal_count = H;
  out->vertical_count = V;
  out->inverse_average = d->inverse_average;
  out->average_intensity = d->average_intensity;
  std::memcpy(out->importance_map, d->importance_map, sizeof(out->importance_map));
  std::memset(out->sampler_table, 0, sizeof(out->sampler_table));
  if (d->importance_sampler) {
    uint32_t n = d->importance_sampler->table_bytes();
    if (n > hevIES_EXPORT_SAMPLER_BYTES) n = hevIES_EXPORT_SAMPLER_BYTES;
    std::memcpy(out->sampler_table, d->importance_sampler->table(), n);
  }
  float* area = out->data();
  std::memcpy(area, d->vertical_angles, V * sizeof(float));
  std::memcpy(area + V, d->horizontal_angles, H * sizeof(float));
  std::memcpy(area + V + H, d->candela, size_t(V) * H * sizeof(float));
  return out;
}

void release_contents(hevIES_data& d) {
  hev_free(d.importance_map);
  delete d.importance_sampler;
  hev_free(d.candela);
  hev_free(d.vertical_table);
  hev_free(d.horizontal_table);
  d = hevIES_data{};
}

void release(hevIES_data* d) {
  if (!d) return;
  release_contents(*d);
  delete d;
}

}  // namespace hevl
