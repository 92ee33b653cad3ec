"""The Python example of the README's Embedding section runs as written (from a folder that
sees the project's examples), with matplotlib replaced by a recorder where it is missing."""
import os
import re
import sys
import tempfile
import types
import unittest

SOURCE = os.environ.get("HEV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def readme_block(language):
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    section = text.split("## Embedding", 1)[1].split("\n## ", 1)[0]
    return re.search(r"```" + language + r"\n(.*?)```", section, re.S).group(1)


class ReadmeExampleTest(unittest.TestCase):
    def test_python_example_runs_and_plots_a_lux_grid(self):
        code = readme_block("python")
        plotted = {}
        saved_modules = dict(sys.modules)
        try:
            import matplotlib  # noqa: F401
            import matplotlib.pyplot  # noqa: F401
            matplotlib.use("Agg")
        except ImportError:
            pyplot = types.ModuleType("matplotlib.pyplot")
            pyplot.imshow = lambda data, **kw: plotted.setdefault("image", data)
            pyplot.colorbar = lambda **kw: None
            pyplot.savefig = lambda path, **kw: open(path, "wb").close()
            package = types.ModuleType("matplotlib")
            package.pyplot = pyplot
            sys.modules["matplotlib"] = package
            sys.modules["matplotlib.pyplot"] = pyplot
        cwd = os.getcwd()
        with tempfile.TemporaryDirectory() as folder:
            os.symlink(os.path.join(os.path.abspath(SOURCE), "examples"),
                       os.path.join(folder, "examples"))
            os.chdir(folder)
            try:
                scope = {}
                exec(compile(code, "README.md", "exec"), scope)
                self.assertTrue(os.path.exists("floor_lux.png"))
            finally:
                os.chdir(cwd)
                for name in set(sys.modules) - set(saved_modules):
                    del sys.modules[name]
        grid = scope["grid"]["lux"]
        self.assertEqual(grid.shape, (30, 30))
        self.assertTrue((grid >= 0).all() and grid.max() > 0)
        self.assertEqual(scope["image"].shape, (60, 80, 3))
        self.assertEqual(scope["ies"]["vertical_count"], 19)
        if plotted:
            self.assertIs(plotted["image"], scope["grid"]["lux"])


if __name__ == "__main__":
    unittest.main()
