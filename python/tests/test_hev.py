"""The hev Python module against closed-form photometry and the files it reads.

Run with PYTHONPATH set to the build's python folder (ctest does this)."""
import math
import os
import signal
import tempfile
import threading
import unittest

import numpy as np

import hev

SOURCE = os.environ.get("HEV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DOWNLIGHT = os.path.join(SOURCE, "examples", "ies", "downlight.ies")


def floor_scene(lights, **render):
    settings = {"width": 24, "height": 16, "spp": 2, "max_bounces": 1, "seed": 1}
    settings.update(render)
    return {
        "render": settings,
        "camera": {"eye": [0, 2, 4], "target": [0, 0, 0], "fov_degrees": 50},
        "materials": {"white": {"diffuse": [0.8, 0.8, 0.8]}},
        "objects": [{"name": "floor", "mesh": {"quad": [6, 6]}, "material": "white",
                     "transform": {"rotate_degrees": [180, 0, 0]}}],
        "lights": lights,
    }


def point_light(lumens, at):
    return {"shader": "hev_point_light", "parameters": {"power": lumens, "lumen": True},
            "transform": {"translate": list(at)}}


def ies_numbers(path):
    """Counts, angles and candela table as the file states them (after TILT=NONE)."""
    with open(path) as f:
        text = f.read()
    values = [float(x) for x in text.split("TILT=NONE", 1)[1].split()]
    nv, nh = int(values[3]), int(values[4])
    body = values[13:]
    return nv, nh, body[:nv], body[nv:nv + nh], np.array(body[nv + nh:nv + nh + nv * nh]).reshape(nh, nv)


class SessionTest(unittest.TestCase):
    def test_the_module_registers_its_lights(self):
        s = hev.Session()
        self.assertEqual(sorted(s.shaders()), sorted([
            "sun_light", "cie2003_sky", "hev_point_light", "hev_spotlight", "hev_ies_light",
            "hev_emissive", "hev_mesh_light", "hev_arealight", "perez_sky"]))
        self.assertTrue(os.path.exists(s.module))
        self.assertRegex(hev.__version__, r"^\d+\.\d+\.\d+$")

    def test_module_path_setting_is_used_and_can_be_forgotten(self):
        default = hev.module_path()
        hev.set_module_path("/nonexistent/hevlights.so")
        try:
            self.assertEqual(hev.module_path(), "/nonexistent/hevlights.so")
            with self.assertRaisesRegex(hev.Error, "cannot load the light module.*nonexistent"):
                hev.Session()
        finally:
            hev.set_module_path("")
        self.assertEqual(hev.module_path(), default)

    def test_errors_carry_the_hosts_message(self):
        s = hev.Session()
        self.assertIsInstance(hev.Error("x"), RuntimeError)
        cases = [
            (lambda: s.render(), "no scene"),
            (lambda: s.load_scene_dict({"lights": 3}), "lights: expected an array"),
            (lambda: s.load_scene_dict(floor_scene([{"shader": "no_such_light"}])), "no_such_light"),
            (lambda: s.load_scene("/nonexistent/scene.json"), "/nonexistent/scene.json"),
            (lambda: s.read_ies("/nonexistent/lamp.ies"), "/nonexistent/lamp.ies"),
            (lambda: s.read_ies(os.path.join(SOURCE, "README.md")), "no TILT= line"),
        ]
        for call, fragment in cases:
            with self.subTest(fragment=fragment):
                with self.assertRaises(hev.Error) as caught:
                    call()
                self.assertIn(fragment, str(caught.exception))
                self.assertNotIn("Opened", str(caught.exception))  # notes stay out
        s.load_scene_dict(floor_scene([point_light(1000, (0, 2, 0))]))
        with self.assertRaises(ValueError):
            s.probe(np.zeros((2, 2)), [0, 1, 0])
        with self.assertRaisesRegex(hev.Error, "not finite"):
            s.probe([[math.nan, 0, 0]], [0, 1, 0])
        with self.assertRaisesRegex(hev.Error, "normal is zero"):
            s.probe([[0, 0, 0]], [0, 0, 0])
        empty = s.probe(np.zeros((0, 3)), [0, 1, 0])
        self.assertEqual(empty["lux"].shape, (0,))
        self.assertEqual(empty["lux_per_light"].shape, (0, 1))
        self.assertEqual([l["where"] for l in empty["lights"]], ["lights[0]"])

    def test_a_light_that_goes_dark_raises_unless_asked_to_keep_going(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "bad.ies"), "w") as f:
                f.write("IESNA:LM-63-2002\n[TEST] no tilt line follows\n")
            dark = {"shader": "hev_ies_light", "name": "dark", "parameters": {"file": "bad.ies"}}
            s = hev.Session()
            s.load_scene_dict(floor_scene([dark, point_light(1000, (0, 2, 0))]), base_dir=folder)
            for call in (lambda: s.render(), lambda: s.probe([[0, 0, 0]], [0, 1, 0]),
                         lambda: s.report(photons=10)):
                with self.assertRaisesRegex(hev.Error, "bad.ies"):
                    call()
            self.assertEqual(s.render(keep_going=True).shape, (16, 24, 3))
            self.assertEqual(len(s.report(photons=10, keep_going=True)), 2)
            kept = s.probe([[0, 0, 0]], [0, 1, 0], keep_going=True)
            self.assertEqual(kept["lux_per_light"][0, 0], 0.0)
            self.assertGreater(kept["lux_per_light"][0, 1], 0.0)

    def test_counts_the_program_refuses_are_refused(self):
        s = hev.Session()
        s.load_scene_dict(floor_scene([point_light(1000, (0, 2, 0))]))
        with self.assertRaisesRegex(hev.Error, "threads must lie between 1 and 1024"):
            s.render(threads=65537)
        self.assertEqual(s.render(threads=1024).shape, (16, 24, 3))


class RenderTest(unittest.TestCase):
    def test_render_is_linear_float32_and_depends_on_the_seed_only(self):
        s = hev.Session()
        s.load_scene_dict(floor_scene([point_light(1000, (0, 2, 0))]))
        a = s.render(width=20, height=10, seed=5)
        self.assertEqual(a.shape, (10, 20, 3))
        self.assertEqual(a.dtype, np.float32)
        self.assertTrue(np.all(np.isfinite(a)) and np.all(a >= 0) and a.sum() > 0)
        np.testing.assert_array_equal(a, s.render(width=20, height=10, seed=5, threads=1))
        self.assertFalse(np.array_equal(a, s.render(width=20, height=10, seed=6)))
        self.assertEqual(s.render().shape, (16, 24, 3))  # the size asked for held once

    def test_sessions_render_side_by_side_in_threads(self):
        # Three sessions at once, and one of them called from two threads (calls queue).
        scene = floor_scene([point_light(1000, (0, 2, 0))], spp=4)
        sessions = [hev.Session() for _ in range(3)]
        for s in sessions:
            s.load_scene_dict(scene)
        expected = sessions[0].render(seed=2)
        jobs = sessions + [sessions[0]]
        results = [None] * len(jobs)

        def work(k):
            results[k] = jobs[k].render(seed=2)

        threads = [threading.Thread(target=work, args=(k,)) for k in range(len(jobs))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for r in results:
            np.testing.assert_array_equal(r, expected)

    def test_four_threads_each_with_a_session_on_the_ies_example(self):
        # Each session's messages are its own: captures on different threads once restored
        # each other's sink and crashed the process.
        scene = os.path.join(SOURCE, "examples", "scenes", "ies_light.json")
        results = [None] * 4

        def work(k):
            s = hev.Session()
            s.load_scene(scene)
            results[k] = (s.render(width=16, height=12, spp=1, seed=3),
                          s.probe([[0, 0, 0]], [0, 1, 0], samples=8)["lux"][0])

        threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for image, lux in results[1:]:
            np.testing.assert_array_equal(image, results[0][0])
            self.assertEqual(lux, results[0][1])


    def test_ctrl_c_stops_a_long_render_and_the_session_stays_usable(self):
        s = hev.Session()
        # Hours of work uninterrupted (the test's time limit ends it if Ctrl-C is not
        # heard); the interrupt comes after a quarter second.
        # (Signals are heard once per tile of 16 x 16 pixels: here a tile is 1M samples.)
        s.load_scene_dict(floor_scene([point_light(1000, (0, 2, 0))], width=2000, height=1500,
                                      spp=4096))
        timer = threading.Timer(0.25, lambda: os.kill(os.getpid(), signal.SIGINT))
        timer.start()
        try:
            with self.assertRaises(KeyboardInterrupt):
                s.render(threads=2)
        finally:
            timer.cancel()
        self.assertEqual(s.render(width=8, height=4, spp=1).shape, (4, 8, 3))


class TotalProbeTest(unittest.TestCase):
    def box(self, rho):
        return {"render": {"max_bounces": 5},
                "materials": {"wall": {"diffuse": [rho, rho, rho]}},
                "objects": [{"mesh": {"box": [4, 3, 5]}, "material": "wall"}],
                "lights": [dict(point_light(800, (0.5, 0.8, 0.3)), name="bulb"),
                           dict(point_light(400, (-1, 0.5, -1)), name="lamp")]}

    def test_total_light_adds_up_per_light_and_holds_the_direct_part(self):
        s = hev.Session()
        s.load_scene_dict(self.box(0.6))
        points, normals = [[0, -1.4, 0], [1.9, 0, 0]], [[0, 1, 0], [-1, 0, 0]]
        direct = s.probe(points, normals, samples=8)
        self.assertEqual(direct["bounces"], 0)
        self.assertIsNone(direct["lux_error"])
        np.testing.assert_array_equal(direct["direct_lux"], direct["lux"])
        total = s.probe(points, normals, samples=4096, bounces=12)
        self.assertEqual(total["bounces"], 12)
        self.assertEqual(total["lux_per_light"].shape, (2, 2))
        np.testing.assert_allclose(total["lux_per_light"].sum(axis=1), total["lux"], rtol=1e-9)
        np.testing.assert_allclose(total["direct_lux_per_light"].sum(axis=1), total["direct_lux"], rtol=1e-9)
        # The direct part is the direct probe's figure (point lights: every sample the same).
        np.testing.assert_allclose(total["direct_lux"], direct["lux"], rtol=1e-3)
        # The walls give back well over half as much again at reflectance 0.6.
        self.assertTrue(np.all(total["lux"] > 1.5 * direct["lux"]))
        self.assertTrue(np.all(total["lux_error"] < 0.03 * total["lux"]))
        # "scene" is the scene's max_bounces; a bad count is refused.
        self.assertEqual(s.probe(points, normals, samples=8, bounces="scene")["bounces"], 5)
        for bad in (-1, 2000, "all"):
            with self.subTest(bounces=bad), self.assertRaises(ValueError):
                s.probe(points, normals, bounces=bad)

    def test_daylight_factor_of_an_open_point_is_one_hundred(self):
        s = hev.Session()
        s.load_scene_dict(floor_scene([point_light(1000, (0, 2, 0))]))
        df = s.probe([[0, 0.5, 0]], [0, 1, 0], samples=8192, daylight_factor=True, sky=1)
        self.assertEqual(df["sky"], "CIE overcast sky type 1")
        self.assertEqual(df["sky_lux"], 10000)
        self.assertEqual(df["bounces"], 1)  # the scene's max_bounces
        self.assertAlmostEqual(df["daylight_factor"][0], 100, delta=1.5)
        grid = s.probe_grid(origin=(-1, 0.5, -1), u=(2, 0, 0), v=(0, 0, 2), shape=(2, 3), samples=64,
                            daylight_factor=True)
        self.assertEqual(grid["daylight_factor"].shape, (2, 3))
        self.assertEqual(grid["share_at_least_2"], 1.0)
        self.assertAlmostEqual(grid["median_daylight_factor"], float(np.median(grid["daylight_factor"])))
        with self.assertRaises(hev.Error):
            s.probe([[0, 0.5, 0]], [0, 1, 0], daylight_factor=True, sky=7)
        # The session's scene keeps its own light.
        lux = s.probe([[0, 0, 0]], [0, 1, 0], samples=2)["lux"][0]
        self.assertAlmostEqual(lux, 1000 / (4 * math.pi) / 4, delta=1e-3 * lux)


class ProbeTest(unittest.TestCase):
    def test_illuminance_follows_inverse_square_and_cosine_laws(self):
        # 1000 lm from a point: I = 1000 / (4 pi) cd; E = I cos(theta) / d^2.
        s = hev.Session()
        s.load_scene_dict(floor_scene([point_light(1000, (0, 2, 0))]))
        intensity = 1000 / (4 * math.pi)
        points = np.array([[0, 0, 0], [1, 0, 0], [2, 0, 1], [0, 1, 0], [0, 0.5, 0]], float)
        normals = np.array([[0, 1, 0], [0, 1, 0], [0, 1, 0], [0, 1, 0], [1, 1, 0]], float)
        result = s.probe(points, normals, samples=16)
        for p, n, lux in zip(points, normals, result["lux"]):
            d = np.array([0, 2, 0]) - p
            cosine = max(0.0, d @ n / np.linalg.norm(d) / np.linalg.norm(n))
            with self.subTest(point=p.tolist(), normal=n.tolist()):
                self.assertAlmostEqual(lux, intensity * cosine / (d @ d), delta=1e-3 * lux + 1e-6)

    def test_grid_gives_lux_per_light_that_sums_to_the_total(self):
        s = hev.Session()
        s.load_scene_dict(floor_scene([point_light(1000, (-1, 2, 0)), point_light(500, (1, 1, 0))]))
        grid = s.probe_grid(origin=(-2, 0, -2), u=(4, 0, 0), v=(0, 0, 4), shape=(3, 5), samples=8)
        self.assertEqual(grid["lux"].shape, (3, 5))
        self.assertEqual(grid["lux_per_light"].shape, (3, 5, 2))
        self.assertEqual([l["where"] for l in grid["lights"]], ["lights[0]", "lights[1]"])
        # The names the program prints: the scene's "name", else the light's place.
        named = floor_scene([dict(point_light(1000, (-1, 2, 0)), name="desk"), point_light(500, (1, 1, 0))])
        s.load_scene_dict(named)
        names = s.probe([[0, 0, 0]], [0, 1, 0], samples=2)["lights"]
        self.assertEqual([l["name"] for l in names], ["desk", "lights[1]"])
        s.load_scene_dict(floor_scene([point_light(1000, (-1, 2, 0)), point_light(500, (1, 1, 0))]))
        np.testing.assert_allclose(grid["lux_per_light"].sum(axis=2), grid["lux"], rtol=1e-9)
        self.assertEqual(grid["min_lux"], grid["lux"].min())
        self.assertEqual(grid["max_lux"], grid["lux"].max())
        self.assertAlmostEqual(grid["uniformity"], grid["lux"].min() / grid["lux"].mean(), delta=1e-12)
        # An empty grid keeps its shape, as an empty probe does; a negative count is refused.
        for shape in [(0, 5), (3, 0), (0, 0)]:
            with self.subTest(shape=shape):
                empty = s.probe_grid(origin=(0, 0, 0), u=(1, 0, 0), v=(0, 0, 1), shape=shape)
                self.assertEqual(empty["lux"].shape, shape)
                self.assertEqual(empty["lux_per_light"].shape, shape + (2,))
        with self.assertRaisesRegex(ValueError, "shape"):
            s.probe_grid(origin=(0, 0, 0), u=(1, 0, 0), v=(0, 0, 1), shape=(-1, 2))
        # The cell under the brighter light's neighbour: the middle column is x = 0.
        np.testing.assert_allclose(grid["points"][1, 2], [0, 0, 0], atol=1e-12)
        lux_first = 1000 / (4 * math.pi) * 2 / (1 + 4) ** 1.5
        self.assertAlmostEqual(grid["lux_per_light"][1, 2, 0], lux_first, delta=1e-3 * lux_first)


class ReportTest(unittest.TestCase):
    def test_power_in_lumens_and_photons_carry_it(self):
        s = hev.Session()
        s.load_scene_dict(floor_scene([point_light(1000, (0, 2, 0))]))
        (light,) = s.report(photons=4000)
        self.assertEqual(light["shader"], "hev_point_light")
        self.assertAlmostEqual(light["power_lm"], 1000, delta=0.5)
        self.assertAlmostEqual(light["power_w"] * 683, light["power_lm"], delta=1e-6 * 1000)
        self.assertAlmostEqual(light["photon_mean_w"], light["power_w"], delta=0.02 * light["power_w"])


class IesTest(unittest.TestCase):
    def test_angles_the_program_refuses_are_refused(self):
        for theta, phi in [(math.nan, 0), (0, math.nan), (-1, 0), (181, 0), (0, -1), (0, 361)]:
            with self.subTest(theta=theta, phi=phi):
                with self.assertRaisesRegex(hev.Error, "THETA lies in 0-180"):
                    hev.read_ies(DOWNLIGHT, theta=[theta], phi=[phi])
        self.assertEqual(hev.read_ies(DOWNLIGHT, theta=[180], phi=[360])["candela"].shape, (1,))

    def test_the_figures_are_those_hev_ies_prints(self):
        # The same call serves the program: its --json and the dict agree key by key.
        import json
        import subprocess
        program = os.path.join(os.path.dirname(hev.__file__), "..", "..", "bin", "hev")
        if not os.path.exists(program):
            self.skipTest("no hev program beside the package")
        for name in ("downlight.ies", "flood_typeB.ies"):
            path = os.path.join(SOURCE, "examples", "ies", name)
            with self.subTest(file=name):
                shown = json.loads(subprocess.run([program, "ies", path, "--json"], check=True,
                                                  capture_output=True, text=True).stdout)
                f = hev.read_ies(path)
                for key in ("photometric_type", "symmetry", "width", "length", "flux_lm",
                            "beam_angle_deg", "field_angle_deg", "zonal_lm", "rated_lumens",
                            "efficiency", "keywords"):
                    self.assertEqual(f[key], shown[key], key)
                self.assertAlmostEqual(f["peak_cd"], shown["peak_candela"], delta=1e-3)

    def test_counts_angles_and_candela_come_back_out(self):
        # Type C files: vertical angles from the nadir, horizontal from the x axis, which is
        # the light's own frame, so every table value comes back at its pair of angles.
        for name in ("downlight.ies", "batwing_downlight.ies", "wallwasher.ies"):
            path = os.path.join(SOURCE, "examples", "ies", name)
            nv, nh, vertical, horizontal, table = ies_numbers(path)
            theta, phi = np.meshgrid(vertical, horizontal)
            with self.subTest(file=name):
                f = hev.read_ies(path, theta=theta, phi=phi)
                self.assertEqual((f["vertical_count"], f["horizontal_count"]), (nv, nh))
                np.testing.assert_allclose(f["vertical_degrees"], vertical)
                np.testing.assert_allclose(f["horizontal_degrees"], horizontal)
                self.assertEqual(f["candela"].shape, table.shape)
                self.assertAlmostEqual(f["peak_cd"], table.max(), delta=1e-3 * table.max())
                # The nadir is one direction: a file that gives it a value per plane is
                # compared away from it.
                rows = slice(None) if np.ptp(table[:, 0]) == 0 else slice(1, None)
                np.testing.assert_allclose(f["candela"][:, rows], table[:, rows], rtol=5e-3,
                                           atol=1e-3 * table.max())

    def test_flux_is_the_integral_of_the_candela_curve(self):
        # A rotationally symmetric file: flux = 2 pi * integral of I(theta) sin(theta).
        _, _, vertical, _, table = ies_numbers(DOWNLIGHT)
        theta = np.radians(np.linspace(0, 180, 2001))
        f = hev.read_ies(DOWNLIGHT, theta=np.degrees(theta), phi=np.zeros_like(theta))
        self.assertEqual(f["candela"].shape, theta.shape)
        integral = 2 * math.pi * np.trapz(f["candela"] * np.sin(theta), theta)
        self.assertAlmostEqual(f["flux_lm"], integral, delta=0.02 * integral)



class GlareTest(unittest.TestCase):
    def test_a_luminaire_straight_ahead_and_its_maintained_figures(self):
        # A 0.1 m square opening facing the eye 3 m away, 2400 cd along its axis
        # (downlight.ies), on a grey floor that gives the background.
        s = hev.Session()
        scene = floor_scene([{"name": "lum", "shader": "hev_ies_light",
                              "parameters": {"file": DOWNLIGHT, "shape": 1, "width": 0.1, "length": 0.1,
                                             "light axis": 2},
                              "transform": {"translate": [0, 1.2, -2.5]}}])
        scene["settings"] = {"maintenance_factor": 0.8}
        s.load_scene_dict(scene)
        g = s.glare(eye=(0, 1.2, 0.5), view=(0, 0, -1), samples=256)
        self.assertEqual([src["name"] for src in g["sources"]], ["lum"])
        src = g["sources"][0]
        self.assertAlmostEqual(src["luminance_cd_m2"] * src["solid_angle_sr"], 0.8 * 2400 / 9,
                               delta=0.01 * 0.8 * 2400 / 9)
        self.assertAlmostEqual(src["position_index"], 1.0, places=5)
        self.assertGreater(g["background_cd_m2"], 0)
        self.assertIsNotNone(g["ugr"])
        probe = s.probe([[0, 0, 0]], [0, 1, 0], samples=4)
        self.assertEqual(probe["lights"][0]["maintenance_factor"], 0.8)
        with self.assertRaisesRegex(hev.Error, "vertical"):
            s.glare(eye=(0, 1.2, 0.5), view=(0, 1, 0))

    def test_the_ugr_table_of_a_rotationally_symmetric_file_is_the_same_both_ways(self):
        t = hev.Session().ugr_table(DOWNLIGHT)
        self.assertEqual(len(t["reflectances"]), 5)
        self.assertEqual(len(t["rooms"]), 19)
        for room in t["rooms"]:
            np.testing.assert_allclose(room["crosswise"], room["endwise"], atol=1e-9)
        with self.assertRaises(ValueError):
            hev.Session().ugr_table(os.path.join(SOURCE, "tests", "data", "ies", "rotational.ies"))


class AnnualTest(unittest.TestCase):
    """A year of daylight in the office of the examples, from its weather file."""

    def test_hours_are_arrays_and_the_metrics_follow_from_them(self):
        s = hev.Session()
        s.load_scene(os.path.join(SOURCE, "examples", "scenes", "daylight_office_year.json"))
        points = np.array([[0.0, 0.8, -1.0], [0.0, 0.8, -5.0], [0.5, 1.2, -3.0]])
        normals = np.array([[0, 1, 0], [0, 1, 0], [0, 0, -1]], dtype=float)
        r = s.annual(points, normals, rays=512, occupied=(9, 17))
        self.assertEqual(r["lux"].shape, (8760, 3))
        self.assertEqual(r["lux"].dtype, np.float32)
        self.assertEqual(r["occupied_hours"], 365 * 8)
        # The sun's beam is part of the whole and never reaches the point facing north.
        self.assertTrue((r["sun_lux"] <= r["lux"] + 1e-3).all())
        self.assertEqual(float(r["sun_lux"][:, 2].max()), 0.0)
        # Daylight autonomy from the hours themselves: EPW hour h is occupied when h - 0.5 lies in [9, 17).
        hour_of_day = np.arange(8760) % 24 + 1
        occupied = (hour_of_day - 0.5 >= 9) & (hour_of_day - 0.5 < 17)
        da = (r["lux"][occupied] >= 300).mean(axis=0)
        np.testing.assert_allclose(r["da"], da, atol=1e-6)
        self.assertAlmostEqual(r["sda"], float((da >= 0.5).mean()))
        self.assertAlmostEqual(sum(r["udi"]), 1.0, places=6)
        with self.assertRaises(hev.Error):
            s.annual(points, normals, patches="MF:0")


if __name__ == "__main__":
    unittest.main()
