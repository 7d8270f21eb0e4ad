"""Shared helpers: the project's scene renderer and batch tool, run as programs.

ctest passes their paths in HIGHLIGHTS_CLI and RENDER_FRUIT, and the built
package on PYTHONPATH.
"""

import os
import subprocess

import numpy as np
import pytest

import highlights

CLI = os.environ.get("HIGHLIGHTS_CLI")
RENDER = os.environ.get("RENDER_FRUIT")


@pytest.fixture(scope="session", autouse=True)
def _tools():
    if not CLI or not RENDER:
        pytest.skip("HIGHLIGHTS_CLI and RENDER_FRUIT name the tools (ctest sets them)")


def render(path, width, height):
    """The fruit scene at width x height, as a BMP file."""
    subprocess.run([RENDER, "--size", f"{width}x{height}", str(path)], check=True)
    return str(path)


def noisy(path, out, noise, seed):
    """The picture at `path` with up to `noise` levels added to every sample."""
    rgb = highlights.read(path).astype(np.int32)
    rng = np.random.default_rng(seed)
    rgb += rng.integers(0, noise + 1, rgb.shape, dtype=np.int32)
    highlights.write(out, np.minimum(rgb, 255).astype(np.uint8))
    return str(out)


def run_cli(inputs, *arguments):
    """The batch tool on `inputs`; its files are compared with ours."""
    subprocess.run([CLI, *map(str, inputs), "-q", *map(str, arguments)], check=True)


def file_bytes(path):
    with open(path, "rb") as file:
        return file.read()
