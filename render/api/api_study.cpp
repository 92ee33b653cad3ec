// A lighting study: a JSON file naming a scene, its calculation surfaces with their targets,
// observers for glare, and what to add (a luminance view, the daylight factor); run through
// a Session and written as one self-contained HTML page (pictures as data: URIs), with a
// print style sheet so that a browser's print gives the PDF.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "apps/text_escape.h"
#include "render/api/hev_api.h"
#include "render/output/false_colour.h"

namespace hevapi {
namespace {

using nlohmann::json;

// Text from the study, the scene and its files, escaped for the page (also drops the
// control characters HTML does not allow).
std::string html(const std::string& text) { return hevapp::xml_escape(text); }

std::string base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 2]));
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? abc[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? abc[n & 63] : '=';
  }
  return out;
}

std::string num(double v, const char* format = "%.3g") {
  if (!std::isfinite(v)) return "&ndash;";
  char text[64];
  std::snprintf(text, sizeof(text), format, v);
  return text;
}

std::string image_tag(const std::string& mime, const std::string& bytes, const std::string& alt) {
  // A picture that fails to decode says so on the browser's console.
  return "<img class=\"figure\" onerror=\"console.error('picture failed to load: ' + this.alt)\" alt=\"" +
         html(alt) + "\" src=\"data:" + mime + ";base64," + base64(bytes) + "\">";
}

void read_vector(const json& j, const char* key, double out[3]) {
  const json& v = j.at(key);
  if (!v.is_array() || v.size() != 3) throw Error(std::string("study: \"") + key + "\" wants [x, y, z]", ErrorKind::bad_input);
  for (int k = 0; k < 3; ++k) out[k] = v[k].get<double>();
}

// The grid of a surface: given by origin, u, v and counts, or over the bounds of a named
// object at a height above its lowest point, cells of `spacing` scene units.
ProbeGrid surface_grid(Session& session, const json& s) {
  ProbeGrid g;
  if (s.contains("grid")) {
    const json& j = s["grid"];
    read_vector(j, "origin", g.origin);
    read_vector(j, "u", g.u);
    read_vector(j, "v", g.v);
    if (j.contains("normal")) read_vector(j, "normal", g.normal);
    g.nu = j.value("nu", 10u);
    g.nv = j.value("nv", 10u);
  } else if (s.contains("object")) {
    const std::string label = s["object"].get<std::string>();
    double lo[3], hi[3];
    if (!session.object_bounds(label, lo, hi))
      throw Error("study: no object \"" + label + "\" with a surface in the scene", ErrorKind::bad_input);
    const double height = s.value("height", 0.0), margin = s.value("margin", 0.0);
    const double spacing = s.value("spacing", 0.5);
    if (!(spacing > 0)) throw Error("study: \"spacing\" must be positive", ErrorKind::bad_input);
    const double wx = hi[0] - lo[0] - 2 * margin, wz = hi[2] - lo[2] - 2 * margin;
    if (!(wx > 0 && wz > 0)) throw Error("study: object \"" + label + "\" leaves no area inside its margin", ErrorKind::bad_input);
    // Plan view: u along +x, v along -z (up the page toward -z), normal +y.
    g.origin[0] = lo[0] + margin; g.origin[1] = lo[1] + height; g.origin[2] = hi[2] - margin;
    g.u[0] = wx; g.u[1] = 0; g.u[2] = 0;
    g.v[0] = 0; g.v[1] = 0; g.v[2] = -wz;
    g.normal[0] = 0; g.normal[1] = 1; g.normal[2] = 0;
    g.nu = uint32_t(std::max(1.0, std::round(wx / spacing)));
    g.nv = uint32_t(std::max(1.0, std::round(wz / spacing)));
  } else {
    throw Error("study: a surface wants \"grid\" or \"object\"", ErrorKind::bad_input);
  }
  if (g.nu < 1 || g.nv < 1 || uint64_t(g.nu) * g.nv > 1000000)
    throw Error("study: a surface's grid wants 1 to 1000000 points", ErrorKind::bad_input);
  return g;
}

// A polar curve of the C0-C180 and C90-C270 planes as inline SVG (candela to the radius).
std::string polar_svg(IesLight& light) {
  const double peak = std::max(light.figures().peak_cd, 1e-9);
  const double r0 = 90, cx = 100, cy = 100;
  std::ostringstream svg;
  svg << "<svg class=\"polar\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 200 200\" width=\"200\" height=\"200\">";
  for (int ring = 1; ring <= 4; ++ring)
    svg << "<circle cx=\"100\" cy=\"100\" r=\"" << r0 * ring / 4 << "\" fill=\"none\" stroke=\"#ccc\"/>";
  svg << "<line x1=\"10\" y1=\"100\" x2=\"190\" y2=\"100\" stroke=\"#ccc\"/><line x1=\"100\" y1=\"10\" x2=\"100\" y2=\"190\" stroke=\"#ccc\"/>";
  const char* colours[2] = {"#c0392b", "#2c6fbb"};
  for (int plane = 0; plane < 2; ++plane) {
    svg << "<polyline fill=\"none\" stroke-width=\"1.5\" stroke=\"" << colours[plane] << "\" points=\"";
    for (int k = 0; k <= 360; k += 2) {
      // k from 0 to 360: theta 0..180 on one side of the plane, then back on the other.
      const double theta = k <= 180 ? k : 360 - k;
      const double phi = (k <= 180 ? 0 : 180) + 90 * plane;
      double cd = light.candela(theta, phi);
      if (!std::isfinite(cd)) cd = 0;
      const double r = r0 * cd / peak, a = (k <= 180 ? 1 : -1) * theta * M_PI / 180;
      svg << num(cx + r * std::sin(a), "%.2f") << "," << num(cy + r * std::cos(a), "%.2f") << " ";
    }
    svg << "\"/>";
  }
  svg << "<text x=\"4\" y=\"12\" font-size=\"9\" fill=\"#555\">" << num(peak, "%.0f") << " cd</text></svg>";
  return svg.str();
}

const char* kStyle = R"(
body{font-family:"DejaVu Sans",Helvetica,Arial,sans-serif;color:#222;margin:2em auto;max-width:1100px;padding:0 1.5em;line-height:1.4}
h1{font-size:1.7em;margin-bottom:.1em;border-bottom:3px solid #2c6fbb;padding-bottom:.2em}
h2{font-size:1.25em;margin-top:1.8em;color:#2c6fbb;border-bottom:1px solid #ddd}
.meta{color:#666;font-size:.9em}
table{border-collapse:collapse;margin:.6em 0;font-size:.92em}
th,td{border:1px solid #ccc;padding:.3em .6em;text-align:right}
th{background:#eef3f9;text-align:center}
td.name{text-align:left}
.pass{color:#1b7a2e;font-weight:bold}.fail{color:#b0261b;font-weight:bold}.none{color:#888;font-style:italic}
img.figure{max-width:48%;border:1px solid #ddd;margin:.4em 0}
.figures{display:flex;flex-wrap:wrap;gap:1em}
.luminaire{display:flex;gap:1.5em;align-items:flex-start}
section{page-break-inside:avoid}
@media print{body{margin:0;max-width:none;font-size:10pt}h2{page-break-before:auto}section{page-break-inside:avoid}
 .pagebreak{page-break-before:always}a{color:inherit;text-decoration:none}}
)";

}  // namespace

std::string study_report_html(const std::string& study_path, const std::string& module) {
  std::ifstream in(study_path);
  if (!in) throw Error("study: cannot read " + study_path);
  json study;
  try {
    study = json::parse(in);
  } catch (const json::exception& e) {
    throw Error("study: " + study_path + ": " + e.what(), ErrorKind::bad_input);
  }
  std::string folder = study_path.substr(0, study_path.find_last_of('/') == std::string::npos ? 0 : study_path.find_last_of('/') + 1);
  try {
    const std::string scene_name = study.at("scene").get<std::string>();
    const std::string scene_path = !scene_name.empty() && scene_name[0] == '/' ? scene_name : folder + scene_name;
    const int32_t bounces = study.value("bounces", 8);
    const uint32_t samples = study.value("samples", 256u);
    const uint64_t seed = study.value("seed", uint64_t(1));
    if (bounces < 0 || bounces > kMaxBounces) throw Error("study: \"bounces\" lies in 0 to 256", ErrorKind::bad_input);
    if (samples < 1 || samples > 1048576) throw Error("study: \"samples\" lies in 1 to 1048576", ErrorKind::bad_input);

    Session session(module);
    session.load_scene(scene_path);
    const SceneInfo info = session.scene_info();
    const std::string title = study.value("title", std::string("Lighting study"));

    std::ostringstream body, summary;
    // Calculation surfaces: total illuminance (maintained where the lights carry a
    // maintenance factor) against the targets.
    summary << "<table id=\"summary\"><tr><th>Surface</th><th>Points</th><th>E<sub>m</sub> (lx)</th><th>E<sub>min</sub> (lx)</th>"
               "<th>E<sub>max</sub> (lx)</th><th>U<sub>0</sub></th><th>Target E<sub>m</sub></th><th>Target U<sub>0</sub></th><th>Result</th></tr>";
    std::ostringstream plans, df_section;
    const bool want_df = study.value("daylight_factor", false);
    df_section << "<table id=\"daylight\"><tr><th>Surface</th><th>DF min (%)</th><th>DF mean (%)</th><th>DF median (%)</th>"
                  "<th>DF max (%)</th><th>Share &ge; 2 %</th></tr>";
    for (const json& s : study.value("surfaces", json::array())) {
      const std::string name = s.value("name", std::string("surface"));
      const ProbeGrid grid = surface_grid(session, s);
      const std::vector<ProbePoint> points = grid_points(grid);
      ProbeOptions po;
      po.samples = samples;
      po.seed = seed;
      po.bounces = bounces;
      const ProbeResult r = session.probe(points, po);
      const LuxStats st = lux_stats(r.lux);
      const double target_lux = s.value("target_lux", std::nan("")), target_u0 = s.value("target_uniformity", std::nan(""));
      const bool checked = std::isfinite(target_lux) || std::isfinite(target_u0);
      const bool pass = (!std::isfinite(target_lux) || st.mean_lux >= target_lux) &&
                        (!std::isfinite(target_u0) || st.uniformity >= target_u0);
      summary << "<tr><td class=\"name\">" << html(name) << "</td><td>" << points.size() << "</td><td class=\"em\">"
              << num(st.mean_lux, "%.1f") << "</td><td class=\"emin\">" << num(st.min_lux, "%.1f") << "</td><td class=\"emax\">"
              << num(st.max_lux, "%.1f") << "</td><td class=\"u0\">" << num(st.uniformity, "%.3f") << "</td><td>"
              << num(target_lux, "%.0f") << "</td><td>" << num(target_u0, "%.2f") << "</td><td>"
              << (checked ? (pass ? "<span class=\"pass\">pass</span>" : "<span class=\"fail\">fail</span>") : "<span class=\"none\">no target</span>")
              << "</td></tr>";
      hevr::FalseColourOptions fo;
      fo.title = name;
      fo.map_pixels = 400;
      fo.subtitle = std::string(bounces ? "Total" : "Direct") + " illuminance" +
                    (info.lights.size() && info.lights[0].maintenance_factor != 1 ? ", maintained" : "");
      const hevVector3d o{grid.origin[0], grid.origin[1], grid.origin[2]}, u{grid.u[0], grid.u[1], grid.u[2]},
          v{grid.v[0], grid.v[1], grid.v[2]};
      hevr::set_plan(fo, o, u, v);
      if (info.has_daylight) hevr::set_plan_north(fo, u, v, info.north_degrees);
      if (std::isfinite(target_lux)) fo.contours = {target_lux};
      const hevr::FalseColourPicture pic = hevr::false_colour_map(r.lux, grid.nu, grid.nv, fo, hevr::PlotFormat::svg);
      if (!pic.document.empty()) plans << image_tag("image/svg+xml", pic.document, "False-colour plan of " + name);
      if (want_df) {
        ProbeOptions dfo = po;
        dfo.daylight_factor = true;
        const ProbeResult d = session.probe(points, dfo);
        const DaylightFactorStats ds = daylight_factor_stats(d.daylight_factor);
        df_section << "<tr><td class=\"name\">" << html(name) << "</td><td>" << num(ds.min, "%.2f") << "</td><td>"
                   << num(ds.mean, "%.2f") << "</td><td>" << num(ds.median, "%.2f") << "</td><td>" << num(ds.max, "%.2f")
                   << "</td><td>" << num(100 * ds.share_at_least_2, "%.0f") << " %</td></tr>";
      }
    }
    summary << "</table>";
    df_section << "</table><p class=\"meta\">Daylight factor under the CIE standard overcast sky (type 16), "
               << bounces << " diffuse reflections.</p>";

    // Glare at the observers.
    std::ostringstream glare;
    glare << "<table id=\"glare\"><tr><th>Observer</th><th>Eye</th><th>View</th><th>Luminaires in view</th>"
             "<th>L<sub>b</sub> (cd/m&sup2;)</th><th>UGR</th><th>Limit</th><th>Result</th></tr>";
    for (const json& ob : study.value("observers", json::array())) {
      GlareOptions go;
      read_vector(ob, "eye", go.eye);
      read_vector(ob, "view", go.view);
      go.bounces = uint32_t(std::min(bounces, 64));
      go.seed = seed;
      const GlareResult g = session.glare(go);
      const double limit = ob.value("ugr_limit", std::nan(""));
      glare << "<tr><td class=\"name\">" << html(ob.value("name", std::string("observer"))) << "</td><td>" << num(go.eye[0], "%.2f")
            << ", " << num(go.eye[1], "%.2f") << ", " << num(go.eye[2], "%.2f") << "</td><td>" << num(go.view[0], "%.2f") << ", "
            << num(go.view[1], "%.2f") << ", " << num(go.view[2], "%.2f") << "</td><td>" << g.sources.size() << "</td><td>"
            << num(g.background_cd_m2, "%.1f") << "</td><td class=\"ugr\">" << (g.rated ? num(g.ugr, "%.1f") : "<span class=\"none\">not rated</span>")
            << "</td><td>" << num(limit, "%.0f") << "</td><td>"
            << (g.rated && std::isfinite(limit) ? (g.ugr <= limit ? "<span class=\"pass\">pass</span>" : "<span class=\"fail\">fail</span>")
                                                : "<span class=\"none\">&ndash;</span>")
            << "</td></tr>";
    }
    glare << "</table>";

    // A luminance view of the scene's camera.
    std::ostringstream view;
    if (study.contains("view")) {
      const json& vj = study["view"];
      RenderOptions ro;
      ro.width = vj.value("width", 320u);
      ro.height = vj.value("height", 240u);
      ro.spp = vj.value("spp", 32u);
      ro.seed = int64_t(seed);
      const Image image = session.render(ro);
      const std::vector<double> lum = luminance(image);
      hevr::FalseColourOptions fo;
      fo.log_scale = true;
      fo.unit = "cd/m²";
      fo.quantity = "Luminance";
      fo.symbol = "L";
      fo.title = "Luminance of the view";
      fo.map_pixels = 560;
      const hevr::FalseColourPicture pic =
          hevr::false_colour_image(lum, image.width, image.height, nullptr, 1.0, fo, hevr::PlotFormat::svg);
      if (!pic.document.empty()) view << image_tag("image/svg+xml", pic.document, "Luminance view");
    }

    // Luminaires: every photometric file the scene read.
    std::ostringstream lums;
    for (const auto& file : info.files) {
      std::string ext = file.second.size() > 4 ? file.second.substr(file.second.size() - 4) : "";
      for (char& c : ext) c = char(std::tolower(uint8_t(c)));
      if (ext != ".ies" && ext != ".ldt") continue;
      std::unique_ptr<IesLight> light = session.open_ies(file.second);
      const IesFigures& f = light->figures();
      const IesPhotometry p = light->photometry();
      lums << "<section class=\"luminaire\"><div>" << polar_svg(*light) << "</div><div><h3>" << html(file.first)
           << "</h3><table><tr><th>Flux (lm)</th><th>Peak (cd)</th><th>Plane</th><th>Beam (&deg;)</th><th>Field (&deg;)</th></tr>";
      for (int k = 0; k < 2; ++k)
        lums << "<tr><td>" << (k ? "" : num(f.flux_lm, "%.0f")) << "</td><td>" << num(p.planes[k].peak_cd, "%.0f") << "</td><td>"
             << html(p.plane_names[k]) << "</td><td>" << num(p.planes[k].beam_deg, "%.1f") << "</td><td>"
             << num(p.planes[k].field_deg, "%.1f") << "</td></tr>";
      lums << "</table><table>";
      for (const auto& kw : f.keywords)
        lums << "<tr><td class=\"name\">" << html(kw.first) << "</td><td class=\"name\">" << html(kw.second) << "</td></tr>";
      lums << "</table></div></section>";
    }

    std::ostringstream mf;
    mf << "<table id=\"lights\"><tr><th>Light</th><th>Shader</th><th>Maintenance factor</th></tr>";
    for (const LightInfo& l : info.lights)
      mf << "<tr><td class=\"name\">" << html(l.name) << "</td><td class=\"name\">" << html(l.shader) << "</td><td>"
         << num(l.maintenance_factor, "%.2f") << "</td></tr>";
    mf << "</table>";

    std::ostringstream page;
    page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" << html(title)
         << "</title><style>" << kStyle << "</style></head><body>\n<h1>" << html(title) << "</h1><p class=\"meta\">Scene "
         << html(scene_name);
    if (info.has_daylight) page << " &middot; " << html(info.daylight_moment);
    page << "</p>\n<section><h2>Summary</h2>" << summary.str() << "<p class=\"meta\">" << (bounces ? "Total" : "Direct")
         << " illuminance with " << bounces << " diffuse reflections, " << samples
         << " paths per point; figures are maintained values where the maintenance factor is below 1.</p></section>\n";
    page << "<section><h2>Illuminance plans</h2><div class=\"figures\">" << plans.str() << "</div></section>\n";
    if (!view.str().empty()) page << "<section class=\"pagebreak\"><h2>Luminance view</h2>" << view.str() << "</section>\n";
    if (study.contains("observers")) page << "<section><h2>Glare (UGR)</h2>" << glare.str() << "</section>\n";
    page << "<section><h2>Daylight factor</h2>"
         << (want_df ? df_section.str() : std::string("<p class=\"none\">not asked for by the study</p>")) << "</section>\n";
    page << "<section class=\"pagebreak\"><h2>Luminaires</h2>" << (lums.str().empty() ? "<p class=\"none\">no photometric files</p>" : lums.str())
         << "</section>\n<section><h2>Maintenance</h2>" << mf.str() << "</section>\n";
    page << "<section><h2>Software and settings</h2><table><tr><td class=\"name\">Software</td><td class=\"name\">hev "
         << html(version()) << "</td></tr><tr><td class=\"name\">Light module</td><td class=\"name\">" << html(info.module_signature)
         << "</td></tr><tr><td class=\"name\">Bounces</td><td>" << bounces << "</td></tr><tr><td class=\"name\">Paths per point</td><td>"
         << samples << "</td></tr><tr><td class=\"name\">Seed</td><td>" << seed << "</td></tr></table></section>\n</body></html>\n";
    return page.str();
  } catch (const json::exception& e) {
    throw Error("study: " + study_path + ": " + e.what(), ErrorKind::bad_input);
  }
}

}  // namespace hevapi
