// Luminaire frames: the object-frame transform the host puts before an IES light's scene
// transform, so that a file's directions point where photometry defines them in our
// right-handed y-up world (see luminaire_frame.h).
//
// The module takes a direction d of its object frame into the photometric frame as the
// row vector d A, A being the rotation its light axis selects (the nadir -y of the
// photometric frame along the axis). Putting L = A F A^T before the scene transform T
// makes a photometric direction p point to p F A^T T in the scene: F says where the
// photometric axes go for the default axis, A^T and T then carry them as the light axis
// and the scene say.
#include "render/scene/luminaire_frame.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "render/services/math.h"
#include "render/services/shader_block.h"

namespace hevr {
namespace {

using Matrix3 = double[3][3];

// The module's object-to-photometric rotations by light axis, rows as row vectors
// (axis 0 +x, 1 +y, 2 +z, 3 -x, 4 -y, 5 -z; the direction along the axis goes to -y).
const Matrix3 kAxisRotation[6] = {
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},  {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
    {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},  {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},   {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
};

// Where the photometric axes x, y, z go for the default light axis (rows).
// Type C: a mirror of z, so that C90 (+z in the module's frame) lies counter-clockwise
// from C0 (+x) seen from above.
const Matrix3 kTypeC = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
// Types B and A: the beam axis (+z in the module's frame) goes down, the polar axis (+y)
// to -z, x to -x (H 90 toward +x): a proper rotation.
const Matrix3 kTypeB = {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}};

const Matrix3& axis_rotation(int light_axis) {
  return kAxisRotation[light_axis >= 0 && light_axis <= 5 ? light_axis : 4];
}

const Matrix3& photometric_placement(int photometric_type) {
  return photometric_type == 2 || photometric_type == 3 ? kTypeB : kTypeC;
}

// Row vector v times the 3 x 3 matrix m.
hevVector3d times(const hevVector3d& v, const Matrix3& m) {
  return hevVector3d{v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0],
                     v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
                     v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]};
}

// Row vector v times the transpose of m.
hevVector3d times_transpose(const hevVector3d& v, const Matrix3& m) {
  return hevVector3d{v.x * m[0][0] + v.y * m[0][1] + v.z * m[0][2],
                     v.x * m[1][0] + v.y * m[1][1] + v.z * m[1][2],
                     v.x * m[2][0] + v.y * m[2][1] + v.z * m[2][2]};
}

bool ends_with_ldt(const std::string& path) {
  if (path.size() < 4) return false;
  std::string e = path.substr(path.size() - 4);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e == ".ldt";
}

}  // namespace

int luminaire_photometric_type(const std::string& path) {
  if (ends_with_ldt(path)) return 1;  // EULUMDAT holds C planes only
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line) && line.compare(0, 5, "TILT=") != 0) {
  }
  if (!in) return 0;
  // The numbers after the TILT line, commas as blanks, read token by token (only the
  // first few are needed); an included tilt block (geometry, pair count, angles, factors)
  // comes first.
  std::istringstream pending;
  auto next = [&in, &pending](double& v) {
    std::string t;
    while (!(pending >> t)) {
      if (!(in >> t)) return false;
      for (char& c : t)
        if (c == ',') c = ' ';
      pending.clear();
      pending.str(t);
    }
    v = std::strtod(t.c_str(), nullptr);
    return true;
  };
  double v = 0;
  if (line.find("INCLUDE") != std::string::npos) {
    double pairs = 0;
    if (!next(v) || !next(pairs) || !(pairs >= 0 && pairs < 1e6)) return 0;
    for (long k = 0; k < 2 * long(pairs); ++k)
      if (!next(v)) return 0;
  }
  // Lamps, lumens, multiplier, vertical and horizontal counts, then the type (its sign
  // is not read, as by the light).
  for (int k = 0; k < 6; ++k)
    if (!next(v)) return 0;
  const int type = int(std::fabs(v));
  return type >= 1 && type <= 3 ? type : 0;
}

void luminaire_frame(int photometric_type, int light_axis, double* m16) {
  const Matrix3& a = axis_rotation(light_axis);
  const Matrix3& f = photometric_placement(photometric_type);
  identity16(m16);
  // Row i of A F A^T: the object axis e_i taken into the photometric frame (row i of A),
  // placed by F, and back into the object frame by A^T.
  for (int i = 0; i < 3; ++i) {
    const hevVector3d row{a[i][0], a[i][1], a[i][2]};
    const hevVector3d r = times_transpose(times(row, f), a);
    m16[4 * i + 0] = r.x;
    m16[4 * i + 1] = r.y;
    m16[4 * i + 2] = r.z;
  }
}

void orient_luminaire(const ShaderBlock& block, double* m16) {
  const char* file = block.get_file("file");
  const int type = file != nullptr ? luminaire_photometric_type(file) : 0;
  double frame[16];
  luminaire_frame(type, block.get_integer("light axis"), frame);
  multiply16(frame, m16, m16);
}

LuminaireOrientation luminaire_orientation(const double* object_to_world, int photometric_type,
                                           int light_axis) {
  const bool type_b = photometric_type == 2 || photometric_type == 3;
  // The photometric directions, in the module's frame.
  const hevVector3d nadir = type_b ? hevVector3d{0, 0, 1} : hevVector3d{0, -1, 0};
  const hevVector3d c0 = type_b ? hevVector3d{-1, 0, 0} : hevVector3d{1, 0, 0};
  const hevVector3d c90 = type_b ? hevVector3d{0, 1, 0} : hevVector3d{0, 0, 1};
  const Matrix3& a = axis_rotation(light_axis);
  auto to_world = [&](const hevVector3d& p) {
    const hevVector3d o = times_transpose(p, a);  // photometric to object frame
    const double* m = object_to_world;
    hevVector3d w{o.x * m[0] + o.y * m[4] + o.z * m[8], o.x * m[1] + o.y * m[5] + o.z * m[9],
                  o.x * m[2] + o.y * m[6] + o.z * m[10]};
    const double n = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
    if (n > 0) w = hevVector3d{w.x / n, w.y / n, w.z / n};
    return w;
  };
  return LuminaireOrientation{to_world(c0), to_world(c90), to_world(nadir)};
}

LuminaireOrientation luminaire_file_orientation(const std::string& path, int* photometric_type) {
  constexpr int kDefaultAxis = 4;
  const int type = luminaire_photometric_type(path);
  if (photometric_type != nullptr) *photometric_type = type;
  double m[16];
  luminaire_frame(type, kDefaultAxis, m);
  return luminaire_orientation(m, type, kDefaultAxis);
}

}  // namespace hevr
