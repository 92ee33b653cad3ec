// The embedding API's glare figures: the unified glare rating at an eye of the loaded scene
// (render/integrate/glare.h) and a luminaire's tabulated UGR (render/integrate/ugr_table.h).
#include <cmath>
#include <mutex>

#include "render/api/session_state.h"
#include "render/integrate/glare.h"
#include "render/integrate/ugr_table.h"

namespace hevapi {

GlareResult Session::glare(const GlareOptions& options) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  hevr::Scene& scene = state_->need_scene();
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(options.eye[k]) || !std::isfinite(options.view[k]))
      throw Error("hev: the glare eye or line of sight is not finite", ErrorKind::bad_input);
  if (options.samples == 0 || options.samples > (1u << 24))
    throw Error("hev: glare samples must lie between 1 and 16777216", ErrorKind::bad_input);
  if (options.bounces > 64) throw Error("hev: glare bounces must lie between 0 and 64", ErrorKind::bad_input);
  hevr::GlareOptions o;
  o.eye = hevVector3d{options.eye[0], options.eye[1], options.eye[2]};
  o.view = hevVector3d{options.view[0], options.view[1], options.view[2]};
  o.samples = options.samples;
  o.bounces = options.bounces;
  o.seed = options.seed;
  hevr::GlareRating g;
  hevr::MessageCapture capture(hevr::MessageCapture::Forward::yes);
  try {
    g = hevr::glare_rating(scene, o);
  } catch (const hevr::GlareError& e) {
    throw Error(std::string("hev: ") + e.what(), ErrorKind::bad_input);
  }
  GlareResult out;
  out.errors = state_->scene_errors + capture.errors();
  if (out.errors > 0 && !options.keep_going) {
    const std::string step = "the module or host reported errors while rating the glare";
    const std::string messages = detail::messages_or(capture, "");
    throw Error(messages.empty() ? step : step + ":\n" + messages, ErrorKind::reported);
  }
  for (const hevr::GlareSource& s : g.sources)
    out.sources.push_back(GlareSource{s.light, s.name, s.luminance, s.solid_angle, s.position_index, s.candela,
                                      s.angle_degrees, s.distance});
  out.vertical_lux = g.vertical_lux;
  out.direct_lux = g.direct_lux;
  out.background_cd_m2 = g.background;
  out.rated = g.rated;
  out.ugr = g.ugr;
  return out;
}

std::vector<UgrReflectances> ugr_reflectances() {
  std::vector<UgrReflectances> out;
  for (const hevr::UgrReflectances& r : hevr::standard_reflectances()) out.push_back({r.ceiling, r.walls, r.floor});
  return out;
}

std::vector<UgrRow> IesLight::ugr_table() {
  const IesFigures& f = figures();
  hevr::UgrLuminaire l;
  l.candela = [this](double t, double p) { return this->candela(t, p); };
  l.width = f.width_m;
  l.length = f.length_m;
  l.lamp_lumens = f.rated_lumens > 0 ? f.rated_lumens : f.flux_lm;
  std::vector<UgrRow> out;
  for (const hevr::UgrRow& r : hevr::ugr_table(l)) out.push_back(UgrRow{r.x_h, r.y_h, r.crosswise, r.endwise});
  return out;
}

}  // namespace hevapi
