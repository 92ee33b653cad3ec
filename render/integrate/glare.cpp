// The unified glare rating at an eye (glare.h).
#include "render/integrate/glare.h"

#include <cmath>
#include <cstdio>

#include "render/integrate/path_worker.h"

namespace hevr {

namespace {

constexpr double kDegrees = 180.0 / kPi;
constexpr uint32_t kSphereSamples = 2048;  // illuminate calls for a visibility sphere's intensity

// Directions that look for the surfaces around the eye: the 26 neighbours of a cube's
// centre (faces, edges and corners).
std::vector<hevVector3d> around_directions() {
  std::vector<hevVector3d> out;
  for (int x = -1; x <= 1; ++x)
    for (int y = -1; y <= 1; ++y)
      for (int z = -1; z <= 1; ++z)
        if (x || y || z) out.push_back(normalised(hevVector3d{double(x), double(y), double(z)}));
  return out;
}

// The object whose inside holds the eye: nearly every ray from the eye meets the back of that
// same object first (a few may meet a surface that shares a face with it, a pillar's
// bottom on the floor), and none leaves the scene. -1 when there is none.
int64_t enclosing_object(const Scene& scene, const EmbreeScene& es, const hevVector3d& eye) {
  const std::vector<hevVector3d> directions = around_directions();
  std::vector<uint32_t> backs(scene.objects.size(), 0);
  for (const hevVector3d& d : directions) {
    Hit hit;
    if (!es.intersect(eye, d, 0.0, kFar, hit)) return -1;
    const SceneObject& o = *scene.objects[hit.object];
    const size_t k = 3 * size_t(hit.triangle);
    if (k + 2 >= o.front_normals.size()) continue;
    const hevVector3d n{o.front_normals[k], o.front_normals[k + 1], o.front_normals[k + 2]};
    if (dot(n, d) > 0) ++backs[hit.object];  // the eye sees the object's back
  }
  for (size_t i = 0; i < backs.size(); ++i)
    if (4 * backs[i] >= 3 * directions.size()) return int64_t(i);
  return -1;
}

std::string vector_text(const hevVector3d& v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%g, %g, %g)", v.x, v.y, v.z);
  return buf;
}

}  // namespace

double guth_position_index(double sigma, double tau) {
  tau = std::fabs(tau);
  if (tau > 90.0) tau = 180.0 - tau;  // below the line of sight: its mirror image above
  const double first = (35.2 - 0.31889 * tau - 1.22 * std::exp(-2.0 * tau / 9.0)) * 1e-3 * sigma;
  const double second = (21.0 + 0.26667 * tau - 0.002963 * tau * tau) * 1e-5 * sigma * sigma;
  return std::exp(first + second);
}

double unified_glare_rating(double background, double glare_sum) {
  return 8.0 * std::log10(0.25 / background * glare_sum);
}

GlareRating glare_rating(Scene& scene, const GlareOptions& options) {
  const hevVector3d eye = options.eye;
  const double view_length = std::sqrt(dot(options.view, options.view));
  if (!(view_length > 0) || !std::isfinite(view_length))
    throw GlareError("the line of sight " + vector_text(options.view) + " has no direction");
  const hevVector3d view = scaled(options.view, 1.0 / view_length);
  // The vertical the position index is measured from: the scene's up (+y) across the line
  // of sight.
  const hevVector3d up_axis{0, 1, 0};
  const hevVector3d up_across = sub(up_axis, scaled(view, dot(up_axis, view)));
  if (!(dot(up_across, up_across) > 1e-12))
    throw GlareError("the line of sight " + vector_text(options.view) +
                     " is vertical: the position index needs a line of sight that is not");
  const hevVector3d vertical = normalised(up_across);
  const hevVector3d side = cross(view, vertical);

  GlareRating out;
  const PreparedScene prepared(scene);
  {
    EmbreeScene es(scene);
    const int64_t inside = enclosing_object(scene, es, eye);
    if (inside >= 0)
      throw GlareError("the eye " + vector_text(eye) + " is inside the object \"" +
                       scene.objects[size_t(inside)]->label + "\"");
    Integrator::Worker w(scene, es);
    std::vector<size_t> luminaires = scene.opening_lights;
    luminaires.insert(luminaires.end(), scene.sphere_lights.begin(), scene.sphere_lights.end());
    w.begin_sample(0, 0, 0, sample_key(options.seed, 0, 0, 0x61a4e));
    for (size_t idx : luminaires) {
      const LightUse& u = scene.lights[idx];
      const bool opening = u.has_opening;
      float c[3];
      u.instance->world_position(c);
      const hevVector3d to = sub(hevVector3d{c[0], c[1], c[2]}, eye);
      const double d = std::sqrt(dot(to, to));
      if (!(d > (opening ? 0.0 : u.sphere_radius))) continue;  // the eye is on the light
      const hevVector3d dir = scaled(to, 1.0 / d);
      const double cos_sigma = dot(dir, view);
      if (!(cos_sigma > 0)) continue;  // behind the eye: outside the field of view
      // A luminaire hidden behind a surface is no source.
      if (es.occluded_by_opaque(eye, dir, 0.0, d * (1.0 - 1e-6))) continue;
      hevRay ray = w.context.make_ray();
      ray.origin = eye;
      ray.direction = dir;
      ray.min_distance = 0;
      ray.distance = kFar;
      ray.ray_type = hev_ray_kind::camera;
      const double t = opening ? d : d - u.sphere_radius;
      const hevColor seen = opening ? w.seen_light(ray, idx, t, opening) : hevColor{0, 0, 0};
      w.reset_arena();
      GlareSource s;
      s.light = idx;
      s.name = u.instance->label;
      s.distance = d;
      if (opening) {
        const double area = projected_area(u.opening, dir);
        s.luminance = hev_constant::lumens_per_watt * luma(seen);
        s.candela = s.luminance * area;
        s.solid_angle = opening_solid_angle(u.opening, eye);
      } else {
        // A visibility sphere shows the light's own colour, not its photometry: the
        // intensity comes from what the light delivers to the eye, I = E d^2, with E the
        // illuminance of a receiver at the eye facing the light (mean of its illuminate).
        const double r = u.sphere_radius;
        double sum = 0;
        for (uint32_t k = 0; k < kSphereSamples; ++k) {
          w.begin_sample(0, uint32_t(idx), k, sample_key(options.seed, idx, k, 0x5a1e));
          hevRay at = w.context.make_ray();
          at.position = eye;
          at.normal = dir;
          at.geometric_normal = dir;
          at.direction = scaled(dir, -1.0);  // as if the receiver were seen head-on
          at.origin = add(eye, dir);
          at.distance = 1.0;
          at.ray_type = hev_ray_kind::camera;
          sum += luma(w.direct_one(at, u));
          w.reset_arena();
        }
        s.candela = hev_constant::lumens_per_watt * sum / kSphereSamples * d * d;
        s.luminance = s.candela / (kPi * r * r);
        // The cap a sphere of radius r fills at distance d: 2 pi (1 - cos alpha), sin alpha = r / d,
        // with 1 - cos alpha written against cancellation for small spheres.
        const double sin2 = (r / d) * (r / d);
        s.solid_angle = 2.0 * kPi * sin2 / (1.0 + std::sqrt(std::max(0.0, 1.0 - sin2)));
      }
      if (!(s.luminance > 0)) continue;  // dark toward the eye
      const double sigma = std::acos(std::min(1.0, cos_sigma)) * kDegrees;
      const double tau = std::atan2(std::fabs(dot(dir, side)), dot(dir, vertical)) * kDegrees;
      s.angle_degrees = sigma;
      s.position_index = guth_position_index(sigma, tau);
      out.glare_sum += s.luminance * s.luminance * s.solid_angle / (s.position_index * s.position_index);
      out.sources.push_back(s);
    }
  }
  // Vertical illuminance at the eye, interreflections included, and the luminaires' direct
  // part of it.
  Integrator integrator(scene);
  const TotalProbeResults total =
      integrator.probe_total({{eye, view}}, options.samples, options.bounces, options.seed);
  if (!total.lux.empty()) {
    out.vertical_lux = total.lux[0];
    std::vector<size_t> all = scene.opening_lights;
    all.insert(all.end(), scene.sphere_lights.begin(), scene.sphere_lights.end());
    for (size_t idx : all) out.direct_lux += total.light_direct_lux[idx];
  }
  out.background = std::max(0.0, out.vertical_lux - out.direct_lux) / kPi;
  out.rated = out.glare_sum > 0 && out.background > 0;
  if (out.rated) out.ugr = unified_glare_rating(out.background, out.glare_sum);
  return out;
}

}  // namespace hevr
