// Host nodes of shaders, sub-shader calls, the bake builder and the host's triangle mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/hev_host.h"
#include "render/services/bake_recorder.h"
#include "render/services/context.h"
#include "render/services/host_scene.h"
#include "render/services/memory.h"
#include "render/services/messages.h"
#include "render/testing/scripted.h"
#include "render/services/shader_block.h"
#include "render/services/shader_node.h"

namespace {

// A small light whose block has a colour, a scalar and a second colour.
struct TestShader final : hevLight_shader {
  // The field order is part of the test: the bake test below expects the textured colour to be
  // registered at offset 8, so a field inserted before this one breaks that expectation.
  hevColor color;    // offset 8
  float intensity;   // offset 20
  hevColor tint;     // offset 24
  void shade(hevColor& out, hevRay&) const override { out = color; }
  void illuminate(hevColor&, hevRay&, hevRay&) const override {}
  void init(void*, hevRay&) override {}
  hevBool query(hevRay&, uint32_t, void*) override { return 0; }
  uint32_t add_samplers(hevBSDF_list&, hevRay&) const override { return 0; }
};

class TestInstaller final : public hevInstaller {
 public:
  // The block must be large enough for the whole shader, because defaults constructs a TestShader
  // in place inside it.
  uint32_t size() const override { return sizeof(TestShader); }
  // Placement new builds the object in memory the caller provides, so nothing is allocated here
  // and the returned pointer is the block itself.
  void* defaults(hevScene&, void* block) const override {
    auto* s = new (block) TestShader;
    s->color = {1, 1, 1};
    s->intensity = 1;
    s->tint = {1, 1, 1};
    return s;
  }
  // The order of the rows sets the parameter numbers the tests rely on, 0 for color, 1 for
  // intensity and 2 for tint. The table is static so that the returned pointer outlives the call,
  // and the last row marks the end.
  const hevParameter_declaration* parameters() const override {
    static const hevParameter_declaration table[] = {
        {hevPARAM_COLOR, 0, "color", "light colour", 0, 0, 0},
        {hevPARAM_SCALAR, 0, "intensity", "intensity", 0, 0, 0},
        {hevPARAM_COLOR, 0, "tint", "tint", 0, 0, 0},
        {hevPARAM_END, 0, "", "", 0, 0, 0},
    };
    return table;
  }
};

class HostNodes : public ::testing::Test {
 protected:
  // Declaration order matters: the context is built from the scene and from pointers to rng and
  // tracer, so all three must come before it. They are then also destroyed after it.
  hevr::HostScene scene;
  TestInstaller installer;
  hevr::ScriptedRandom rng;
  hevr::ScriptedTracer tracer;
  hevr::ThreadContext context{scene, &rng, &tracer};
  hevr::MessageCapture messages;
};

// Tells two numberings apart. One follows the order in which sub-shaders were connected, the other
// the order of the parameter table, and tint is connected before color so that the two disagree.
TEST_F(HostNodes, ParametersAnswerTheirConnectedSubShaders) {
  hevr::ShaderBlock block(scene, installer);
  ASSERT_TRUE(block.valid());
  auto* s = block.as<TestShader>();
  hevShader* node = block.node();
  EXPECT_EQ(hev_shader_get(block.block()), node);
  EXPECT_EQ(hev_shader_get(nullptr), nullptr);

  auto red = hevr::make_constant_subshader(1, 0, 0, 0.5f);
  auto checker = hevr::make_checker_subshader(1, {0, 0, 0}, {1, 1, 1});
  ASSERT_TRUE(block.connect("tint", red));
  ASSERT_TRUE(block.connect("color", checker));
  hevRay ray = context.make_ray();

  // An answer is the one-based position of the connection, and 0 means that the address is not the
  // start of a connected parameter. The rows that expect 0 cover an unconnected field, an address
  // in the middle of a connected colour and an address outside the block.
  const struct {
    const char* name;
    const void* parameter;
    int32_t answer;
  } cases[] = {
      {"tint, connected first", &s->tint, 1},
      {"color, connected second", &s->color, 2},
      {"plain scalar", &s->intensity, 0},
      {"inside a colour, not its start", &s->color.g, 0},
      {"before the block", reinterpret_cast<const char*>(s) - 8, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hev_parameter_is_subshader(ray, s, c.parameter), c.answer) << c.name;

  // Lookup by index counts connections from zero, so tint is 0 here although
  // hev_parameter_is_subshader answers 1 for it and its parameter number is 2.
  hevShader* tint_node = hev_get_subshader(node, 0);
  hevShader* color_node = hev_get_subshader(node, 1);
  ASSERT_NE(tint_node, nullptr);
  ASSERT_NE(color_node, nullptr);
  EXPECT_EQ(tint_node->self, red.get());
  EXPECT_EQ(color_node->self, checker.get());
  // Only two connections exist, so index 2 is the first one past the end. A negative index and a
  // null node must give null as well.
  EXPECT_EQ(hev_get_subshader(node, 2), nullptr);
  EXPECT_EQ(hev_get_subshader(node, -1), nullptr);
  EXPECT_EQ(hev_get_subshader(nullptr, 0), nullptr);
  // By parameter number: color is 0, intensity 1, tint 2.
  EXPECT_EQ(hev_shader_parameter_get_subshader(node, 0), color_node);
  // Number 1 is a declared parameter without a connection and 7 is beyond the table; both give
  // null.
  EXPECT_EQ(hev_shader_parameter_get_subshader(node, 1), nullptr);
  EXPECT_EQ(hev_shader_parameter_get_subshader(node, 2), tint_node);
  EXPECT_EQ(hev_shader_parameter_get_subshader(node, 7), nullptr);

  // The 9s differ from every expected component, so a component the call failed to write would
  // show up.
  float out[4] = {9, 9, 9, 9};
  EXPECT_EQ(hev_call_shader(out, ray, tint_node), 1);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], 0.5f);
  // A node that is not a sub-shader, or none: nothing written.
  float untouched[4] = {2, 3, 4, 5};
  EXPECT_EQ(hev_call_shader(untouched, ray, node), 0);
  EXPECT_EQ(hev_call_shader(untouched, ray, nullptr), 0);
  EXPECT_EQ(untouched[0], 2.0f);
  EXPECT_EQ(untouched[3], 5.0f);

  // Another block answers for its own parameters only.
  hevr::ShaderBlock other(scene, installer);
  // A fresh block has no connections, so its own colour answers 0. The next check passes an
  // address that is connected, but in the first block, which must not count either.
  EXPECT_EQ(hev_parameter_is_subshader(ray, other.block(), &other.as<TestShader>()->color), 0);
  EXPECT_EQ(hev_parameter_is_subshader(ray, other.block(), &s->color), 0);
}

TEST_F(HostNodes, LatestConnectionOfAParameterCountsAndUnboundBlocksHaveNoNode) {
  // Only the address is kept past the inner scope, to ask the host about a block that no longer
  // exists.
  const void* gone = nullptr;
  {
    hevr::ShaderBlock block(scene, installer);
    auto* s = block.as<TestShader>();
    hevRay ray = context.make_ray();
    ASSERT_TRUE(block.connect("color", hevr::make_constant_subshader(1, 0, 0)));
    ASSERT_TRUE(block.connect("color", hevr::make_constant_subshader(0, 1, 0)));
    // Connecting color twice does not reuse the first position: the answer is 2, the position of
    // the later connection.
    EXPECT_EQ(hev_parameter_is_subshader(ray, s, &s->color), 2);
    float out[4] = {};
    // The lookup by parameter number must agree with that. Green is 1 only in the second constant,
    // so out[1] shows which of the two was called.
    hev_call_shader(out, ray, hev_shader_parameter_get_subshader(block.node(), 0));
    EXPECT_EQ(out[1], 1.0f);
    gone = block.block();
  }
  // Once the ShaderBlock has been destroyed its address must be unknown to the host: no node, and
  // an answer of 0 instead of stale connection data.
  EXPECT_EQ(hev_shader_get(gone), nullptr);
  hevRay ray = context.make_ray();
  EXPECT_EQ(hev_parameter_is_subshader(ray, gone, gone), 0);
}

TEST_F(HostNodes, BakeBuilderFindsSubShadersByNameAndRecordsClones) {
  hevr::ShaderBlock block(scene, installer);
  auto* s = block.as<TestShader>();
  auto red = hevr::make_constant_subshader(1, 0, 0);
  ASSERT_TRUE(block.connect("color", red));
  hevr::BakeRecorder recorder;
  const hev::BakeBuilder& builder = recorder.builder();

  ASSERT_NE(builder.record, nullptr);
  // The record has to start out zeroed over its full length, so that bytes a light never writes
  // read back as zero.
  for (size_t k = 0; k < hevr::BakeRecorder::kRecordBytes; ++k)
    ASSERT_EQ(static_cast<unsigned char*>(builder.record)[k], 0) << k;

  hevShader* sub = builder.get_sub_shader(s, "color");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->self, red.get());
  // Tint exists but has no connection, and the next name does not exist at all. The builder
  // answers null for both, so a caller cannot tell them apart by the result.
  EXPECT_EQ(builder.get_sub_shader(s, "tint"), nullptr);
  EXPECT_EQ(builder.get_sub_shader(s, "no such parameter"), nullptr);
  EXPECT_EQ(builder.get_sub_shader(&recorder, "color"), nullptr);  // not a bound block

  builder.clone_subshader(scene.scene(), sub, hev::bake_emissive_color);
  // A clone request with a null sub-shader is still recorded, as an entry whose node is null, so
  // the count below is 2 and the order of the calls is kept.
  builder.clone_subshader(scene.scene(), nullptr, hev::bake_emissive_intensity);
  const auto clones = recorder.clones();
  ASSERT_EQ(clones.size(), 2u);
  EXPECT_EQ(clones[0].parameter, 19);
  EXPECT_EQ(clones[0].sub, red.get());
  EXPECT_EQ(clones[1].parameter, 18);
  EXPECT_EQ(clones[1].node, nullptr);

  // What a light writes at offset 196 is what the recorder reads back.
  const float values[4] = {683.0f, 0.25f, 0.5f, 0.75f};
  // Copying bytes avoids treating the raw record as an array of floats, which would depend on its
  // type and alignment.
  std::memcpy(static_cast<unsigned char*>(builder.record) + 196, values, sizeof(values));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(recorder.light_values()[k], values[k]);

  // Only textured parameters are registered, with their offset and flag.
  hevRay ray = context.make_ray();
  // Only color was connected above. Both parameters are offered with the same flag, so the single
  // entry that follows comes from this call and the one for tint adds nothing.
  recorder.bake_info().add_if_textured(ray, s, &s->color, 0x200000);
  recorder.bake_info().add_if_textured(ray, s, &s->tint, 0x200000);
  const auto textured = recorder.textured();
  ASSERT_EQ(textured.size(), 1u);
  EXPECT_EQ(textured[0].shader, s);
  EXPECT_EQ(textured[0].offset, 8u);
  EXPECT_EQ(textured[0].flag, 0x200000u);
  EXPECT_EQ(textured[0].subshader, 0);
}

TEST_F(HostNodes, CheckerAlternatesInObjectSpace) {
  // With cells of edge 0.5, the expected colour follows the parity of the summed cell indices.
  // Position (0.6, 0.1, 0.1) lies in cell (1, 0, 0), an odd sum, so b; (0.6, 0.6, 0.1) lies in (1,
  // 1, 0), an even sum, so a. At x = -0.1 the index must be rounded down to -1, which is odd;
  // truncation towards zero would give 0 and the wrong colour.
  auto checker = hevr::make_checker_subshader(0.5f, {0, 0, 0}, {1, 1, 1});
  EXPECT_STREQ(checker->kind(), "checker");
  hevr::SimpleInstance moved;
  moved.set_translation(10, 0, 0);
  const struct {
    const char* name;
    hevInstance* instance;
    hevVector3d position;
    float expected;  // red of the cell: 0 for a, 1 for b
  } cases[] = {
      {"origin cell", nullptr, {0.1, 0.1, 0.1}, 0},
      {"next cell along x", nullptr, {0.6, 0.1, 0.1}, 1},
      {"negative side", nullptr, {-0.1, 0.1, 0.1}, 1},
      {"diagonal neighbour", nullptr, {0.6, 0.6, 0.1}, 0},
      {"world point of a moved object, origin cell", &moved, {10.1, 0.1, 0.1}, 0},
      {"world point of a moved object, next cell", &moved, {10.6, 0.1, 0.1}, 1},
  };
  for (const auto& c : cases) {
    hevRay ray = context.make_ray();
    ray.instance = c.instance;
    ray.position = c.position;
    float out[4] = {};
    checker->eval(ray, out);
    EXPECT_EQ(out[0], c.expected) << c.name;
    EXPECT_EQ(out[3], 1.0f) << c.name;
  }
}

// ---- A PNG written without a library: stored (uncompressed) deflate blocks ----------------

uint32_t crc32(const unsigned char* p, size_t n, uint32_t crc = 0xffffffffu) {
  // Bits are taken lowest first, which is why the polynomial appears in its reflected form and the
  // register shifts right.
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  // The register is returned without the final inversion that PNG requires; chunk applies it with
  // its own exclusive or.
  return crc;
}

// Writes the highest byte first, the order PNG and the zlib checksum use: 2 becomes 00 00 00 02.
void put32(std::vector<unsigned char>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

// Appends one PNG chunk: length, type, data, checksum. The length counts the data alone, while the
// checksum covers the type and the data, hence the joined body.
void chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
  put32(out, uint32_t(data.size()));
  std::vector<unsigned char> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, crc32(body.data(), body.size()) ^ 0xffffffffu);
}

// RGBA8 pixels, rows top to bottom.
void write_png(const std::string& path, uint32_t w, uint32_t h, const std::vector<unsigned char>& rgba) {
  std::vector<unsigned char> raw;
  // Each row is preceded by its filter byte, so a 2 x 2 image gives 2 * (1 + 8) = 18 raw bytes.
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), rgba.begin() + y * w * 4, rgba.begin() + (y + 1) * w * 4);
  }
  std::vector<unsigned char> z = {0x78, 0x01, 0x01};  // zlib header, final stored block
  // A stored block holds its length in 16 bits and this writer emits a single block, so the rows
  // with their filter bytes may total at most 65535 bytes.
  const uint16_t len = uint16_t(raw.size());
  z.push_back(len & 0xff);
  z.push_back(len >> 8);
  // The length is followed by its ones' complement, both low byte first: 18 is written as 12 00 ED
  // FF. A decoder rejects the block if the two do not match.
  z.push_back(~len & 0xff);
  z.push_back((~len >> 8) & 0xff);
  z.insert(z.end(), raw.begin(), raw.end());
  // Adler-32 over the uncompressed bytes, as zlib requires: a is one plus the sum of the bytes, b
  // the sum of the running a values, and b goes into the high half.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);

  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<unsigned char> ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  // Binary mode matters because the data contains line-end bytes, which text mode may translate on
  // some platforms.
  FILE* f = std::fopen(path.c_str(), "wb");
  // A fatal assertion returns from this helper only. The calling test carries on and then fails
  // when it loads the image.
  ASSERT_NE(f, nullptr);
  std::fwrite(png.data(), 1, png.size(), f);
  std::fclose(f);
}

TEST_F(HostNodes, ImageSubShaderSpansTheUnitSquareOfTheObjectPlane) {
  const std::string path = ::testing::TempDir() + "hev_texture_2x2.png";
  // (0,0) red, (1,0) green / (0,1) blue, (1,1) sRGB 188 grey at half coverage.
  write_png(path, 2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 188, 188, 188, 128});
  std::string error;
  auto image = hevr::make_image_subshader(path, &error);
  ASSERT_NE(image, nullptr) << error;
  EXPECT_STREQ(image->kind(), "image");
  // The value is well above the linear toe of the sRGB curve, so the power branch applies and
  // gives about 0.503. Alpha is not a colour and is expected as plain 128 / 255, with the colour
  // not multiplied by it.
  const float grey = std::pow((188 / 255.0f + 0.055f) / 1.055f, 2.4f);  // sRGB to linear
  // The unit square is centred on the origin, with x running along the columns and z down the
  // rows. x = -0.25 maps to 0.25 of the width, which is 0.5 of a pixel and so the centre of column
  // 0; x = 0.25 is the centre of column 1.
  const struct {
    double x, z;
    float r, g, b, a;
  } cases[] = {
      {-0.25, -0.25, 1, 0, 0, 1},
      {0.25, -0.25, 0, 1, 0, 1},
      {-0.25, 0.25, 0, 0, 1, 1},
      {0.25, 0.25, grey, grey, grey, 128 / 255.0f},
      {-3.0, -3.0, 1, 0, 0, 1},  // outside: the edge pixel
  };
  for (const auto& c : cases) {
    hevRay ray = context.make_ray();
    ray.position = {c.x, 0.0, c.z};
    float out[4] = {};
    image->eval(ray, out);
    EXPECT_NEAR(out[0], c.r, 1e-5) << c.x << ", " << c.z;
    EXPECT_NEAR(out[1], c.g, 1e-5) << c.x << ", " << c.z;
    EXPECT_NEAR(out[2], c.b, 1e-5) << c.x << ", " << c.z;
    EXPECT_NEAR(out[3], c.a, 1e-5) << c.x << ", " << c.z;
  }
  std::remove(path.c_str());
}

// ---- An uncompressed scan-line EXR written by hand: float R, G, B channels, no alpha ------

template <class T>
void put_le(std::vector<unsigned char>& out, T v) {
  // Bytes are copied in the machine's own order, so the output is little-endian, as EXR requires,
  // on a little-endian machine.
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

void attribute(std::vector<unsigned char>& out, const char* name, const char* type,
               const std::vector<unsigned char>& value) {
  // The + 1 copies the terminating zero as well, since EXR ends names and type names with one. The
  // size written after them counts the value alone.
  out.insert(out.end(), name, name + std::strlen(name) + 1);
  out.insert(out.end(), type, type + std::strlen(type) + 1);
  put_le<int32_t>(out, int32_t(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

// rgb: w x h x 3 floats, rows top to bottom.
void write_exr(const std::string& path, int32_t w, int32_t h, const std::vector<float>& rgb) {
  std::vector<unsigned char> f = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
  std::vector<unsigned char> v;
  for (const char* c : {"B", "G", "R"}) {  // channels in alphabetical order
    v.push_back(uint8_t(c[0]));
    v.push_back(0);
    put_le<int32_t>(v, 2);  // FLOAT
    // One flag byte and three reserved bytes, followed by the sampling steps in x and y; 1 means
    // that every pixel is stored.
    v.insert(v.end(), {0, 0, 0, 0});
    put_le<int32_t>(v, 1);
    put_le<int32_t>(v, 1);
  }
  // An empty name ends the channel list.
  v.push_back(0);
  attribute(f, "channels", "chlist", v);
  attribute(f, "compression", "compression", {0});
  v.clear();
  // The window corners are inclusive, hence the - 1: a 2 x 1 image has the box 0, 0, 1, 0.
  for (int32_t x : {0, 0, w - 1, h - 1}) put_le<int32_t>(v, x);
  attribute(f, "dataWindow", "box2i", v);
  attribute(f, "displayWindow", "box2i", v);
  attribute(f, "lineOrder", "lineOrder", {0});
  v.clear();
  put_le<float>(v, 1.0f);
  attribute(f, "pixelAspectRatio", "float", v);
  attribute(f, "screenWindowWidth", "float", v);
  v.clear();
  put_le<float>(v, 0.0f);
  put_le<float>(v, 0.0f);
  attribute(f, "screenWindowCenter", "v2f", v);
  f.push_back(0);  // end of header
  // The table of line offsets directly follows the header, one 8-byte entry per row. Room is
  // reserved now, and each entry is filled in once the position of its row is known.
  const size_t table = f.size();
  f.resize(table + 8 * size_t(h));
  for (int32_t y = 0; y < h; ++y) {
    const uint64_t at = f.size();
    // The entry is addressed through an index each time because appending pixels can move the
    // vector's storage, which would invalidate a pointer kept across rows.
    std::memcpy(&f[table + 8 * size_t(y)], &at, 8);
    put_le<int32_t>(f, y);
    // Size of the pixel data alone, without the row number and this field: 24 bytes for a width of
    // 2.
    put_le<int32_t>(f, 3 * 4 * w);
    // Within a row each channel is stored as a whole run, in the order of the channel list,
    // whereas rgb is interleaved. Blue therefore comes first and is picked with index 2.
    for (int ch : {2, 1, 0})  // B, G, R
      for (int32_t x = 0; x < w; ++x) put_le<float>(f, rgb[(size_t(y) * w + x) * 3 + ch]);
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(f.data(), 1, f.size(), file);
  std::fclose(file);
}

TEST_F(HostNodes, ExrImageSubShaderReadsLinearValuesWithOpaqueAlpha) {
  const std::string path = ::testing::TempDir() + "hev_texture_2x1.exr";
  // The values 2 and 100 lie above 1, so the test fails if the loader clamps the image or applies
  // an sRGB curve to it.
  write_exr(path, 2, 1, {0.5f, 2.0f, 100.0f, 0.0f, 0.25f, 1.0f});
  std::string error;
  auto image = hevr::make_image_subshader(path, &error);
  ASSERT_NE(image, nullptr) << error;
  const struct {
    double x;
    float r, g, b;
  } cases[] = {{-0.25, 0.5f, 2.0f, 100.0f}, {0.25, 0.0f, 0.25f, 1.0f}};
  for (const auto& c : cases) {
    hevRay ray = context.make_ray();
    ray.position = {c.x, 0.0, 0.0};
    float out[4] = {};
    image->eval(ray, out);
    // The tolerance is relative, 0.1 for a value of 100, and shrinks to zero for an expected 0,
    // which must then be met exactly.
    EXPECT_NEAR(out[0], c.r, 1e-3 * c.r) << c.x;
    EXPECT_NEAR(out[1], c.g, 1e-3 * c.g) << c.x;
    EXPECT_NEAR(out[2], c.b, 1e-3 * c.b) << c.x;
    EXPECT_EQ(out[3], 1.0f) << c.x;
  }
  std::remove(path.c_str());
}

TEST_F(HostNodes, UnreadableImagesGiveNullAndAMessageNamingTheFile) {
  const std::string missing = ::testing::TempDir() + "hev_no_such_texture.png";
  const std::string wrong = ::testing::TempDir() + "hev_texture.txt";
  const std::string broken = ::testing::TempDir() + "hev_broken.exr";
  FILE* f = std::fopen(broken.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not an image", f);
  std::fclose(f);
  // Only the broken file exists on disk. The other two paths are never created, and one of them
  // has an extension that is not an image format.
  for (const std::string& path : {missing, wrong, broken}) {
    // Clearing the capture makes the count below belong to this path alone.
    messages.clear();
    std::string error;
    EXPECT_EQ(hevr::make_image_subshader(path, &error), nullptr) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(messages.count(hevr::Level::error), 1u) << path;
    EXPECT_TRUE(messages.contains(path));
  }
  // The error string is optional: passing null must still give a null result.
  EXPECT_EQ(hevr::make_image_subshader(missing, nullptr), nullptr);
  std::remove(broken.c_str());
}

// ---- Triangle mesh -----------------------------------------------------------------------

TEST(Trimesh, CopiesArraysAndReleasesThem) {
  // Live blocks are compared with a starting count instead of zero, because other objects may
  // already hold memory.
  const auto before = hevr::memory_stats().live_blocks;
  {
    hevTrimesh mesh;
    EXPECT_EQ(mesh.vertices, nullptr);
    EXPECT_EQ(mesh.triangles, nullptr);
    EXPECT_EQ(mesh.triangle_count, 0u);
    EXPECT_EQ(mesh.vertex_count, 0u);
    // Set before the first assign to check that filling the mesh leaves the flag alone.
    mesh.flat_arrays = 1;

    std::vector<float> xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    std::vector<uint32_t> idx = {0, 1, 2, 1, 3, 2};
    mesh.assign(xyz.data(), 4, idx.data(), 2);
    xyz[0] = 99;  // the mesh holds copies
    idx[0] = 3;
    ASSERT_EQ(mesh.vertex_count, 4u);
    ASSERT_EQ(mesh.triangle_count, 2u);
    EXPECT_EQ(mesh.vertices[0], 0.0f);
    EXPECT_EQ(mesh.triangles[0], 0u);
    EXPECT_EQ(mesh.triangles[4], 3u);
    EXPECT_EQ(mesh.flat_arrays, 1u);
    const auto filled = hevr::memory_stats().live_blocks;
    // A repeated assign must free the previous arrays, so the number of live blocks stays the same
    // although the triangle count drops to 1.
    mesh.assign(xyz.data(), 4, idx.data(), 1);  // replaces, does not leak
    EXPECT_EQ(hevr::memory_stats().live_blocks, filled);
    EXPECT_EQ(mesh.triangle_count, 1u);
    mesh.clear();
    EXPECT_EQ(mesh.triangle_count, 0u);
    EXPECT_EQ(mesh.vertices, nullptr);
    mesh.assign(xyz.data(), 4, idx.data(), 2);
  }  // the destructor releases the arrays
  EXPECT_EQ(hevr::memory_stats().live_blocks, before);
}

TEST(Trimesh, BadInputLeavesASafeMesh) {
  hevr::MessageCapture messages;
  hevTrimesh mesh;
  const std::vector<float> xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // An index beyond the vertices: the triangle stays (counts match the geometry) but is
  // degenerate, and a warning says so.
  const std::vector<uint32_t> idx = {0, 1, 2, 0, 1, 7};
  // Index 7 is out of range for three vertices. The second triangle must be kept with all three
  // corners on one valid vertex, so it has no area and reading it stays within the array.
  mesh.assign(xyz.data(), 3, idx.data(), 2);
  ASSERT_EQ(mesh.triangle_count, 2u);
  for (uint32_t k = 0; k < 6; ++k) EXPECT_LT(mesh.triangles[k], mesh.vertex_count);
  EXPECT_EQ(mesh.triangles[3], mesh.triangles[4]);
  EXPECT_EQ(mesh.triangles[4], mesh.triangles[5]);
  EXPECT_EQ(messages.count(hevr::Level::warning), 1u);

  // A null vertex array or a vertex count of 0 must empty the mesh even though it held two
  // triangles before.
  mesh.assign(nullptr, 3, idx.data(), 2);
  EXPECT_EQ(mesh.triangle_count, 0u);
  mesh.assign(xyz.data(), 0, idx.data(), 2);
  EXPECT_EQ(mesh.triangle_count, 0u);
  EXPECT_EQ(mesh.triangles, nullptr);

  // The forced allocation failure must also end in an empty mesh, with one error reported. That
  // count covers the whole test, so the refused inputs above may not have logged errors.
  hevr::fail_next_allocations(1);
  mesh.assign(xyz.data(), 3, idx.data(), 1);
  EXPECT_EQ(mesh.triangle_count, 0u);
  EXPECT_EQ(messages.count(hevr::Level::error), 1u);
}

}  // namespace
