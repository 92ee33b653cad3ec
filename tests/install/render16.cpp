// A program an integrator would write against the installed package: it loads the light
// module, loads a scene from JSON text, renders a 16 x 16 image and measures the
// illuminance under the light. Exit status 0 when the image is lit and the probe agrees
// with the inverse-square law.
#include <hev/hev_api.h>

#include <cmath>
#include <cstdio>

int main() {
  const char* scene = R"({
    "render": { "width": 64, "height": 48, "spp": 4, "max_bounces": 1, "seed": 3 },
    "camera": { "eye": [0, 2, 4], "target": [0, 0, 0], "fov_degrees": 50 },
    "materials": { "white": { "diffuse": [0.8, 0.8, 0.8] } },
    "objects": [ { "name": "floor", "mesh": { "quad": [6, 6] }, "material": "white",
                   "transform": { "rotate_degrees": [180, 0, 0] } } ],
    "lights": [ { "name": "bulb", "shader": "hev_point_light",
                  "parameters": { "power": 1000, "lumen": true },
                  "transform": { "translate": [0, 2, 0] } } ] })";
  try {
    hevapi::Session session;
    session.load_scene_json(scene);
    hevapi::RenderOptions options;
    options.width = options.height = 16;
    const hevapi::Image image = session.render(options);
    double sum = 0;
    for (float v : image.rgb) {
      if (!std::isfinite(v) || v < 0) {
        std::fprintf(stderr, "a pixel is not a finite non-negative value\n");
        return 1;
      }
      sum += v;
    }
    if (image.width != 16 || image.height != 16 || !(sum > 0)) {
      std::fprintf(stderr, "expected a lit 16 x 16 image, got %u x %u with sum %g\n",
                   image.width, image.height, sum);
      return 1;
    }
    // 1000 lm from a point: 1000 / (4 pi) cd, so 19.89 lux at 2 m straight below.
    const double lux = session.probe({{{0, 0, 0}, {0, 1, 0}}}, 16).lux[0];
    const double expected = 1000.0 / (4.0 * 3.141592653589793) / 4.0;
    std::printf("module %s, %ux%u image, mean %.4g, %.3f lux below the light\n",
                session.module().c_str(), image.width, image.height,
                sum / image.rgb.size(), lux);
    if (std::fabs(lux - expected) > 0.02 * expected) {
      std::fprintf(stderr, "probe %.4f lux, expected %.4f\n", lux, expected);
      return 1;
    }
  } catch (const hevapi::Error& e) {
    std::fprintf(stderr, "hev error: %s\n", e.what());
    return 1;
  }
  return 0;
}
