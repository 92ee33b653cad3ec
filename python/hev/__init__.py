"""Physically based light shaders from Python.

    import hev
    s = hev.Session()                      # loads hevlights.so (hev.module_path())
    s.load_scene("room.json")              # or s.load_scene_dict({...})
    image = s.render(width=64, height=48)  # float32 (48, 64, 3), linear RGB
    grid = s.probe_grid(origin=(-2, 0, -2), u=(4, 0, 0), v=(0, 0, 4), shape=(20, 20))
    grid["lux"]                            # (20, 20) illuminance in lux

Failures raise hev.Error with the host's message.
"""
import json
import os

import numpy as np

from ._hev import Error, Session, __version__, module_path, set_module_path

__all__ = ["Error", "Session", "__version__", "module_path", "set_module_path", "read_ies"]


def _load_scene_dict(self, scene, base_dir="."):
    """Loads a scene given as a dict in the scene-file format; relative file names
    resolve against base_dir."""
    self.load_scene_json(json.dumps(scene), os.fspath(base_dir))


def _probe_grid(self, origin, u, v, shape, normal=(0.0, 1.0, 0.0), samples=64, seed=1):
    """Illuminance on a grid of cell centres: origin + (i + 0.5) / nu * u + (j + 0.5) / nv * v
    for i < nu, j < nv (shape = (nv, nu)); arrays come back with that shape."""
    nv, nu = (int(n) for n in shape)
    if nv < 0 or nu < 0:
        raise ValueError("shape must be two counts of cells (nv, nu), not %r" % (tuple(shape),))
    origin, u, v = (np.asarray(a, dtype=float) for a in (origin, u, v))
    fu = (np.arange(nu) + 0.5) / nu
    fv = (np.arange(nv) + 0.5) / nv
    points = origin + fv[:, None, None] * v + fu[None, :, None] * u
    result = self.probe(points.reshape(-1, 3), np.asarray(normal, dtype=float), samples, seed)
    result["points"] = points
    result["lux"] = result["lux"].reshape(nv, nu)
    # The light count is given, not inferred: an empty grid has no values to infer it from.
    result["lux_per_light"] = result["lux_per_light"].reshape(nv, nu, len(result["lights"]))
    return result


Session.load_scene_dict = _load_scene_dict
Session.probe_grid = _probe_grid


def read_ies(path, theta=(), phi=(), module=""):
    """An IES file as the module's IES light reads it (see Session.read_ies)."""
    return Session(module).read_ies(os.fspath(path), np.asarray(theta, dtype=float),
                                    np.asarray(phi, dtype=float))
