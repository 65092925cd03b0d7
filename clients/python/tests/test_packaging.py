"""The package installs without a package index: as a wheel with its type information, and
editable (pip install -e) so that the checkout's code is the one imported."""

import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "_build"))

import wheel_backend  # noqa: E402
from running_server import numpy_missing  # noqa: E402


class PackagingTest(unittest.TestCase):
    def setUp(self):
        if numpy_missing():
            self.skipTest("packaging does not depend on numpy: checked in the run with numpy")
        self.folder = tempfile.mkdtemp(prefix="qv-wheel-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_the_wheel_holds_every_module_and_the_type_marker(self):
        name = wheel_backend.build_wheel(self.folder)
        with zipfile.ZipFile(os.path.join(self.folder, name)) as wheel:
            names = set(wheel.namelist())
        package = os.path.join(ROOT, "quolvar_client")
        expected = {f"quolvar_client/{n}" for n in os.listdir(package) if n.endswith(".py") or n == "py.typed"}
        self.assertIn("quolvar_client/py.typed", expected)
        self.assertEqual(expected - names, set())
        metadata = next(n for n in names if n.endswith("METADATA"))
        with zipfile.ZipFile(os.path.join(self.folder, name)) as wheel:
            self.assertIn("Provides-Extra: arrays", wheel.read(metadata).decode())

    def test_an_editable_install_imports_the_checkout(self):
        if importlib.util.find_spec("ensurepip") is None:
            self.skipTest("python3 -m venv cannot install pip here (Debian: python3-venv)")
        venv = os.path.join(self.folder, "venv")
        subprocess.run([sys.executable, "-m", "venv", venv], check=True, capture_output=True)
        python = os.path.join(venv, "bin", "python")
        installed = subprocess.run([python, "-m", "pip", "install", "--no-index", "-e", ROOT],
                                   capture_output=True, text=True)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        where = subprocess.run([python, "-c", "import quolvar_client; print(quolvar_client.__file__)"],
                               capture_output=True, text=True, check=True, cwd=self.folder)
        self.assertEqual(where.stdout.strip(), os.path.join(ROOT, "quolvar_client", "__init__.py"))


if __name__ == "__main__":
    unittest.main()
