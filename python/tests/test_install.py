"""`pip install ./python`, offline with Debian's setuptools and pybind11, gives a package
that converts on its own: the extension and the filter module it loads lie in the
installed package, and nothing of the build tree is used."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import EXAMPLES, SOURCE_DIR

CHECK = """
import iwpfilter, sys
print(iwpfilter.__file__)
sys.stdout.flush()
sys.stdout.buffer.write(iwpfilter.convert(sys.argv[1], format=sys.argv[2]))
sys.stdout.flush()
maps = open("/proc/self/maps").read()
print("\\n" + " ".join(sorted({line.split()[-1] for line in maps.splitlines() if "libiwpfilter" in line})))
"""


@pytest.mark.scale
def test_pip_install_gives_a_package_that_stands_alone(iwpconv, tmp_path):
    # A copy, so that pip's build writes nothing into the sources.
    package = tmp_path / "python"
    shutil.copytree(os.path.join(SOURCE_DIR, "python"), package, ignore=shutil.ignore_patterns("build", "*.egg-info"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "IWPFILTER_MODULE")}
    env.update(IWPFILTER_SOURCE_DIR=SOURCE_DIR, CMAKE_BUILD_PARALLEL_LEVEL="4")
    subprocess.run([python, "-m", "pip", "install", "-q", "--no-index", "--no-build-isolation", str(package)],
                   env=env, check=True, cwd=tmp_path)
    example = os.path.join(EXAMPLES, "letter.iwp")
    for fmt in ("odt", "text"):
        result = subprocess.run([python, "-c", CHECK, example, fmt], env=env, cwd=tmp_path, stdout=subprocess.PIPE,
                                check=True)
        location, rest = result.stdout.split(b"\n", 1)
        converted, loaded = rest.rsplit(b"\n", 2)[0], rest.rsplit(b"\n", 2)[1]
        installed = os.path.dirname(location.decode())
        assert installed.startswith(str(venv))
        assert loaded.decode() == os.path.join(installed, "libiwpfilter.so.0")
        expected = subprocess.run([iwpconv, "-q", "-f", fmt, "-o", "-", example], stdout=subprocess.PIPE,
                                  check=True).stdout
        assert converted == expected
