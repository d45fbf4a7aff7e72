"""What the package's tests run on: the programs of the build (named by CTest in the
environment), the bundled examples, and documents generated once per session."""

import os
import shutil
import subprocess
import sys

import pytest

SOURCE_DIR = os.environ.get("IWP_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
EXAMPLE_NAMES = ("letter", "memo", "two_streams", "damaged")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import documents  # noqa: E402


def pytest_configure(config):
    config.addinivalue_line("markers", "scale: slow runs over large documents or trees (ctest --preset scale)")


def require(module):
    """The module, or a skip where it is not installed; in CI (CI=true) it must be."""
    if os.environ.get("CI") == "true":
        return __import__(module)
    return pytest.importorskip(module)


def program(variable):
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        if os.environ.get("CI") == "true":
            pytest.fail("%s does not name a program of the build" % variable)
        pytest.skip("%s does not name a program of the build" % variable)
    return path


@pytest.fixture(scope="session")
def iwpconv():
    return program("IWPCONV")


@pytest.fixture(scope="session")
def work(tmp_path_factory):
    base = os.environ.get("IWP_WORK")
    if base:
        shutil.rmtree(base, ignore_errors=True)
        os.makedirs(base)
        return base
    return str(tmp_path_factory.mktemp("work"))


@pytest.fixture(scope="session")
def corpus(work):
    """The bundled examples and 200 generated documents, in folders below one root;
    the paths of the documents, in order."""
    root = os.path.join(work, "corpus")
    os.makedirs(os.path.join(root, "examples"))
    for name in EXAMPLE_NAMES:
        shutil.copy(os.path.join(EXAMPLES, name + ".iwp"), os.path.join(root, "examples", name + ".iwp"))
    subprocess.run([program("IWP_MAKE_CLI_DOCUMENTS"), "tree", os.path.join(root, "generated"), "200"], check=True)
    paths = sorted(os.path.join(d, f) for d, _, files in os.walk(root) for f in files)
    assert len(paths) == 204
    return root, paths


def iwpconv_outputs(iwpconv, root, out, fmt, charset="latin1"):
    """What `iwpconv -r` writes for every document below ROOT: its bytes by the
    document's path relative to ROOT."""
    result = subprocess.run([iwpconv, "-q", "-r", root, "-d", out, "-f", fmt, "--charset", charset, "-j", "4"],
                            stderr=subprocess.PIPE)
    # 1: the damaged example converts as far as it goes, and says so.
    assert result.returncode in (0, 1), result.stderr.decode(errors="replace")
    outputs = {}
    for d, _, files in os.walk(out):
        for f in files:
            path = os.path.join(d, f)
            with open(path, "rb") as data:
                outputs[os.path.splitext(os.path.relpath(path, out))[0]] = data.read()
    return outputs


@pytest.fixture(scope="session")
def reference(iwpconv, corpus, work):
    """iwpconv's outputs of the corpus, by (format, charset), made as they are asked for."""
    root, _ = corpus
    made = {}

    def outputs(fmt, charset="latin1"):
        if (fmt, charset) not in made:
            made[fmt, charset] = iwpconv_outputs(iwpconv, root, os.path.join(work, "iwpconv", fmt + "-" + charset),
                                                 fmt, charset)
        return made[fmt, charset]

    return outputs
