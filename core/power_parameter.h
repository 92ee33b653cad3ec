// A light's power parameter as init uses it (point, spot, IES, area and sun lights).
#pragma once

#include "host/hev_host.h"

namespace hevl {

// A negative power (or multiplier) would make the light subtract light and report a
// negative power; it is taken as 0, the parameter's declared lower limit, with a warning
// naming the light and the parameter when `warn` is set (init warns, queries do not). NaN
// passes through unchanged.
inline float non_negative_power(float value, const char* light, const char* parameter,
                                bool warn) {
  if (!(value < 0.0f)) return value;
  if (warn) hev_warning("%s: %s %g is negative, using 0\n", light, parameter, double(value));
  return 0.0f;
}

}  // namespace hevl
