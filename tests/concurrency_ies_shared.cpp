// IES lights initialised and destroyed on several threads at once: lights of one file and
// axis end with one record, lights of another axis with another, and when every light is
// gone nothing is left allocated. Run under ThreadSanitizer in CI.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "photometric/ies_light.h"
#include "tests/support/module_fixture.h"

namespace {

constexpr int kThreads = 8;
constexpr int kLightsPerThread = 40;

class SharedIESConcurrency : public hevtest::ModuleTest {};

TEST_F(SharedIESConcurrency, LightsOnManyThreadsShareOneRecordPerAxis) {
  const std::string file = hevtest::source_dir() + "/tests/data/ies/real_3.ies";
  const hevr::MemoryStats before = hevr::memory_stats();
  struct Thread {
    std::unique_ptr<hevr::ScriptedRandom> rng;
    std::unique_ptr<hevr::ScriptedTracer> tracer;
    std::unique_ptr<hevr::ThreadContext> context;
    std::vector<std::unique_ptr<hevr::ShaderBlock>> lights;
  };
  std::vector<Thread> threads(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    Thread& me = threads[t];
    me.rng = std::make_unique<hevr::ScriptedRandom>(std::vector<float>{}, 10 + t);
    me.tracer = std::make_unique<hevr::ScriptedTracer>();
    me.tracer->record = false;
    me.context = std::make_unique<hevr::ThreadContext>(scene, me.rng.get(), me.tracer.get());
    for (int k = 0; k < kLightsPerThread; ++k) {
      auto b = make_block("hev_ies_light");
      b->set_file("file", file);
      b->set_integer("light axis", k % 2 == 0 ? 4 : 1);
      me.lights.push_back(std::move(b));
    }
  }

  std::atomic<int> ready{0};
  auto run = [&](auto&& work) {
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
      pool.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        work(threads[t]);
      });
    for (auto& th : pool) th.join();
    ready = 0;
  };
  run([&](Thread& me) {
    for (auto& b : me.lights) {
      hevRay ray = me.context->make_ray();
      ray.instance = &instance;
      b->shader()->init(nullptr, ray);
    }
  });

  const hevIES_data* down = threads[0].lights[0]->as<hev_ieslight>()->data;
  const hevIES_data* up = threads[0].lights[1]->as<hev_ieslight>()->data;
  ASSERT_NE(down, nullptr);
  ASSERT_NE(up, nullptr);
  EXPECT_NE(down, up);
  for (const Thread& me : threads)
    for (int k = 0; k < kLightsPerThread; ++k)
      EXPECT_EQ(me.lights[k]->as<hev_ieslight>()->data, k % 2 == 0 ? down : up);

  run([](Thread& me) { me.lights.clear(); });
  EXPECT_EQ(hevr::memory_stats().live_blocks, before.live_blocks);
}

}  // namespace
