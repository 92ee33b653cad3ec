// Lazy building of the mesh light's records under concurrency: 16 rendering threads call
// illuminate, shade and add_samplers on 64 objects that have no record yet, each in its own
// order. Every record must be built exactly once (one mesh fill per object) and every
// thread must get its object's record. Run under ThreadSanitizer in CI.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "tests/mesh_light_fixture.h"

namespace {

constexpr int kThreads = 16;
constexpr int kObjects = 64;
constexpr int kRounds = 3;

class MeshLightConcurrency : public hevtest::MeshLightFixture {};

struct Object {
  hevr::SimpleInstance instance;
  float size = 1;  // edge of its square (area size^2)
  double x = 0;    // its centre is (x, 0, 0)
};

TEST_F(MeshLightConcurrency, EachRecordIsBuiltOnceAndFoundByEveryThread) {
  std::vector<std::unique_ptr<Object>> objects;
  for (int k = 0; k < kObjects; ++k) {
    auto o = std::make_unique<Object>();
    o->size = 1.0f + 0.125f * k;
    o->x = 10.0 * k;
    hevtest::set_unit_quad(o->instance, o->size);
    o->instance.set_translation(o->x, 0, 0);
    o->instance.group_item_id = uint32_t(k);  // four objects per bucket chain
    objects.push_back(std::move(o));
  }
  auto b = light();
  b->set_integer("samples", 2);
  init_block(*b, &instance);
  const hev_mesh_light& light_fields = fields(*b);
  const float P = light_fields.scaled_power;
  (void)scene.random_tables();

  struct Thread {
    std::unique_ptr<hevr::ScriptedRandom> rng;
    std::unique_ptr<hevr::ScriptedTracer> tracer;
    std::unique_ptr<hevr::ThreadContext> context;
    std::vector<const void*> seen[kObjects];  // records handed out, per object
    int wrong = 0;                            // answers that belong to another object
  };
  std::vector<Thread> threads(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads[t].rng = std::make_unique<hevr::ScriptedRandom>(std::vector<float>{}, 100 + t);
    threads[t].tracer = std::make_unique<hevr::ScriptedTracer>();
    threads[t].tracer->record = false;
    threads[t].context = std::make_unique<hevr::ThreadContext>(scene, threads[t].rng.get(),
                                                               threads[t].tracer.get());
  }

  std::atomic<int> ready{0};
  auto work = [&](int t) {
    Thread& me = threads[t];
    hevr::ThreadContext& ctx = *me.context;
    std::vector<int> order(kObjects);
    for (int k = 0; k < kObjects; ++k) order[k] = k;
    std::mt19937 shuffle{static_cast<uint32_t>(t)};
    std::shuffle(order.begin(), order.end(), shuffle);
    // Shadow rays must start on the object the light was asked about.
    const Object* current = nullptr;
    me.tracer->shadow_answer = [&](hevRay& s, float*, const hevRay&) {
      const double h = 0.5 * current->size + 1e-4;
      if (std::fabs(s.origin.x - current->x) > h || std::fabs(s.origin.y) > h) ++me.wrong;
      return true;
    };
    ready.fetch_add(1);
    while (ready.load() < kThreads) std::this_thread::yield();

    for (int round = 0; round < kRounds; ++round) {
      for (int n = 0; n < kObjects; ++n) {
        const int k = order[(n + round * 7) % kObjects];
        Object& o = *objects[k];
        current = &o;
        const float area = o.size * o.size;
        const float radiance = float(P / 3.14159265358979 / area);
        switch ((n + t + round) % 3) {
          case 0: {
            hevRay ray = ctx.make_ray();
            ray.position = hevVector3d{o.x, 0.1, -1};
            ray.normal = ray.geometric_normal = hevVector3d{0, 0, 1};
            ray.ray_type = 0x20;
            hevRay light_ray = ctx.make_ray();
            light_ray.instance = &o.instance;
            hevColor result{0, 0, 0};
            b->shader()->illuminate(result, ray, light_ray);
            if (!(result.r > 0)) ++me.wrong;
            break;
          }
          case 1: {
            hevRay hit = ctx.make_ray();
            hit.instance = &o.instance;
            hit.ray_type = 0x1;
            hit.direction = hevVector3d{0, 0, 1};
            hit.geometric_normal = hevVector3d{0, 0, -1};
            hevColor out{0, 0, 0};
            b->shader()->shade(out, hit);
            if (std::fabs(out.r - radiance) > 1e-5f * radiance) ++me.wrong;
            break;
          }
          default: {
            hevRay ray = ctx.make_ray();
            ray.instance = &o.instance;
            ray.sample_flags = (n % 2) ? 0x8000 : 0;
            ray.ray_type = 0x20;
            hevBSDF_list list{};
            if (b->shader()->add_samplers(list, ray) != 1 || list.count != 1) {
              ++me.wrong;
              break;
            }
            // Both samplers keep the record right after the base fields.
            const hevEmissive_object_info* record = nullptr;
            std::memcpy(&record, reinterpret_cast<const char*>(list.entries[0]) + sizeof(hevBSDF_sampler),
                        sizeof(record));
            me.seen[k].push_back(record);
            if (record->id != uint32_t(k) || std::fabs(record->area - area) > 1e-4f * area)
              ++me.wrong;
            ctx.reset_arena();
            break;
          }
        }
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) pool.emplace_back(work, t);
  for (auto& th : pool) th.join();

  for (int k = 0; k < kObjects; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(objects[k]->instance.fill_calls.load(), 1) << "built exactly once";
    const hevEmissive_object_info* r = record(*b, &objects[k]->instance);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->id, uint32_t(k));
    EXPECT_EQ(r->triangle_count, 2u);
    for (const Thread& th : threads)
      for (const void* p : th.seen[k]) EXPECT_EQ(p, r);
  }
  for (int k = 0; k < kObjects; ++k) EXPECT_EQ(objects[k]->instance.fill_calls.load(), 1);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(threads[t].wrong, 0) << "thread " << t;
  // Four records in every chain.
  for (uint32_t bucket = 0; bucket < 16; ++bucket) {
    int length = 0;
    for (const hevEmissive_object_info* r = light_fields.objects[bucket].load(); r != nullptr;
         r = r->next.load())
      ++length;
    EXPECT_EQ(length, 4) << "bucket " << bucket;
  }
}

}  // namespace
