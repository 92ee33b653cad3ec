// Where a luminaire file's directions point in the scene. The IES light ("hev_ies_light")
// reads its file in the module's photometric frame: the nadir along the light axis, the
// horizontal angle phi from +x toward +z (in a y-up frame, seen from above, clockwise).
// The host puts a fixed object-frame transform before the scene's transform of the light,
// so that in our right-handed y-up world
//   type C: C0 points to +x, C90 to -z: C90 lies counter-clockwise from C0 seen from above,
//           as photometry defines it; the nadir (gamma 0) points down (-y);
//   type B (and A): the beam axis (H 0, V 0) points down, where the same transform puts a
//           type C light's nadir; the photometric planes share the polar axis, which lies
//           horizontal along -z / +z (across the beam); the horizontal angle H turns the
//           plane about the polar axis, positive toward +x; the vertical angle V runs
//           within the plane, positive toward -z.
// Each with the scene's transform of the light (and the "light axis" parameter, whose
// vector takes the place of -y) applied afterwards.
#pragma once

#include <string>

#include "host/hev_host.h"

namespace hevr {

class ShaderBlock;

// The photometric type of a luminaire file read from its numeric header: 1 type C, 2 type
// B, 3 type A; EULUMDAT files (".ldt") are type C; 0 when the file cannot tell.
HEV_HOST_API int luminaire_photometric_type(const std::string& path);

// The object-frame transform (4 x 4, row vectors) put before the scene's transform of an
// IES light with the given photometric type and light axis (0 .. 5; others as 4).
HEV_HOST_API void luminaire_frame(int photometric_type, int light_axis, double* m16);

// Puts the luminaire frame of an "hev_ies_light" block (its file and light axis) before
// the object-to-world transform m16, in place.
HEV_HOST_API void orient_luminaire(const ShaderBlock& block, double* m16);

// The scene directions of a luminaire (unit vectors) for the light's object-to-world
// transform as the host gives it (the luminaire frame included). Type C: `nadir` is gamma
// 0, `c0` and `c90` the horizontal directions of the planes C0 and C90. Types B and A:
// `nadir` is the beam axis (H 0, V 0), `c0` the direction H 90, V 0 and `c90` the
// direction V 90 (the polar axis).
struct LuminaireOrientation {
  hevVector3d c0, c90, nadir;
};
HEV_HOST_API LuminaireOrientation luminaire_orientation(const double* object_to_world,
                                                        int photometric_type, int light_axis);

// The orientation of a luminaire file in a scene that places its light with the identity
// transform and the default light axis (what `hev ies` reports). `photometric_type`, when
// given, receives the file's type (0 when it cannot tell; read as type C).
HEV_HOST_API LuminaireOrientation luminaire_file_orientation(const std::string& path,
                                                             int* photometric_type = nullptr);

}  // namespace hevr
