// Host services under concurrent use: node lookups while other threads bind and unbind
// blocks, and many threads drawing from one sampler of each kind.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "host/hev_host.h"
#include "render/services/shader_node.h"

namespace {

TEST(ConcurrentHostServices, NodeLookupsWhileBlocksComeAndGo) {
  static int stable_block;
  hevShader stable;
  hevShader::bind(&stable_block, &stable);
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &wrong] {
      // Writers: their own blocks, bound and unbound over and over.
      std::vector<int> blocks(64);
      std::vector<hevShader> nodes(64);
      for (int round = 0; round < 200; ++round)
        for (size_t k = 0; k < blocks.size(); ++k) {
          hevShader::bind(&blocks[k], &nodes[k]);
          if (hev_shader_get(&blocks[k]) != &nodes[k]) wrong = true;
          hevShader::unbind(&blocks[k]);
        }
      (void)t;
    });
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&stable, &wrong] {
      for (int k = 0; k < 20000; ++k)
        if (hev_shader_get(&stable_block) != &stable) wrong = true;
    });
  for (auto& th : threads) th.join();
  EXPECT_FALSE(wrong.load());
  hevShader::unbind(&stable_block);
  EXPECT_EQ(hev_shader_get(&stable_block), nullptr);
}

TEST(ConcurrentHostServices, SamplersServeManyReaders) {
  std::vector<float> weights = {1, 0, 3, 2, 0, 5};
  hevAlias_sampler* alias = hev_get_alias_sampler(weights.data(), uint32_t(weights.size()));
  ASSERT_NE(alias, nullptr);
  std::vector<float> grid(9 * 7);
  for (size_t k = 0; k < grid.size(); ++k) grid[k] = float(k % 5);
  std::unique_ptr<hevImportance2d_sampler> importance(
      hev_importance2d_bilinear_sampler(9, 7, grid.data()));
  ASSERT_NE(importance, nullptr);
  hevImage* image = hev_image_create_float(8, 4);
  for (uint32_t k = 0; k < 32; ++k) image->pixels()[k] = float(k % 3);
  hevHDR_image_sampler hdr;
  ASSERT_TRUE(hdr.init(image, false));

  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      uint32_t state = 12345u + t;
      auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) * (1.0f / 16777216.0f);
      };
      for (int k = 0; k < 20000; ++k) {
        const float x = next() * alias->count;
        const uint32_t slot = uint32_t(x);
        const hevAlias_entry& e = alias->entries[slot];
        const uint32_t item = x - slot > e.threshold ? e.second : e.first;
        if (weights[item] == 0) bad = true;
        float u, v;
        importance->sample(next(), next(), u, v);
        if (!(importance->pdf(u, v) > 0)) bad = true;
        if (!(hdr.distribution().sample(next(), next(), u, v) > 0)) bad = true;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad.load());
  hdr.exit();
  hev_image_free(nullptr, image, false);
  hev_free_alias_sampler(alias);
}

}  // namespace
