// Power reports: each light's power query beside the mean power of its photons.
#include "render/integrate/path_worker.h"

namespace hevr {

// ---- Power reports -------------------------------------------------------------------------

std::vector<LightReport> Integrator::report(uint32_t photons, uint64_t seed) {
  std::vector<LightReport> out;
  const PreparedScene prepared(scene_);
  {
    EmbreeScene es(scene_);
    Worker w(scene_, es);
    for (size_t i = 0; i < scene_.lights.size(); ++i) {
      const LightUse& use = scene_.lights[i];
      hevLight_shader* light = use.block->shader_object();
      LightReport rep{};
      rep.index = i;
      rep.shader = use.block->shader;
      rep.where = use.where;
      w.begin_sample(0, uint32_t(i), 0, sample_key(seed, i, 0, 0));
      hevRay q = make_cold_ray(scene_, &w.ctx(), use.instance);
      float power = 0;
      rep.has_power = light->query(q, hev_query_code::power, &power) != 0;
      // Maintained power: the initial power times the light's maintenance factor.
      const double factor = use.instance ? use.instance->maintenance_factor : 1.0;
      rep.maintenance_factor = factor;
      rep.power_w = factor * power;
      rep.power_lm = hev_constant::lumens_per_watt * rep.power_w;
      double sum = 0;
      uint32_t emitted = 0;
      for (uint32_t k = 0; k < photons; ++k) {
        w.begin_sample(0, uint32_t(i), k, sample_key(seed ^ 0x9407, i, k, 1));
        hevRay ray = emitter_sampler_ray(scene_, &w.ctx(), use);
        hevBSDF_list list;
        add_emitter_samplers(use, ray, list);
        hevColor c{0, 0, 0};
        bool ok = false;
        if (list.count > 0) {
          hevRay photon = make_cold_ray(scene_, &w.ctx(), use.instance);
          ok = list.entries[0]->sample_emitter(c, photon) != 0;
        }
        if (ok) {
          ++emitted;
          sum += luma(c);
        }
        w.reset_arena();
      }
      rep.photons = photons;
      rep.has_photons = emitted > 0;
      rep.photon_mean_w = photons ? factor * sum / photons : 0.0;
      out.push_back(rep);
    }
  }
  return out;
}

}  // namespace hevr
