// The _hev extension of the hev Python package: the embedding API with NumPy arrays.
// Rendering, probing, reporting and IES reading release the GIL; every hevapi::Error
// arrives in Python as hev.Error carrying the host's message.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "render/api/hev_api.h"

namespace py = pybind11;

namespace {

using FloatArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Reads an (N, 3) array, or one 3-vector repeated `n` times when `n` > 0.
std::vector<double> rows_of_three(const FloatArray& a, const char* what, size_t n_repeat) {
  if (a.ndim() == 1 && a.shape(0) == 3 && n_repeat > 0) {
    std::vector<double> out(n_repeat * 3);
    for (size_t i = 0; i < n_repeat; ++i) std::memcpy(&out[i * 3], a.data(), 3 * sizeof(double));
    return out;
  }
  if (a.ndim() == 1 && a.shape(0) == 3) return std::vector<double>(a.data(), a.data() + 3);
  if (a.ndim() != 2 || a.shape(1) != 3)
    throw py::value_error(std::string(what) + " must be an array of shape (N, 3) or (3,)");
  return std::vector<double>(a.data(), a.data() + a.size());
}

py::array_t<float> render(hevapi::Session& s, uint32_t width, uint32_t height, uint32_t spp,
                          uint32_t threads, int64_t seed, bool keep_going) {
  hevapi::RenderOptions o;
  o.width = width;
  o.height = height;
  o.spp = spp;
  o.threads = threads;
  o.seed = seed;
  o.keep_going = keep_going;
  // Ctrl-C: Python runs its signal handlers on the main thread only, so the tiles this
  // thread renders itself check for them (with the GIL, once per tile) and stop the render.
  const std::thread::id caller = std::this_thread::get_id();
  bool interrupted = false;
  o.progress = [&](uint64_t, uint64_t) {
    if (std::this_thread::get_id() != caller) return !interrupted;
    py::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() != 0) interrupted = true;
    return !interrupted;
  };
  hevapi::Image image;
  try {
    py::gil_scoped_release release;
    image = s.render(o);
  } catch (const hevapi::Error& e) {
    // The exception the signal handler raised (KeyboardInterrupt) is pending: raise it.
    if (e.kind() == hevapi::ErrorKind::cancelled && interrupted) throw py::error_already_set();
    throw;
  }
  py::array_t<float> out({size_t(image.height), size_t(image.width), size_t(3)});
  std::memcpy(out.mutable_data(), image.rgb.data(), image.rgb.size() * sizeof(float));
  return out;
}

std::vector<hevapi::ProbePoint> probe_points(const FloatArray& points, const FloatArray& normals) {
  const std::vector<double> p = rows_of_three(points, "points", 0);
  const size_t n = p.size() / 3;
  const std::vector<double> nn = n ? rows_of_three(normals, "normals", n) : p;
  if (nn.size() != p.size()) throw py::value_error("points and normals differ in length");
  std::vector<hevapi::ProbePoint> at(n);
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      at[i].position[k] = p[i * 3 + k];
      at[i].normal[k] = nn[i * 3 + k];
    }
  return at;
}

// What a probe measures: `bounces` 0 (the direct light), a count, or "scene"; a daylight
// factor under the overcast sky `sky`.
struct ProbeKind {
  py::object bounces;
  bool daylight_factor = false;
  int sky = 16;
};

py::array_t<double> array_of(const std::vector<double>& v, size_t rows, size_t columns = 0) {
  py::array_t<double> a = columns ? py::array_t<double>({rows, columns}) : py::array_t<double>(rows);
  if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(double));
  return a;
}

py::dict probe_at(hevapi::Session& s, const std::vector<hevapi::ProbePoint>& at, uint32_t samples,
                  uint64_t seed, bool keep_going, const ProbeKind& kind) {
  hevapi::ProbeOptions options;
  options.samples = samples;
  options.seed = seed;
  options.keep_going = keep_going;
  if (py::isinstance<py::str>(kind.bounces)) {
    if (kind.bounces.cast<std::string>() != "scene") throw py::value_error("bounces is a count or \"scene\"");
    options.bounces = hevapi::kSceneBounces;
  } else if (kind.bounces.is_none()) {
    options.bounces = kind.daylight_factor ? hevapi::kSceneBounces : 0;
  } else {
    const int64_t b = kind.bounces.cast<int64_t>();
    if (b < 0 || b > hevapi::kMaxBounces) throw py::value_error("bounces must lie between 0 and 256");
    options.bounces = int32_t(b);
  }
  options.daylight_factor = kind.daylight_factor;
  options.sky_type = kind.sky;
  hevapi::ProbeResult result;
  {
    py::gil_scoped_release release;
    result = s.probe(at, options);
  }
  const size_t n = result.lux.size(), lights = result.lights.size();
  py::list names;
  for (const hevapi::LightInfo& l : result.lights)
    names.append(py::dict(py::arg("shader") = l.shader, py::arg("where") = l.where, py::arg("name") = l.name,
                          py::arg("maintenance_factor") = l.maintenance_factor));
  py::dict d;
  d["lux"] = array_of(result.lux, n);
  d["lux_per_light"] = array_of(result.light_lux, n, lights);
  d["lights"] = names;
  d["bounces"] = result.bounces;
  d["direct_lux"] = array_of(result.direct_lux, n);
  d["direct_lux_per_light"] = array_of(result.light_direct_lux, n, lights);
  d["lux_error"] = result.lux_error.empty() ? py::object(py::none()) : py::object(array_of(result.lux_error, n));
  if (kind.daylight_factor) {
    d["daylight_factor"] = array_of(result.daylight_factor, n);
    d["sky"] = result.sky;
    d["sky_lux"] = result.sky_lux;
  }
  return d;
}

// A year of daylight: the hourly illuminance and the sun's beam as float32 arrays of shape
// (hours, points), with the metrics.
py::dict annual(hevapi::Session& s, const FloatArray& points, const FloatArray& normals, const std::string& weather,
                const std::string& patches, uint32_t rays, uint32_t bounces, uint64_t seed,
                const std::pair<double, double>& occupied, double udi_high) {
  hevapi::AnnualOptions o;
  o.weather = weather;
  o.patches = patches;
  o.rays = rays;
  o.bounces = bounces;
  o.seed = seed;
  o.occupied_from = occupied.first;
  o.occupied_to = occupied.second;
  o.udi_high_lux = udi_high;
  const std::vector<hevapi::ProbePoint> at = probe_points(points, normals);
  hevapi::AnnualResult r;
  {
    py::gil_scoped_release release;
    r = s.annual(at, o);
  }
  auto hours = [&](const std::vector<float>& v) {
    py::array_t<float> a({size_t(r.hours), size_t(r.points)});
    std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(float));
    return a;
  };
  py::dict d;
  d["lux"] = hours(r.lux);
  d["sun_lux"] = hours(r.sun_lux);
  d["da"] = py::array_t<float>(r.da.size(), r.da.data());
  d["ase_hours"] = py::array_t<uint32_t>(r.ase_hours.size(), r.ase_hours.data());
  d["sda"] = r.sda;
  d["ase"] = r.ase;
  d["mean_da"] = r.mean_da;
  d["udi"] = py::make_tuple(r.mean_udi_low, r.mean_udi_useful, r.mean_udi_high);
  d["occupied_hours"] = r.occupied_hours;
  d["patches"] = r.patches;
  return d;
}

const char* const kProbeDoc =
    "Illuminance in lux at (N, 3) points with normals: a dict of lux (total per point), "
    "lux_per_light (N, lights), lights (shader, where, name), bounces, direct_lux and "
    "direct_lux_per_light (the light that reaches a point without a reflection) and lux_error.\n"
    "bounces=0 (the default): the direct light of each light through its own direct-light "
    "operation, samples calls per light and point; direct_lux is lux, lux_error None.\n"
    "bounces=N (1 to 256) or 'scene' (the scene's max_bounces): the total illuminance, "
    "interreflected light included, by the renderer's own path tracer; samples paths per point, "
    "each path's light credited to the light it came from, so that lux_per_light adds up to lux; "
    "lux_error is the standard error of lux (the noise, falling like 1 / sqrt(samples)).\n"
    "daylight_factor=True: every light of the scene is replaced by a CIE standard overcast sky "
    "without sun (sky=16, the traditional (1 + 2 cos Z) / 3 sky, or sky=1) and daylight_factor "
    "gives each point's total illuminance in per cent of the sky's unobstructed horizontal "
    "illuminance sky_lux (10000 lx), with the scene's max_bounces unless bounces is given "
    "(bounces=0: the sky component); sky names the sky. The session's scene is not changed.\n"
    "Maintained values: where the scene gives maintenance factors (its \"settings\" or a light's "
    "own \"maintenance_factor\"), every figure is the maintained illuminance (initial x factor); "
    "each light's factor is in lights[i]['maintenance_factor'] (1: initial values).";

py::dict probe(hevapi::Session& s, const FloatArray& points, const FloatArray& normals,
               uint32_t samples, uint64_t seed, bool keep_going, py::object bounces, bool daylight_factor, int sky) {
  return probe_at(s, probe_points(points, normals), samples, seed, keep_going,
                  ProbeKind{std::move(bounces), daylight_factor, sky});
}

// A grid of cell centres built by the library (hevapi::grid_points), arrays of shape
// (nv, nu, ...).
py::dict probe_grid(hevapi::Session& s, const FloatArray& origin, const FloatArray& u, const FloatArray& v,
                    const std::pair<int64_t, int64_t>& shape, const FloatArray& normal, uint32_t samples,
                    uint64_t seed, bool keep_going, py::object bounces, bool daylight_factor, int sky) {
  const int64_t nv = shape.first, nu = shape.second;
  if (nv < 0 || nu < 0 || nv > int64_t(UINT32_MAX) || nu > int64_t(UINT32_MAX))
    throw py::value_error("shape must be two counts of cells (nv, nu)");
  hevapi::ProbeGrid g;
  const std::vector<double> o = rows_of_three(origin, "origin", 0), uu = rows_of_three(u, "u", 0),
                            vv = rows_of_three(v, "v", 0), nn = rows_of_three(normal, "normal", 0);
  for (const auto* a : {&o, &uu, &vv, &nn})
    if (a->size() != 3) throw py::value_error("origin, u, v and normal are 3-vectors");
  for (int k = 0; k < 3; ++k) g.origin[k] = o[k], g.u[k] = uu[k], g.v[k] = vv[k], g.normal[k] = nn[k];
  g.nu = uint32_t(nu);
  g.nv = uint32_t(nv);
  const std::vector<hevapi::ProbePoint> at = nu && nv ? hevapi::grid_points(g) : std::vector<hevapi::ProbePoint>();
  const ProbeKind kind{std::move(bounces), daylight_factor, sky};
  py::dict d = probe_at(s, at, samples, seed, keep_going, kind);
  const size_t lights = py::len(d["lights"]);
  py::array_t<double> points({size_t(nv), size_t(nu), size_t(3)});
  double* p = points.mutable_data();
  for (size_t k = 0; k < at.size(); ++k)
    for (int c = 0; c < 3; ++c) p[k * 3 + c] = at[k].position[c];
  d["points"] = points;
  // The grid's figures as `hev probe --json` gives them.
  const hevapi::LuxStats st = hevapi::lux_stats(d["lux"].cast<std::vector<double>>());
  d["min_lux"] = st.min_lux;
  d["mean_lux"] = st.mean_lux;
  d["max_lux"] = st.max_lux;
  d["uniformity"] = st.uniformity;
  if (daylight_factor) {
    const hevapi::DaylightFactorStats df = hevapi::daylight_factor_stats(d["daylight_factor"].cast<std::vector<double>>());
    d["min_daylight_factor"] = df.min;
    d["mean_daylight_factor"] = df.mean;
    d["median_daylight_factor"] = df.median;
    d["max_daylight_factor"] = df.max;
    d["share_at_least_2"] = df.share_at_least_2;
    d["daylight_factor"] = d["daylight_factor"].attr("reshape")(nv, nu);
  }
  for (const char* key : {"lux", "direct_lux", "lux_error"})
    if (!d[key].is_none()) d[key] = d[key].attr("reshape")(nv, nu);
  // The light count is given, not inferred: an empty grid has no values to infer it from.
  d["lux_per_light"] = d["lux_per_light"].attr("reshape")(nv, nu, lights);
  d["direct_lux_per_light"] = d["direct_lux_per_light"].attr("reshape")(nv, nu, lights);
  return d;
}

py::list report(hevapi::Session& s, uint32_t photons, uint64_t seed, bool keep_going) {
  std::vector<hevapi::LightPower> lights;
  {
    py::gil_scoped_release release;
    lights = s.report(photons, seed, keep_going);
  }
  py::list out;
  for (const auto& p : lights) {
    py::dict d;
    d["shader"] = p.shader;
    d["where"] = p.where;
    d["power_w"] = p.has_power ? py::object(py::float_(p.watts)) : py::object(py::none());
    d["power_lm"] = p.has_power ? py::object(py::float_(p.lumens)) : py::object(py::none());
    d["photon_mean_w"] =
        p.has_photons ? py::object(py::float_(p.photon_mean_watts)) : py::object(py::none());
    d["photons"] = p.photons;
    d["maintenance_factor"] = p.maintenance_factor;  // powers are maintained values
    out.append(d);
  }
  return out;
}

py::dict read_ies(hevapi::Session& s, const std::string& path, const FloatArray& theta,
                  const FloatArray& phi) {
  py::buffer_info bt = theta.request(), bp = phi.request();
  if (bt.shape != bp.shape) throw py::value_error("theta and phi must have the same shape");
  std::vector<double> t(theta.data(), theta.data() + theta.size());
  std::vector<double> p(phi.data(), phi.data() + phi.size());
  hevapi::IesFigures f;
  hevapi::IesPhotometry ph;
  {
    py::gil_scoped_release release;
    hevapi::check_ies_directions(t, p);  // the angles the program refuses
    const std::unique_ptr<hevapi::IesLight> light = s.open_ies(path);
    f = light->figures();
    for (size_t i = 0; i < t.size(); ++i) f.candela.push_back(light->candela(t[i], p[i]));
    ph = light->photometry();
  }
  py::array_t<double> candela(bt.shape);
  std::memcpy(candela.mutable_data(), f.candela.data(), f.candela.size() * sizeof(double));
  py::dict d;
  d["vertical_count"] = f.vertical_count;
  d["horizontal_count"] = f.horizontal_count;
  d["vertical_degrees"] = py::array_t<float>(f.vertical_degrees.size(), f.vertical_degrees.data());
  d["horizontal_degrees"] =
      py::array_t<float>(f.horizontal_degrees.size(), f.horizontal_degrees.data());
  d["photometric_type"] = f.photometric_type;
  d["width"] = f.width_m;
  d["length"] = f.length_m;
  d["flux_lm"] = f.flux_lm;
  d["peak_cd"] = f.peak_cd;
  d["candela"] = candela;
  // The figures `hev ies` prints, by the same keys as its --json.
  auto number = [](double v) { return std::isfinite(v) ? py::object(py::float_(v)) : py::object(py::none()); };
  d["rated_lumens"] = f.rated_lumens > 0 ? py::object(py::float_(f.rated_lumens)) : py::object(py::none());
  py::dict keywords;
  for (const auto& [key, value] : f.keywords) keywords[py::str(key)] = value;
  d["keywords"] = keywords;
  d["symmetry"] = ph.symmetry;
  d["beam_angle_deg"] = py::dict(py::arg(ph.plane_keys[0]) = number(ph.planes[0].beam_deg),
                                 py::arg(ph.plane_keys[1]) = number(ph.planes[1].beam_deg));
  d["field_angle_deg"] = py::dict(py::arg(ph.plane_keys[0]) = number(ph.planes[0].field_deg),
                                  py::arg(ph.plane_keys[1]) = number(ph.planes[1].field_deg));
  if (ph.sideways)
    d["peak_direction_deg"] = py::dict(py::arg("theta") = ph.peak_theta_deg, py::arg("phi") = ph.peak_phi_deg);
  d["zonal_lm"] = py::dict(py::arg("0_30") = ph.zonal_lm[0], py::arg("0_60") = ph.zonal_lm[1],
                           py::arg("0_90") = ph.zonal_lm[2], py::arg("90_180") = ph.zonal_lm[3],
                           py::arg("0_180") = ph.zonal_lm[4]);
  d["efficiency"] = number(ph.efficiency);
  return d;
}

py::dict glare(hevapi::Session& s, const FloatArray& eye, const FloatArray& view, uint32_t samples,
               uint32_t bounces, uint64_t seed) {
  if (eye.size() != 3 || view.size() != 3) throw py::value_error("eye and view take three numbers each");
  hevapi::GlareOptions o;
  for (int k = 0; k < 3; ++k) {
    o.eye[k] = eye.data()[k];
    o.view[k] = view.data()[k];
  }
  o.samples = samples;
  o.bounces = bounces;
  o.seed = seed;
  hevapi::GlareResult g;
  {
    py::gil_scoped_release release;
    g = s.glare(o);
  }
  py::list sources;
  for (const auto& src : g.sources) {
    py::dict d;
    d["index"] = src.light;
    d["name"] = src.name;
    d["luminance_cd_m2"] = src.luminance_cd_m2;
    d["solid_angle_sr"] = src.solid_angle_sr;
    d["position_index"] = src.position_index;
    d["candela"] = src.candela;
    d["angle_degrees"] = src.angle_degrees;
    d["distance"] = src.distance;
    sources.append(d);
  }
  py::dict d;
  d["sources"] = sources;
  d["vertical_lux"] = g.vertical_lux;
  d["direct_lux"] = g.direct_lux;
  d["background_cd_m2"] = g.background_cd_m2;
  d["ugr"] = g.rated ? py::object(py::float_(g.ugr)) : py::object(py::none());
  return d;
}

py::dict ugr_table(hevapi::Session& s, const std::string& path) {
  std::vector<hevapi::UgrRow> rows;
  {
    py::gil_scoped_release release;
    rows = s.open_ies(path)->ugr_table();
  }
  if (rows.empty()) throw py::value_error(path + " gives no luminous opening (width and length) or no light");
  py::list reflectances, rooms;
  for (const auto& r : hevapi::ugr_reflectances()) reflectances.append(py::make_tuple(r.ceiling, r.walls, r.floor));
  for (const auto& r : rows)
    rooms.append(py::dict(py::arg("x_h") = r.x_h, py::arg("y_h") = r.y_h,
                          py::arg("crosswise") = py::array_t<double>(r.crosswise.size(), r.crosswise.data()),
                          py::arg("endwise") = py::array_t<double>(r.endwise.size(), r.endwise.data())));
  py::dict d;
  d["reflectances"] = reflectances;
  d["rooms"] = rooms;
  return d;
}

}  // namespace

PYBIND11_MODULE(_hev, m) {
  m.doc() = "Physically based light shaders: render scenes, measure illuminance, read IES files";
  static py::exception<hevapi::Error> error(m, "Error", PyExc_RuntimeError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const hevapi::Error& e) {
      error(e.what());
    }
  });
  m.attr("__version__") = hevapi::version();
  m.def("set_module_path", &hevapi::set_module_path, py::arg("path"),
        "Module that new sessions load (\"\" forgets the setting)");
  m.def("module_path", &hevapi::module_path, "Module that a new session loads");
  m.def("study_report_html", &hevapi::study_report_html, py::arg("study"), py::arg("module") = "",
        py::call_guard<py::gil_scoped_release>(),
        "Run a lighting study (JSON file) and return its report as one self-contained HTML page");

  py::class_<hevapi::Session>(m, "Session",
                              "The light module loaded into a host, and at most one scene")
      .def(py::init<const std::string&>(), py::arg("module") = "")
      .def_property_readonly("module", &hevapi::Session::module)
      .def("shaders", &hevapi::Session::shaders, "Registered shader names, in order")
      .def("load_scene", &hevapi::Session::load_scene, py::arg("path"), py::arg("frame") = -1,
           py::arg("camera") = "")
      .def("load_scene_json", &hevapi::Session::load_scene_json, py::arg("text"),
           py::arg("base_dir") = ".")
      .def_property_readonly("has_scene", &hevapi::Session::has_scene)
      .def("render", &render, py::arg("width") = 0, py::arg("height") = 0, py::arg("spp") = 0,
           py::arg("threads") = 0, py::arg("seed") = -1, py::arg("keep_going") = false,
           "Linear RGB image, float32 array of shape (height, width, 3); a light that goes dark "
           "raises hev.Error unless keep_going")
      .def("probe", &probe, py::arg("points"), py::arg("normals"), py::arg("samples") = 64,
           py::arg("seed") = 1, py::arg("keep_going") = false, py::arg("bounces") = py::none(),
           py::arg("daylight_factor") = false, py::arg("sky") = 16, kProbeDoc)
      .def("probe_grid", &probe_grid, py::arg("origin"), py::arg("u"), py::arg("v"), py::arg("shape"),
           py::arg("normal") = FloatArray(py::make_tuple(0.0, 1.0, 0.0)), py::arg("samples") = 64,
           py::arg("seed") = 1, py::arg("keep_going") = false, py::arg("bounces") = py::none(),
           py::arg("daylight_factor") = false, py::arg("sky") = 16,
           "Illuminance on a grid of cell centres: origin + (i + 0.5) / nu * u + (j + 0.5) / nv * v "
           "for i < nu, j < nv (shape = (nv, nu)); arrays come back with that shape, with the grid's "
           "min_lux, mean_lux, max_lux and uniformity, and for a daylight factor its min, mean, median "
           "and max (min_daylight_factor, ...) and share_at_least_2, the fraction of points at or above "
           "2 %. The rest as for probe.")
      .def("annual", &annual, py::arg("points"), py::arg("normals"), py::arg("weather") = "",
           py::arg("patches") = "tregenza", py::arg("rays") = 16384, py::arg("bounces") = 3, py::arg("seed") = 1,
           py::arg("occupied") = std::make_pair(8.0, 18.0), py::arg("udi_high") = 2000.0,
           "A year of daylight at (N, 3) points from the scene's weather file (or `weather`): hourly "
           "lux and the sun's beam alone as (hours, N) arrays, and sDA, ASE, daylight autonomy and UDI")
      .def("report", &report, py::arg("photons") = 10000, py::arg("seed") = 1,
           py::arg("keep_going") = false,
           "Every light's emitted power (W, lm) and its photons' mean power")
      .def("read_ies", &read_ies, py::arg("path"), py::arg("theta") = FloatArray(0),
           py::arg("phi") = FloatArray(0),
           "An IES file as the IES light reads it; candela toward theta, phi in degrees")
      .def("glare", &glare, py::arg("eye"), py::arg("view"), py::arg("samples") = 4096, py::arg("bounces") = 8,
           py::arg("seed") = 1,
           "Unified glare rating (CIE 117) at an eye looking along `view`: each luminaire in view "
           "(luminance cd/m2, solid angle sr, Guth position index), the background luminance Lb "
           "(indirect vertical illuminance / pi, interreflections included) and ugr (None when no "
           "luminaire is in view); an eye inside an object raises hev.Error")
      .def("ugr_table", &ugr_table, py::arg("path"),
           "The luminaire's tabulated UGR (CIE tabular method, spacing 1H, 1000 lm bare lamps): "
           "rooms X x Y in multiples of H with one rating per reflectance set, crosswise and endwise");
}
