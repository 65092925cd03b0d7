"""A PEP 517 backend of a few lines, so that `pip install clients/python` (and `pip install -e`)
needs nothing from a package index: the package is pure Python, and a wheel is a zip with three
metadata files. The editable wheel holds a .pth file naming this folder instead of the package."""

import base64
import hashlib
import os
import re
import tarfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "quolvar_client"


def _project():
    text = open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8").read()
    field = lambda key: re.search(rf'^{key} = "([^"]*)"', text, re.M).group(1)  # noqa: E731
    return field("name"), field("version"), field("description"), field("requires-python")


def _dist(name):
    return name.replace("-", "_")


def _metadata():
    name, version, summary, python = _project()
    readme = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    return (f"Metadata-Version: 2.1\nName: {name}\nVersion: {version}\nSummary: {summary}\n"
            f"Requires-Python: {python}\nProvides-Extra: arrays\nRequires-Dist: numpy; extra == \"arrays\"\n"
            f"Description-Content-Type: text/markdown\n\n{readme}")


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def _package_files():
    files = {}
    for folder, _, names in os.walk(os.path.join(ROOT, PACKAGE)):
        for n in sorted(names):
            if n.endswith(".py") or n == "py.typed":
                path = os.path.join(folder, n)
                files[os.path.relpath(path, ROOT).replace(os.sep, "/")] = open(path, "rb").read()
    return files


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    name, _, _, _ = _project()
    return _write_wheel(wheel_directory, {f"__editable__.{_dist(name)}.pth": (ROOT + "\n").encode()})


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, _package_files())


def _write_wheel(wheel_directory, files):
    name, version, _, _ = _project()
    info = f"{_dist(name)}-{version}.dist-info"
    wheel_name = f"{_dist(name)}-{version}-py3-none-any.whl"
    files[f"{info}/METADATA"] = _metadata().encode()
    files[f"{info}/WHEEL"] = b"Wheel-Version: 1.0\nGenerator: quolvar-wheel-backend\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    record = []
    for path, data in files.items():
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.append(f"{path},sha256={digest},{len(data)}")
    record.append(f"{info}/RECORD,,")
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files.items():
            wheel.writestr(path, data)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    name, version, _, _ = _project()
    base = f"{_dist(name)}-{version}"
    with tarfile.open(os.path.join(sdist_directory, base + ".tar.gz"), "w:gz") as sdist:
        for entry in ("pyproject.toml", "README.md", PACKAGE, "_build"):
            sdist.add(os.path.join(ROOT, entry), arcname=f"{base}/{entry}",
                      filter=lambda t: None if "__pycache__" in t.name else t)
    return base + ".tar.gz"
