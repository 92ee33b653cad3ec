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

from ._hev import Error, Session, __version__, module_path, set_module_path, study_report_html

__all__ = ["Error", "Session", "__version__", "module_path", "set_module_path", "read_ies", "study_report_html"]


def _load_scene_dict(self, scene, base_dir="."):
    """Loads a scene given as a dict in the scene-file format; relative file names
    resolve against base_dir."""
    self.load_scene_json(json.dumps(scene), os.fspath(base_dir))


Session.load_scene_dict = _load_scene_dict


def read_ies(path, theta=(), phi=(), module=""):
    """An IES file as the module's IES light reads it (see Session.read_ies)."""
    return Session(module).read_ies(os.fspath(path), np.asarray(theta, dtype=float),
                                    np.asarray(phi, dtype=float))
