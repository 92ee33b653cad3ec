// Render pieces as OpenEXR files with "hev" header attributes, and their merge.
#include "render/output/pieces.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfIntAttribute.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>
#include <ImfStringVectorAttribute.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <tuple>

#include "render/output/exr_stream.h"

namespace hevr {

namespace {

bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

const char* const kChannels[3] = {"R", "G", "B"};

std::string hex64(uint64_t v) {
  char s[17];
  std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(v));
  return s;
}

bool parse_hex64(const std::string& s, uint64_t& v) {
  if (s.empty() || s.size() > 16) return false;
  v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    v = (v << 4) | uint64_t(d);
  }
  return true;
}

// The piece header attributes: names and the fields they carry.
void put_info(Imf::Header& h, const PieceInfo& info) {
  h.insert("hevFirstSample", Imf::IntAttribute(int(info.first_sample)));
  h.insert("hevSamples", Imf::IntAttribute(int(info.samples)));
  h.insert("hevSeed", Imf::StringAttribute(hex64(info.seed)));
  h.insert("hevSceneHash", Imf::StringAttribute(hex64(info.scene_hash)));
  h.insert("hevFrame", Imf::IntAttribute(info.frame));
  if (info.has_exposure)
    h.insert("hevExposure", Imf::StringAttribute(std::to_string(info.exposure)));
  h.insert("hevUnit", Imf::StringAttribute("radiance, W/(m^2 sr) per channel"));
  h.insert("hevModule", Imf::StringAttribute(info.module_signature));
  // One entry per file: its content hash, a space, its name as the scene writes it.
  Imf::StringVector inputs;
  for (const PieceInput& in : info.inputs) inputs.push_back(hex64(in.hash) + " " + in.name);
  h.insert("hevInputs", Imf::StringVectorAttribute(inputs));
}

bool get_info(const Imf::Header& h, PieceInfo& info, std::string& why) {
  const auto* first = h.findTypedAttribute<Imf::IntAttribute>("hevFirstSample");
  const auto* samples = h.findTypedAttribute<Imf::IntAttribute>("hevSamples");
  const auto* seed = h.findTypedAttribute<Imf::StringAttribute>("hevSeed");
  const auto* hash = h.findTypedAttribute<Imf::StringAttribute>("hevSceneHash");
  const auto* frame = h.findTypedAttribute<Imf::IntAttribute>("hevFrame");
  if (!first || !samples || !seed || !hash || !frame) {
    why = "not a piece of a hev render (its header lacks the hev attributes)";
    return false;
  }
  if (first->value() < 0 || samples->value() <= 0 || !parse_hex64(seed->value(), info.seed) ||
      !parse_hex64(hash->value(), info.scene_hash)) {
    why = "its hev attributes are malformed";
    return false;
  }
  info.first_sample = uint32_t(first->value());
  info.samples = uint32_t(samples->value());
  info.frame = frame->value();
  if (const auto* e = h.findTypedAttribute<Imf::StringAttribute>("hevExposure")) {
    info.has_exposure = true;
    info.exposure = std::atof(e->value().c_str());
  }
  // Pieces written before these attributes existed read as pieces of an unnamed module
  // with no files: they merge with each other, not with pieces that record them.
  if (const auto* m = h.findTypedAttribute<Imf::StringAttribute>("hevModule"))
    info.module_signature = m->value();
  if (const auto* in = h.findTypedAttribute<Imf::StringVectorAttribute>("hevInputs")) {
    for (const std::string& entry : in->value()) {
      PieceInput input;
      if (entry.size() < 18 || entry[16] != ' ' || !parse_hex64(entry.substr(0, 16), input.hash)) {
        why = "its list of scene files is malformed";
        return false;
      }
      input.name = entry.substr(17);
      info.inputs.push_back(std::move(input));
    }
  }
  const Imath::Box2i display = h.displayWindow(), data = h.dataWindow();
  if (display.min.x != 0 || display.min.y != 0 || data.min.x < 0 || data.min.y < 0 ||
      data.max.x > display.max.x || data.max.y > display.max.y || data.max.x < data.min.x ||
      data.max.y < data.min.y) {
    why = "its data window does not lie inside its display window";
    return false;
  }
  info.full_width = uint32_t(display.max.x) + 1;
  info.full_height = uint32_t(display.max.y) + 1;
  info.x0 = uint32_t(data.min.x);
  info.y0 = uint32_t(data.min.y);
  info.x1 = uint32_t(data.max.x) + 1;
  info.y1 = uint32_t(data.max.y) + 1;
  return true;
}

std::string region_text(const PieceInfo& i) {
  return std::to_string(i.x0) + "," + std::to_string(i.y0) + "," + std::to_string(i.x1) + "," +
         std::to_string(i.y1);
}

// "A to B" for the sample indices [first, first + samples).
std::string sample_text(uint64_t first, uint64_t samples) {
  return std::to_string(first) + " to " + std::to_string(first + samples - 1);
}

// FNV-1a over `n` bytes, continuing from `h`.
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
uint64_t fnv1a(const unsigned char* bytes, size_t n, uint64_t h) {
  for (size_t k = 0; k < n; ++k) {
    h ^= bytes[k];
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The first input whose name or content differs between two pieces' lists, or null when
// the lists agree. `other` is set to b's entry of that name, null when b lacks it.
const PieceInput* differing_input(const PieceInfo& a, const PieceInfo& b, const PieceInput** other) {
  for (const PieceInput& x : a.inputs) {
    *other = nullptr;
    for (const PieceInput& y : b.inputs)
      if (y.name == x.name) *other = &y;
    if (!*other || (*other)->hash != x.hash) return &x;
  }
  return nullptr;
}

}  // namespace

uint64_t text_hash(const std::string& text) {
  return fnv1a(reinterpret_cast<const unsigned char*>(text.data()), text.size(), kFnvOffset);
}

bool file_hash(const std::string& path, uint64_t& hash, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(error, path + ": " + std::strerror(errno));
  std::vector<unsigned char> block(1 << 20);
  uint64_t h = kFnvOffset;
  for (;;) {
    const ssize_t n = read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      return fail(error, path + ": " + std::strerror(err));
    }
    if (n == 0) break;
    h = fnv1a(block.data(), size_t(n), h);
  }
  close(fd);
  hash = h;
  return true;
}

bool record_inputs(const std::string& module_signature,
                   const std::vector<std::pair<std::string, std::string>>& files, PieceInfo& info,
                   std::string* error) {
  info.module_signature = module_signature;
  info.inputs.clear();
  for (const auto& [name, path] : files) {
    PieceInput input;
    input.name = name;
    if (!file_hash(path, input.hash, error)) return false;
    info.inputs.push_back(std::move(input));
  }
  return true;
}

bool record_scene_inputs(const Scene& scene, PieceInfo& info, std::string* error) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const Scene::NamedFile& f : scene.files) files.emplace_back(f.name, f.path);
  return record_inputs(scene.host.module_signature, files, info, error);
}

bool tile_region(uint32_t width, uint32_t height, uint32_t index, uint32_t count,
                 PieceInfo& region) {
  if (count == 0 || index >= count || count > height) return false;
  region.x0 = 0;
  region.x1 = width;
  region.y0 = uint32_t(uint64_t(height) * index / count);
  region.y1 = uint32_t(uint64_t(height) * (index + 1) / count);
  return true;
}

bool pass_range(uint32_t spp, uint32_t index, uint32_t count, uint32_t& first, uint32_t& samples) {
  if (count == 0 || index >= count || count > spp) return false;
  first = uint32_t(uint64_t(spp) * index / count);
  samples = uint32_t(uint64_t(spp) * (index + 1) / count) - first;
  return true;
}

FileFiller piece_content(const Image& image, const PieceInfo& info) {
  return [&image, &info](std::FILE* f, std::string* why) {
    if (image.width == 0 || image.height == 0 || info.x1 <= info.x0 || info.y1 <= info.y0 ||
        info.x1 > image.width || info.y1 > image.height) {
      *why = "empty region";
      return false;
    }
    try {
      const Imath::Box2i display(Imath::V2i(0, 0),
                                 Imath::V2i(int(image.width) - 1, int(image.height) - 1));
      const Imath::Box2i data(Imath::V2i(int(info.x0), int(info.y0)),
                              Imath::V2i(int(info.x1) - 1, int(info.y1) - 1));
      Imf::Header header(display, data);
      for (const char* n : kChannels) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
      put_info(header, info);
      Imf::FrameBuffer frame;
      const size_t xs = 3 * sizeof(float), ys = xs * image.width;
      const char* base = reinterpret_cast<const char*>(image.rgb.data());
      for (int c = 0; c < 3; ++c)
        frame.insert(kChannels[c],
                     Imf::Slice::Make(Imf::FLOAT, base + c * sizeof(float), display, xs, ys));
      StdioOStream stream(f, "piece");
      Imf::OutputFile file(stream, header);
      file.setFrameBuffer(frame);
      file.writePixels(int(info.y1 - info.y0));
    } catch (const std::exception& e) {
      *why = e.what();
      return false;
    }
    return true;
  };
}

bool write_piece(const std::string& path, const Image& image, const PieceInfo& info,
                 std::string* error) {
  return write_file_atomic_with(path, piece_content(image, info), error);
}

bool read_piece(const std::string& path, Piece& piece, std::string* error) {
  piece.path = path;
  piece.info = PieceInfo{};
  try {
    Imf::InputFile file(path.c_str());
    std::string why;
    if (!get_info(file.header(), piece.info, why)) return fail(error, path + ": " + why);
    for (const char* n : kChannels)
      if (!file.header().channels().findChannel(n))
        return fail(error, path + ": has no channel " + n);
    const PieceInfo& i = piece.info;
    const size_t w = i.x1 - i.x0, h = i.y1 - i.y0;
    piece.rgb.assign(w * h * 3, 0.0f);
    const Imath::Box2i data = file.header().dataWindow();
    Imf::FrameBuffer frame;
    const size_t xs = 3 * sizeof(float), ys = xs * w;
    char* base = reinterpret_cast<char*>(piece.rgb.data());
    for (int c = 0; c < 3; ++c)
      frame.insert(kChannels[c], Imf::Slice::Make(Imf::FLOAT, base + c * sizeof(float), data, xs, ys));
    file.setFrameBuffer(frame);
    file.readPixels(data.min.y, data.max.y);
  } catch (const std::exception& e) {
    return fail(error, path + ": " + e.what());
  }
  return true;
}

bool merge_pieces(const std::vector<Piece>& pieces, Image& image, PieceInfo& info,
                  std::string* error) {
  if (pieces.empty()) return fail(error, "no pieces to merge");
  const PieceInfo& a = pieces[0].info;
  for (const Piece& p : pieces) {
    const PieceInfo& b = p.info;
    // Frames first: each frame's scene text differs, so their hashes differ too.
    if (b.frame != a.frame)
      return fail(error, p.path + " is a piece of another frame than " + pieces[0].path);
    if (b.scene_hash != a.scene_hash)
      return fail(error, p.path + " is a piece of another scene than " + pieces[0].path);
    if (b.seed != a.seed)
      return fail(error, p.path + " was rendered with another seed than " + pieces[0].path);
    if (b.full_width != a.full_width || b.full_height != a.full_height)
      return fail(error, p.path + " is a piece of an image of another size than " + pieces[0].path);
    if (b.module_signature != a.module_signature)
      return fail(error, p.path + " was rendered with another module build (\"" +
                             b.module_signature + "\") than " + pieces[0].path + " (\"" +
                             a.module_signature + "\")");
    const PieceInput* other = nullptr;
    const PieceInput* x = differing_input(a, b, &other);
    const PieceInput* y = x ? nullptr : differing_input(b, a, &other);
    if (x)
      return fail(error, p.path + (other ? " was rendered from another content of the scene's file \""
                                         : " was rendered without the scene's file \"") +
                             x->name + "\" than " + pieces[0].path);
    if (y)
      return fail(error, p.path + " was rendered with the scene's file \"" + y->name +
                             "\", which " + pieces[0].path + " did not read");
  }
  // Group the pieces by region; distinct regions must not overlap.
  std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, std::vector<const Piece*>> regions;
  for (const Piece& p : pieces)
    regions[{p.info.x0, p.info.y0, p.info.x1, p.info.y1}].push_back(&p);
  for (auto i = regions.begin(); i != regions.end(); ++i)
    for (auto j = std::next(i); j != regions.end(); ++j) {
      const PieceInfo& r = i->second[0]->info;
      const PieceInfo& s = j->second[0]->info;
      if (r.x0 < s.x1 && s.x0 < r.x1 && r.y0 < s.y1 && s.y0 < r.y1)
        return fail(error, i->second[0]->path + " (region " + region_text(r) + ") overlaps " +
                               j->second[0]->path + " (region " + region_text(s) + ")");
    }
  image.width = a.full_width;
  image.height = a.full_height;
  image.rgb.assign(size_t(image.width) * image.height * 3, 0.0f);
  std::vector<uint8_t> covered(size_t(image.width) * image.height, 0);
  info = a;
  info.x0 = info.y0 = 0;
  info.x1 = image.width;
  info.y1 = image.height;
  std::vector<double> sum;
  const Piece* first_region = nullptr;  // the region whose sample range every region must hold
  for (auto& [key, group] : regions) {
    // Passes of one region: consecutive sample index ranges, combined by sample count. The
    // merged piece records one range [first_sample, first_sample + samples), so passes that
    // leave indices out between them are refused: the header would claim samples it lacks,
    // and a later merge with the missing pass would count some samples twice.
    std::vector<const Piece*> order = group;
    std::sort(order.begin(), order.end(), [](const Piece* p, const Piece* q) {
      return p->info.first_sample < q->info.first_sample;
    });
    uint64_t total = 0;
    for (size_t k = 0; k < order.size(); ++k) {
      if (k > 0) {
        const uint64_t end = uint64_t(order[k - 1]->info.first_sample) + order[k - 1]->info.samples;
        if (end > order[k]->info.first_sample)
          return fail(error, order[k]->path + " repeats sample indices of " + order[k - 1]->path);
        if (end < order[k]->info.first_sample)
          return fail(error, "sample indices " + std::to_string(end) + " to " +
                                 std::to_string(order[k]->info.first_sample - 1) +
                                 " are missing between " + order[k - 1]->path + " and " +
                                 order[k]->path);
      }
      total += order[k]->info.samples;
    }
    // Every pixel of the merged image holds the same samples, as a whole render's do.
    if (!first_region) {
      first_region = order[0];
      info.first_sample = order[0]->info.first_sample;
      info.samples = uint32_t(std::min<uint64_t>(total, UINT32_MAX));
    } else if (order[0]->info.first_sample != info.first_sample || total != info.samples) {
      return fail(error, order[0]->path + " (region " + region_text(order[0]->info) +
                             ") holds samples " + sample_text(order[0]->info.first_sample, total) +
                             ", but " + first_region->path + " (region " +
                             region_text(first_region->info) + ") holds samples " +
                             sample_text(info.first_sample, info.samples));
    }
    const PieceInfo& r = order[0]->info;
    const size_t w = r.x1 - r.x0, h = r.y1 - r.y0;
    if (order.size() == 1) {
      for (size_t y = 0; y < h; ++y)
        std::copy_n(&order[0]->rgb[y * w * 3], w * 3,
                    &image.rgb[((r.y0 + y) * size_t(image.width) + r.x0) * 3]);
    } else {
      sum.assign(w * h * 3, 0.0);
      for (const Piece* p : order)
        for (size_t k = 0; k < sum.size(); ++k) sum[k] += double(p->rgb[k]) * p->info.samples;
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w * 3; ++x)
          image.rgb[((r.y0 + y) * size_t(image.width) + r.x0) * 3 + x] =
              float(sum[y * w * 3 + x] / double(total));
    }
    for (size_t y = r.y0; y < r.y1; ++y)
      std::fill_n(&covered[y * image.width + r.x0], w, uint8_t(1));
  }
  for (size_t y = 0; y < image.height; ++y)
    for (size_t x = 0; x < image.width; ++x)
      if (!covered[y * image.width + x])
        return fail(error, "no piece covers pixel " + std::to_string(x) + "," +
                               std::to_string(y) + " of the " + std::to_string(image.width) +
                               " x " + std::to_string(image.height) + " image");
  return true;
}

}  // namespace hevr
