// Pieces of a render for a job scheduler: a region of the image (a tile or a crop) and a
// range of sample indices (a pass), written as OpenEXR files whose header records what they
// hold, and merged back into one image.
//
// Every camera sample is keyed by (seed, pixel, sample index), so a tile holds exactly the
// pixels a whole render gives it, and passes over disjoint index ranges are independent
// streams whose sample-weighted mean is the render with all their samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/integrate/integrator.h"
#include "render/output/atomic_file.h"
#include "render/scene/scene.h"

namespace hevr {

// A file the scene reads (mesh, texture, light file), named as the scene names it, and the
// 64-bit FNV-1a hash of its content when the piece was rendered.
struct HEV_HOST_API PieceInput {
  std::string name;
  uint64_t hash = 0;
};

struct HEV_HOST_API PieceInfo {
  uint32_t full_width = 0, full_height = 0;  // pixels of the whole image
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;   // region [x0, x1) x [y0, y1), pixels
  uint32_t first_sample = 0;                  // first sample index of every pixel
  uint32_t samples = 0;                       // samples per pixel in this piece
  uint64_t seed = 0;                          // the render's seed
  uint64_t scene_hash = 0;                    // of the scene text the piece was rendered from
  int32_t frame = -1;                         // frame of the scene's frame list, -1: none
  bool has_exposure = false;                  // the scene's preview exposure, if it sets one
  double exposure = 0;                        // stops
  std::string module_signature;               // build signature of the light module
  std::vector<PieceInput> inputs;             // files the scene read, in the order named
};

// 64-bit FNV-1a hash of a text (Fowler, Noll and Vo): names a scene in piece headers.
HEV_HOST_API uint64_t text_hash(const std::string& text);

// 64-bit FNV-1a hash of a file's content, read in blocks. False, with the reason in `error`
// (naming the file), when it cannot be read.
HEV_HOST_API bool file_hash(const std::string& path, uint64_t& hash, std::string* error);

// Records what besides the scene text decides a piece's pixels: the module's build signature
// and the content hash of every file the scene names. False, with the reason in `error`,
// when a file cannot be read.
HEV_HOST_API bool record_scene_inputs(const Scene& scene, PieceInfo& info, std::string* error);
// The same from the module's signature and the files a scene named (name as written, path).
HEV_HOST_API bool record_inputs(const std::string& module_signature,
                                const std::vector<std::pair<std::string, std::string>>& files,
                                PieceInfo& info, std::string* error);

// Region of tile `index` of `count` (0-based): horizontal bands of whole rows, as even as
// the height allows. False when index >= count or count is 0 or more than the height.
HEV_HOST_API bool tile_region(uint32_t width, uint32_t height, uint32_t index, uint32_t count,
                              PieceInfo& region);

// Sample index range of pass `index` of `count` (0-based) out of `spp` samples per pixel.
// False when index >= count or count is 0 or more than spp.
HEV_HOST_API bool pass_range(uint32_t spp, uint32_t index, uint32_t count, uint32_t& first,
                             uint32_t& samples);

// Writes the piece's region of `image` (a whole-size image) as OpenEXR: data window the
// region, display window the whole image, the PieceInfo fields as "hev" header attributes.
// The file is written as write_file_atomic_with writes (whole or not at all, a symbolic
// link at the path replaced, the temporary removed on a signal).
HEV_HOST_API bool write_piece(const std::string& path, const Image& image, const PieceInfo& info,
                              std::string* error);
// The same content, for staging with other files (StagedFiles). `image` and `info` must
// outlive the filler.
HEV_HOST_API FileFiller piece_content(const Image& image, const PieceInfo& info);

// Reads a piece written by write_piece: its header and its region's pixels (3 floats per
// pixel, rows of the region from the top).
struct HEV_HOST_API Piece {
  std::string path;
  PieceInfo info;
  std::vector<float> rgb;
};
HEV_HOST_API bool read_piece(const std::string& path, Piece& piece, std::string* error);

// Merges pieces of one render into the whole image: tiles are placed, passes of the same
// region are combined by their sample-weighted mean. Refused, with the reason in `error`:
// pieces of different scenes, frames, seeds or image sizes; regions that overlap without
// being the same; a region whose passes repeat sample indices or leave indices out between
// them; regions that hold different sample ranges; pixels no piece covers; pieces rendered
// with another module build or from another content of a file the scene reads (the error
// names the file). `info` gets the whole image's record: its first sample index and sample
// count are those every region holds.
HEV_HOST_API bool merge_pieces(const std::vector<Piece>& pieces, Image& image, PieceInfo& info,
                               std::string* error);

}  // namespace hevr
