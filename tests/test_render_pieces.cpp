// Pieces of a render for a job scheduler: tiles merged equal the whole render bit for bit,
// passes merged equal the render with all their samples, the merge refuses pieces that do not
// belong together (other scenes, other contents of the files a scene reads, other module
// builds), pieces never write through links, and frames are merge patches of the scene.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "render/integrate/integrator.h"
#include "render/output/pieces.h"
#include "render/scene/frames.h"
#include "render/scene/scene_loader.h"
#include "tests/support/module_fixture.h"

namespace {

// A floor under a point light, small enough to render in a few milliseconds.
const char* kScene = R"({
  "render": { "width": 24, "height": 18, "spp": 6, "max_bounces": 1, "seed": 3 },
  "camera": { "eye": [0, 2, 4], "target": [0, 0, 0], "up": [0, 1, 0], "fov_degrees": 50 },
  "materials": { "white": { "diffuse": [0.8, 0.8, 0.8] } },
  "objects": [ { "mesh": { "quad": [6, 6] }, "material": "white",
                 "transform": { "rotate_degrees": [180, 0, 0] } } ],
  "lights": [ { "shader": "hev_point_light", "parameters": { "power": 100 },
                "transform": { "translate": [0.3, 1.5, 0.2] } } ],
  "frames": [ { "camera": { "eye": [1, 2, 4] } }, { "render": { "seed": 9 } } ]
})";

class PiecesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load_module(HEV_MODULE_PATH, &error)) << error;
    char tmpl[] = "/tmp/hev_pieces_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    for (const std::string& f : written) std::remove(f.c_str());
    rmdir(dir.c_str());
  }

  // Renders the scene text's region and sample range and writes it as a piece.
  hevr::Piece render_piece(const std::string& text, hevr::PieceInfo info, const std::string& name,
                           const std::string& base_dir = ".") {
    auto scene = hevr::load_scene_text(host, text, base_dir, "pieces.json");
    hevr::RenderJob job;
    job.threads = 2;
    job.x0 = info.x0, job.y0 = info.y0, job.x1 = info.x1, job.y1 = info.y1;
    job.first_sample = info.first_sample;
    job.spp = info.samples;
    hevr::Integrator integrator(*scene);
    const hevr::Image image = integrator.render(job);
    info.full_width = image.width;
    info.full_height = image.height;
    info.seed = scene->render.seed;
    info.scene_hash = hevr::text_hash(text);
    std::string error;
    EXPECT_TRUE(hevr::record_scene_inputs(*scene, info, &error)) << error;
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(hevr::write_piece(path, image, info, &error)) << error;
    written.push_back(path);
    hevr::Piece piece;
    EXPECT_TRUE(hevr::read_piece(path, piece, &error)) << error;
    return piece;
  }
  hevr::PieceInfo whole(uint32_t first = 0, uint32_t samples = 6) {
    hevr::PieceInfo i;
    i.x1 = 24, i.y1 = 18, i.first_sample = first, i.samples = samples;
    return i;
  }

  hevr::HostScene host;
  std::string dir;
  std::vector<std::string> written;
};

TEST(PieceShares, TilesAndPassesCoverEverythingOnce) {
  // Bands of rows and sample ranges: consecutive, disjoint, covering the whole.
  for (uint32_t count : {1u, 2u, 3u, 7u, 18u}) {
    uint32_t next_row = 0, next_sample = 0;
    for (uint32_t i = 0; i < count; ++i) {
      hevr::PieceInfo r;
      ASSERT_TRUE(hevr::tile_region(24, 18, i, count, r));
      EXPECT_EQ(r.y0, next_row);
      EXPECT_GT(r.y1, r.y0);
      EXPECT_EQ(r.x0, 0u);
      EXPECT_EQ(r.x1, 24u);
      next_row = r.y1;
      uint32_t first = 0, samples = 0;
      ASSERT_TRUE(hevr::pass_range(18, i, count, first, samples));
      EXPECT_EQ(first, next_sample);
      EXPECT_GT(samples, 0u);
      next_sample = first + samples;
    }
    EXPECT_EQ(next_row, 18u);
    EXPECT_EQ(next_sample, 18u);
  }
  hevr::PieceInfo r;
  uint32_t first, samples;
  EXPECT_FALSE(hevr::tile_region(24, 18, 2, 2, r));   // index past the count
  EXPECT_FALSE(hevr::tile_region(24, 18, 0, 19, r));  // more tiles than rows
  EXPECT_FALSE(hevr::tile_region(24, 18, 0, 0, r));
  EXPECT_FALSE(hevr::pass_range(4, 0, 5, first, samples));  // more passes than samples
}

TEST_F(PiecesTest, TilesMergedEqualTheWholeRenderBitForBit) {
  const hevr::Piece all = render_piece(kScene, whole(), "whole.exr");
  std::vector<hevr::Piece> tiles;
  for (uint32_t i = 0; i < 3; ++i) {
    hevr::PieceInfo t = whole();
    ASSERT_TRUE(hevr::tile_region(24, 18, i, 3, t));
    tiles.push_back(render_piece(kScene, t, "tile" + std::to_string(i) + ".exr"));
  }
  // A crop across the tiles' borders holds the same pixels too.
  hevr::PieceInfo c = whole();
  c.x0 = 5, c.y0 = 4, c.x1 = 19, c.y1 = 15;
  const hevr::Piece crop = render_piece(kScene, c, "crop.exr");
  hevr::Image merged;
  hevr::PieceInfo info;
  std::string error;
  ASSERT_TRUE(hevr::merge_pieces(tiles, merged, info, &error)) << error;
  ASSERT_EQ(merged.rgb.size(), all.rgb.size());
  EXPECT_EQ(merged.rgb, all.rgb);
  EXPECT_EQ(info.samples, 6u);
  for (uint32_t y = c.y0; y < c.y1; ++y)
    for (uint32_t x = c.x0; x < c.x1; ++x)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(crop.rgb[((y - c.y0) * 14 + (x - c.x0)) * 3 + k], all.rgb[(y * 24 + x) * 3 + k]);
}

TEST_F(PiecesTest, PassesMergedEqualTheRenderWithAllTheirSamples) {
  const hevr::Piece all = render_piece(kScene, whole(), "whole.exr");
  // Uneven passes of 1, 2 and 3 samples, given to the merge out of order.
  std::vector<hevr::Piece> passes = {render_piece(kScene, whole(3, 3), "p2.exr"),
                                     render_piece(kScene, whole(0, 1), "p0.exr"),
                                     render_piece(kScene, whole(1, 2), "p1.exr")};
  hevr::Image merged;
  hevr::PieceInfo info;
  std::string error;
  ASSERT_TRUE(hevr::merge_pieces(passes, merged, info, &error)) << error;
  EXPECT_EQ(info.samples, 6u);
  double worst = 0;
  for (size_t k = 0; k < all.rgb.size(); ++k)
    worst = std::max(worst, std::fabs(double(merged.rgb[k]) - all.rgb[k]) /
                                std::max(1e-6, std::fabs(double(all.rgb[k]))));
  EXPECT_LT(worst, 1e-5);  // the same samples; only the rounding of the means differs
  // A single pass alone is an image of its own samples, not the whole's.
  EXPECT_NE(passes[1].rgb, all.rgb);

  // A merge is itself a piece that keeps its sample range: the last pass merged alone still
  // joins the first two, and is refused beside itself (its samples would count twice).
  ASSERT_TRUE(hevr::merge_pieces({passes[0]}, merged, info, &error)) << error;
  EXPECT_EQ(info.first_sample, 3u);
  EXPECT_EQ(info.samples, 3u);
  const std::string path = dir + "/last_pass_merged.exr";
  ASSERT_TRUE(hevr::write_piece(path, merged, info, &error)) << error;
  written.push_back(path);
  hevr::Piece again;
  ASSERT_TRUE(hevr::read_piece(path, again, &error)) << error;
  ASSERT_TRUE(hevr::merge_pieces({passes[1], passes[2], again}, merged, info, &error)) << error;
  EXPECT_EQ(info.first_sample, 0u);
  EXPECT_EQ(info.samples, 6u);
  EXPECT_FALSE(hevr::merge_pieces({again, passes[0]}, merged, info, &error));
  EXPECT_NE(error.find("repeats sample indices"), std::string::npos) << error;
}

TEST_F(PiecesTest, MergeRefusesPiecesThatDoNotBelongTogether) {
  hevr::PieceInfo top = whole(), bottom = whole();
  ASSERT_TRUE(hevr::tile_region(24, 18, 0, 2, top));
  ASSERT_TRUE(hevr::tile_region(24, 18, 1, 2, bottom));
  const hevr::Piece a = render_piece(kScene, top, "a.exr");
  const hevr::Piece b = render_piece(kScene, bottom, "b.exr");
  const hevr::Piece full = render_piece(kScene, whole(), "full.exr");
  const std::string other_text = hevr::scene_text_for_frame(kScene, 0, "pieces.json");
  const hevr::Piece other = render_piece(other_text, bottom, "other.exr");
  hevr::PieceInfo frame_bottom = bottom;
  frame_bottom.frame = 0;
  const hevr::Piece frame = render_piece(other_text, frame_bottom, "frame.exr");
  hevr::PieceInfo bottom_more = bottom, bottom_later = bottom;
  bottom_more.samples = 12;        // the same first sample, more of them
  bottom_later.first_sample = 6;   // as many samples, other indices
  const hevr::Piece more = render_piece(kScene, bottom_more, "more.exr");
  const hevr::Piece later = render_piece(kScene, bottom_later, "later.exr");
  const hevr::Piece first_pass = render_piece(kScene, whole(0, 2), "first_pass.exr");
  const hevr::Piece last_pass = render_piece(kScene, whole(4, 2), "last_pass.exr");
  struct Case {
    std::vector<hevr::Piece> pieces;
    const char* says;
  } cases[] = {
      {{a, other}, "another scene"},
      {{a, frame}, "another frame"},
      {{a, full}, "overlaps"},
      {{a, a, b}, "repeats sample indices"},
      {{a, more}, "holds samples 0 to 11, but"},
      {{a, later}, "holds samples 6 to 11, but"},
      {{first_pass, last_pass}, "sample indices 2 to 3 are missing"},
      {{a}, "no piece covers pixel 0,9"},
      {{}, "no pieces"},
  };
  for (const Case& c : cases) {
    hevr::Image image;
    hevr::PieceInfo info;
    std::string error;
    EXPECT_FALSE(hevr::merge_pieces(c.pieces, image, info, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  hevr::Piece none;
  std::string error;
  EXPECT_FALSE(hevr::read_piece(dir + "/missing.exr", none, &error));
  EXPECT_NE(error.find("missing.exr"), std::string::npos);
}

// A floor read from an OBJ file under the point light of kScene.
const char* kObjScene = R"({
  "render": { "width": 24, "height": 18, "spp": 2, "max_bounces": 1, "seed": 3 },
  "camera": { "eye": [0, 2, 4], "target": [0, 0, 0], "up": [0, 1, 0], "fov_degrees": 50 },
  "materials": { "white": { "diffuse": [0.8, 0.8, 0.8] } },
  "objects": [ { "mesh": "floor.obj", "material": "white" } ],
  "lights": [ { "shader": "hev_point_light", "parameters": { "power": 100 },
                "transform": { "translate": [0.3, 1.5, 0.2] } } ]
})";

TEST_F(PiecesTest, MergeRefusesPiecesOfAnotherFileContentOrModuleBuild) {
  const std::string obj = dir + "/floor.obj";
  auto write_floor = [&](double y) {
    std::FILE* f = std::fopen(obj.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "v -3 %g -3\nv 3 %g -3\nv 3 %g 3\nv -3 %g 3\nf 1 4 3\nf 1 3 2\n", y, y, y, y);
    std::fclose(f);
  };
  write_floor(0);
  written.push_back(obj);
  hevr::PieceInfo top = whole(0, 2), bottom = whole(0, 2);
  ASSERT_TRUE(hevr::tile_region(24, 18, 0, 2, top));
  ASSERT_TRUE(hevr::tile_region(24, 18, 1, 2, bottom));
  const hevr::Piece a = render_piece(kObjScene, top, "obj_a.exr", dir);
  const hevr::Piece b = render_piece(kObjScene, bottom, "obj_b.exr", dir);
  // The header names the file as the scene does, with its content hash and the module build.
  ASSERT_EQ(a.info.inputs.size(), 1u);
  EXPECT_EQ(a.info.inputs[0].name, "floor.obj");
  uint64_t hash = 0;
  ASSERT_TRUE(hevr::file_hash(obj, hash, nullptr));
  EXPECT_EQ(a.info.inputs[0].hash, hash);
  EXPECT_FALSE(a.info.module_signature.empty());
  EXPECT_EQ(a.info.module_signature, host.module_signature);
  hevr::Image image;
  hevr::PieceInfo info;
  std::string error;
  ASSERT_TRUE(hevr::merge_pieces({a, b}, image, info, &error)) << error;
  EXPECT_EQ(info.inputs.size(), 1u);  // the merge is a piece of the same render

  // The floor moved in the file between the two tiles: the same scene text, another image.
  write_floor(0.5);
  const hevr::Piece moved = render_piece(kObjScene, bottom, "obj_moved.exr", dir);
  // Another module build: the signature differs, everything else is the same render.
  hevr::Piece rebuilt = b;
  rebuilt.info.module_signature = "hevlights 0.0 (another build)";
  hevr::Piece without = b;
  without.info.inputs.clear();
  struct Case {
    std::vector<hevr::Piece> pieces;
    std::string says;
  } cases[] = {
      {{a, moved}, moved.path + " was rendered from another content of the scene's file \"floor.obj\""},
      {{a, rebuilt}, "was rendered with another module build (\"hevlights 0.0 (another build)\")"},
      {{a, without}, "was rendered without the scene's file \"floor.obj\""},
      {{without, a}, "was rendered with the scene's file \"floor.obj\", which"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(hevr::merge_pieces(c.pieces, image, info, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  EXPECT_FALSE(hevr::file_hash(dir + "/none.obj", hash, &error));
  EXPECT_EQ(error, dir + "/none.obj: No such file or directory");
}

TEST_F(PiecesTest, APieceReplacesALinkAndFollowsNoPlantedTemporary) {
  // Two other files of the user: one a link at the output names, one a link planted under
  // the name a temporary used to have (OUT.partial-PID) names.
  const std::string victim = dir + "/victim.txt", planted_target = dir + "/planted.txt";
  for (const std::string& f : {victim, planted_target}) {
    std::FILE* out = std::fopen(f.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("keep", out);
    std::fclose(out);
    written.push_back(f);
  }
  const std::string path = dir + "/linked.exr";
  const std::string planted = path + ".partial-" + std::to_string(getpid());
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  ASSERT_EQ(symlink(planted_target.c_str(), planted.c_str()), 0);
  written.push_back(planted);
  const hevr::Piece p = render_piece(kScene, whole(0, 1), "linked.exr");
  EXPECT_EQ(p.info.samples, 1u);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the piece was written through the link";
  for (const std::string& f : {victim, planted_target}) {
    std::FILE* in = std::fopen(f.c_str(), "r");
    ASSERT_NE(in, nullptr);
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, in), 4u) << f << " was overwritten";
    std::fclose(in);
  }
}

TEST_F(PiecesTest, ASignalWhilePiecesAreWrittenLeavesNoTemporary) {
  // A job writing pieces over and over is ended by SIGTERM: most of its time is spent in the
  // write, so the signal lands there, and the temporary must go with the process.
  const std::string path = dir + "/signalled.exr";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGTERM, SIG_DFL);
    hevr::Image image;
    image.width = image.height = 256;
    image.rgb.assign(size_t(256) * 256 * 3, 0.0f);
    for (size_t k = 0; k < image.rgb.size(); ++k) image.rgb[k] = float(k % 977) * 0.01f;
    hevr::PieceInfo info;
    info.full_width = info.full_height = info.x1 = info.y1 = 256;
    info.samples = 1;
    for (;;) hevr::write_piece(path, image, info, nullptr);
  }
  // Wait for the first whole piece (a loaded machine may take a while to start the child),
  // then let it write a few more so that the signal lands in the middle of a write.
  for (int k = 0; k < 1000 && access(path.c_str(), F_OK) != 0; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  std::vector<std::string> left;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        left.push_back(e->d_name);
    closedir(d);
  }
  EXPECT_EQ(left, std::vector<std::string>{"signalled.exr"});
  for (const std::string& f : left) std::remove((dir + "/" + f).c_str());
}

TEST(SceneFrames, FramesArePatchesOfTheScene) {
  int frames = 0;
  const std::string base = hevr::scene_text_for_frame(kScene, -1, "s.json", &frames);
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(base.find("frames"), std::string::npos);
  const std::string f0 = hevr::scene_text_for_frame(kScene, 0, "s.json");
  EXPECT_NE(f0.find("\"eye\":[1,2,4]"), std::string::npos) << f0;
  EXPECT_NE(f0.find("\"fov_degrees\":50"), std::string::npos);  // the rest stays
  const std::string f1 = hevr::scene_text_for_frame(kScene, 1, "s.json");
  EXPECT_NE(f1.find("\"seed\":9"), std::string::npos);
  EXPECT_NE(f1.find("\"spp\":6"), std::string::npos);
  // A scene without frames comes back as written.
  const std::string plain = R"({ "render": { "spp": 1 } })";
  EXPECT_EQ(hevr::scene_text_for_frame(plain, -1, "p.json"), plain);
  for (const auto& [text, frame, says] :
       std::vector<std::tuple<std::string, int, std::string>>{
           {kScene, 2, "frame 2 does not exist (the scene has 2 frames)"},
           {plain, 0, "frame 0 does not exist (the scene has 0 frames)"},
           {R"({"frames": 3})", 0, "frames: a list of scene patches is expected"},
           {R"({"frames": [4]})", 0, "frames[0]: a scene patch (object) is expected"},
           {"not json", 0, "not valid JSON"}}) {
    try {
      hevr::scene_text_for_frame(text, frame, "s.json");
      ADD_FAILURE() << "no error for frame " << frame << " of " << text;
    } catch (const hevr::SceneError& e) {
      EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
