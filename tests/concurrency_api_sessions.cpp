// Sessions of the embedding API side by side: several threads, each with its own session,
// made at once, loading, rendering and probing at the same time (run under ThreadSanitizer
// by the CI), and the host's message captures of different threads kept apart.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/hev_services.h"
#include "render/api/hev_api.h"
#include "render/services/messages.h"
#include "tests/support/module_fixture.h"

namespace {

// Lets every thread start its work at the same moment.
class StartLine {
 public:
  explicit StartLine(int n) : waiting_(n) {}
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) cv_.notify_all();
    cv_.wait(lock, [&] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_;
};

TEST(ConcurrentSessions, FourThreadsLoadRenderAndProbeTheIesExampleAtOnce) {
  const std::string scene = hevtest::source_dir() + "/examples/scenes/ies_light.json";
  constexpr int kThreads = 4;
  StartLine start(kThreads);
  std::vector<double> lux(kThreads, -1.0);
  std::vector<float> first_pixel(kThreads, -1.0f);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      try {
        hevapi::Session s(hevtest::module_path());  // the module's installers registered at once
        s.load_scene(scene);
        hevapi::RenderOptions o;
        o.width = 24, o.height = 16, o.spp = 2, o.threads = 2, o.seed = 5;
        first_pixel[t] = s.render(o).rgb[3 * (8 * 24 + 12)];
        lux[t] = s.probe({{{0, 0, 0}, {0, 1, 0}}}, 16).lux[0];
      } catch (const hevapi::Error& e) {
        ADD_FAILURE() << "thread " << t << ": " << e.what();
        ++failures;
      }
    });
  for (auto& th : threads) th.join();
  ASSERT_EQ(failures.load(), 0);
  for (int t = 1; t < kThreads; ++t) {
    EXPECT_EQ(first_pixel[t], first_pixel[0]) << "the same seed gives the same image in every session";
    EXPECT_EQ(lux[t], lux[0]);
  }
  EXPECT_GT(lux[0], 0.0);
}

TEST(ConcurrentSessions, ALightThatGoesDarkInOneSessionLeavesTheOthersClean) {
  char name[] = "/tmp/hev_sessions_XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string dir = name;
  std::ofstream(dir + "/bad.ies") << "IESNA:LM-63-2002\n[TEST] no tilt line follows\n";
  auto scene = [](const char* file) {
    return std::string(R"({ "render": { "width": 8, "height": 6, "spp": 1 },
      "camera": { "eye": [0, 2, 4], "target": [0, 0, 0] },
      "materials": { "white": { "diffuse": [0.8, 0.8, 0.8] } },
      "objects": [ { "mesh": { "quad": [6, 6] }, "material": "white",
                     "transform": { "rotate_degrees": [180, 0, 0] } } ],
      "lights": [ { "shader": "hev_ies_light", "parameters": { "file": ")") + file + R"(" },
                    "transform": { "translate": [0, 2, 0] } } ] })";
  };
  const std::string good = hevtest::source_dir() + "/examples/ies/downlight.ies";
  constexpr int kThreads = 6;
  StartLine start(kThreads);
  std::vector<int> outcome(kThreads, -1);  // 0 clean, 1 reported, 2 other
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const bool dark = t % 2 == 1;
      hevapi::Session s(hevtest::module_path());
      s.load_scene_json(scene(dark ? "bad.ies" : good.c_str()), dir);
      start.arrive_and_wait();
      try {
        for (int round = 0; round < 3; ++round) s.render();
        outcome[t] = 0;
      } catch (const hevapi::Error& e) {
        outcome[t] = e.kind() == hevapi::ErrorKind::reported ? 1 : 2;
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(outcome[t], t % 2) << "thread " << t;
  std::remove((dir + "/bad.ies").c_str());
  rmdir(dir.c_str());
}

TEST(ConcurrentSessions, CapturesOnDifferentThreadsSeeOnlyTheirOwnMessages) {
  constexpr int kThreads = 4, kMessages = 2000;
  StartLine start(kThreads);
  std::vector<size_t> own(kThreads, 0), foreign(kThreads, 0), inner(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      hevr::MessageCapture capture;
      start.arrive_and_wait();
      for (int k = 0; k < kMessages; ++k) {
        if (k == kMessages / 2) {
          // A nested capture takes the thread's messages while it lives, then hands back.
          hevr::MessageCapture nested;
          hev_warning("thread %d inner\n", t);
          inner[t] = nested.count(hevr::Level::warning);
        }
        hev_warning("thread %d\n", t);
      }
      const std::string mine = "thread " + std::to_string(t) + "\n";
      for (const hevr::Message& m : capture.messages()) (m.text == mine ? own : foreign)[t]++;
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(own[t], size_t(kMessages)) << "thread " << t;
    EXPECT_EQ(foreign[t], 0u) << "thread " << t;
    EXPECT_EQ(inner[t], 1u) << "thread " << t;
  }
}

}  // namespace
