"""The module against the batch tool: same bytes for every route and array
layout, and every bad argument an exception rather than a crash."""

import ast
import concurrent.futures
import errno
import inspect
import os
import struct
import subprocess
import time
import zlib

import numpy as np
import pytest

import highlights
from conftest import CLI, file_bytes, noisy, render, run_cli

# (width, height, noise, percentile, threshold): the fruit scene; a noisy one
# with many clusters; one with more clusters than the limit; a single pixel.
CASES = [
    (97, 61, 0, 0.5, 0.3),
    (64, 48, 6, 0.25, 0.1),
    (40, 33, 40, 0.9, 0.01),
    (1, 1, 0, 0.5, 0.3),
]


@pytest.mark.parametrize("width,height,noise,percentile,threshold", CASES)
def test_every_route_gives_the_tools_bytes(tmp_path, width, height, noise, percentile, threshold):
    source = render(tmp_path / "scene.bmp", width, height)
    picture = noisy(source, tmp_path / "in.bmp", noise, seed=width) if noise else source
    options = dict(percentile=percentile, threshold=threshold)
    run_cli([picture], "-o", tmp_path / "cli", "-p", percentile, "-t", threshold)
    want_diffuse, want_specular = highlights.output_paths(picture, tmp_path / "cli")

    written = highlights.separate_file(picture, tmp_path / "file", **options)
    assert written[:2] == highlights.output_paths(picture, tmp_path / "file")
    assert file_bytes(written.diffuse) == file_bytes(want_diffuse)
    assert file_bytes(written.specular) == file_bytes(want_specular)

    rgb = highlights.read(picture)
    diffuse, specular, clusters = highlights.separate(rgb, **options)
    assert clusters == written.clusters
    for threads in (1, 3):  # the same bytes on any number of threads
        again = highlights.separate(rgb, threads=threads, **options)
        assert np.array_equal(again[0], diffuse) and np.array_equal(again[1], specular)
    assert diffuse.shape == rgb.shape and specular.shape == rgb.shape[:2]
    highlights.write(tmp_path / "d.bmp", diffuse)
    highlights.write(tmp_path / "s.bmp", specular)
    assert file_bytes(tmp_path / "d.bmp") == file_bytes(want_diffuse)
    assert file_bytes(tmp_path / "s.bmp") == file_bytes(want_specular)

    # OpenCV's order in and out.
    bgr_diffuse, bgr_specular, _ = highlights.separate(rgb[..., ::-1].copy(), order="bgr", **options)
    assert np.array_equal(bgr_diffuse[..., ::-1], diffuse)
    assert np.array_equal(bgr_specular, specular)
    highlights.write(tmp_path / "bgr_d.bmp", bgr_diffuse, order="bgr")
    assert file_bytes(tmp_path / "bgr_d.bmp") == file_bytes(want_diffuse)


@pytest.mark.parametrize("extension,output_extension",
                         [(".png", ".png"), (".tif", ".tif"), (".jpg", ".png"), (".webp", ".png")])
def test_other_formats_give_the_tools_bytes(tmp_path, extension, output_extension):
    picture = str(tmp_path / ("scene" + extension))
    highlights.write(picture, highlights.read(render(tmp_path / "scene.bmp", 64, 48)))
    run_cli([picture], "-o", tmp_path / "cli")
    want = highlights.output_paths(picture, tmp_path / "cli")
    assert all(path.endswith(output_extension) for path in want)
    written = highlights.separate_file(picture, tmp_path / "file")
    assert file_bytes(written.diffuse) == file_bytes(want[0])
    assert file_bytes(written.specular) == file_bytes(want[1])
    diffuse, specular, _ = highlights.separate(highlights.read(picture))
    highlights.write(tmp_path / ("d" + output_extension), diffuse)
    highlights.write(tmp_path / ("s" + output_extension), specular)
    assert file_bytes(tmp_path / ("d" + output_extension)) == file_bytes(want[0])
    assert file_bytes(tmp_path / ("s" + output_extension)) == file_bytes(want[1])


def test_gentle_method_gives_the_runs_bytes(tmp_path):
    picture = noisy(render(tmp_path / "scene.bmp", 96, 72), tmp_path / "in.bmp", 3, seed=5)
    written = highlights.separate_file(picture, tmp_path / "file", method="gentle")
    rgb = highlights.read(picture)
    diffuse, specular, materials = highlights.separate(rgb, method="gentle", threads=2)
    assert materials == written.clusters
    highlights.write(tmp_path / "d.bmp", diffuse)
    highlights.write(tmp_path / "s.bmp", specular)
    assert file_bytes(tmp_path / "d.bmp") == file_bytes(written.diffuse)
    assert file_bytes(tmp_path / "s.bmp") == file_bytes(written.specular)
    again = highlights.Separator().separate(rgb[..., ::-1], method="gentle", order="bgr")
    assert np.array_equal(again[0][..., ::-1], diffuse) and np.array_equal(again[1], specular)


def test_methods_by_name_and_the_default(tmp_path):
    rgb = highlights.read(render(tmp_path / "scene.bmp", 64, 48))
    by_name = {name: highlights.separate(rgb, method=name) for name in ("ratio", "gentle")}
    assert not np.array_equal(by_name["ratio"][1], by_name["gentle"][1])
    assert highlights.DEFAULT_METHOD in by_name
    omitted = highlights.separate(rgb)
    wanted = by_name[highlights.DEFAULT_METHOD]
    assert all(np.array_equal(a, b) for a, b in zip(omitted[:2], wanted[:2]))
    assert omitted[2] == wanted[2]


def _picture(height, width, seed=3):
    rng = np.random.default_rng(seed)
    # Saturated colours with white highlights: something to cluster.
    rgb = rng.integers(0, 120, (height, width, 3), dtype=np.uint8)
    rgb[rng.random((height, width)) < 0.3] += 120
    return rgb


def _layouts():
    base = _picture(37, 53)
    big = _picture(80, 90, seed=4)
    read_only = base.copy()
    read_only.setflags(write=False)
    return {
        "rows flipped": base[::-1],
        "columns flipped": base[:, ::-1],
        "channels flipped": base[..., ::-1],
        "every other row and third column": base[::2, ::3],
        "view of a larger array": big[7:44, 11:64],
        "read-only": read_only,
        "Fortran order": np.asfortranarray(base),
        "transposed": base.transpose(1, 0, 2),
        "broadcast pixel": np.broadcast_to(base[3:4, 4:5], base.shape),
        "one row": base[5:6],
        "one column": base[:, 5:6],
    }


@pytest.mark.parametrize("name", list(_layouts()))
def test_any_layout_separates_as_its_contiguous_copy(name):
    array = _layouts()[name]
    before = array.copy()
    got = highlights.separate(array, threshold=0.2)
    want = highlights.separate(np.ascontiguousarray(array), threshold=0.2)
    assert np.array_equal(got[0], want[0]) and np.array_equal(got[1], want[1])
    assert got[2] == want[2]
    assert np.array_equal(array, before)  # the input is never written
    assert got[0].flags.c_contiguous and got[1].flags.c_contiguous


@pytest.mark.parametrize("shape", [(0, 0, 3), (0, 5, 3), (5, 0, 3), (1, 1, 3)])
def test_empty_and_single_pixel_pictures(shape):
    diffuse, specular, clusters = highlights.separate(np.full(shape, 200, np.uint8))
    assert diffuse.shape == shape and specular.shape == shape[:2]
    if 0 in shape:
        assert clusters == 0


BAD_ARGUMENTS = [
    # (what, call, message naming it)
    ("bool picture", lambda a: highlights.separate(a > 9), "uint8, uint16 or float, not bool"),
    ("int64 list", lambda a: highlights.separate(a.tolist()), "uint8, uint16 or float, not int64"),
    ("string", lambda a: highlights.separate("picture"), "uint8"),
    ("None", lambda a: highlights.separate(None), "uint8"),
    ("float above 1", lambda a: highlights.separate(a / 100.0), "from 0 to 1"),
    ("float below 0", lambda a: highlights.separate(a / -255.0), "from 0 to 1"),
    ("float NaN", lambda a: highlights.separate(np.full(a.shape, np.nan)), "from 0 to 1"),
    ("two channels", lambda a: highlights.separate(a[..., :2]), r"\(4, 6, 2\)"),
    ("extra axis", lambda a: highlights.separate(a[None]), r"\(1, 4, 6, 3\)"),
    ("out with grey", lambda a: highlights.Separator().separate(
        a[..., 0], out=(np.empty(a.shape, np.uint8), np.empty(a.shape[:2], np.uint8))),
     r"shape \(height, width, 3\)"),
    ("percentile below 0", lambda a: highlights.separate(a, percentile=-0.1), "percentile"),
    ("percentile above 1", lambda a: highlights.separate(a, percentile=1.01), "percentile"),
    ("percentile NaN", lambda a: highlights.separate(a, percentile=float("nan")), "percentile"),
    ("percentile text", lambda a: highlights.separate(a, percentile="half"), "percentile"),
    ("threshold 0", lambda a: highlights.separate(a, threshold=0), "threshold"),
    ("threshold infinite", lambda a: highlights.separate(a, threshold=float("inf")), "threshold"),
    ("threshold None", lambda a: highlights.separate(a, threshold=None), "threshold"),
    ("threads 0", lambda a: highlights.separate(a, threads=0), "threads"),
    ("threads fraction", lambda a: highlights.separate(a, threads=1.5), "threads"),
    ("threads huge", lambda a: highlights.separate(a, threads=2**70), "threads"),
    ("order", lambda a: highlights.separate(a, order="rgba"), "order must be 'rgb' or 'bgr'"),
    ("order not text", lambda a: highlights.separate(a, order=3), "order must be"),
    ("method", lambda a: highlights.separate(a, method="harsh"),
     "method must be 'ratio' or 'gentle', not 'harsh'"),
    # The word of earlier versions, retired: it would name another method
    # once the default changes.
    ("method retired", lambda a: highlights.separate(a, method="default"),
     "method must be 'ratio' or 'gentle', not 'default'"),
    ("file: method", lambda a: highlights.separate_file("x.bmp", method=None), "method"),
    ("too wide", lambda a: highlights.separate(np.zeros((1, 70000, 3), np.uint8)), "too large"),
    ("write: shape", lambda a: highlights.write("x.bmp", a[..., :2]), r"\(height, width, 3\)"),
    ("write: dtype", lambda a: highlights.write("x.bmp", a.astype(bool)), "uint8, not bool"),
    ("write: order", lambda a: highlights.write("x.bmp", a, order="BGR"), "order"),
    ("write: unknown extension", lambda a: highlights.write("x.bnp", a),
     "'x.bnp': the path's extension names no format"),
    ("write: no extension", lambda a: highlights.write("picture", a), "extension"),
    ("write: quality 0", lambda a: highlights.write("x.jpg", a, quality=0), "quality"),
    ("write: quality 101", lambda a: highlights.write("x.webp", a, quality=101), "quality"),
    ("write: quality fraction", lambda a: highlights.write("x.jpg", a, quality=9.5), "quality"),
    ("file: quality", lambda a: highlights.separate_file("x.bmp", quality=True), "quality"),
    ("file: format", lambda a: highlights.separate_file("x.bmp", format="gif"), "format"),
    ("file: strip", lambda a: highlights.separate_file("x.bmp", strip=1), "strip must be True"),
    ("read: order", lambda a: highlights.read("x.bmp", order="rgba"), "order"),
    ("read: alpha", lambda a: highlights.read("x.bmp", alpha=4), "alpha"),
    ("read: depth", lambda a: highlights.read("x.bmp", depth=12), "depth must be 8 or 16"),
    ("file: threshold", lambda a: highlights.separate_file("x.bmp", threshold=-1), "threshold"),
    ("read: max_pixels negative", lambda a: highlights.read("x.bmp", max_pixels=-1), "max_pixels"),
    ("read: max_pixels fraction", lambda a: highlights.read("x.bmp", max_pixels=1.5), "max_pixels"),
    ("file: max_pixels bool", lambda a: highlights.separate_file("x.bmp", max_pixels=True),
     "max_pixels must be a whole number"),
]


@pytest.mark.parametrize("what,call,message", BAD_ARGUMENTS, ids=[c[0] for c in BAD_ARGUMENTS])
def test_bad_arguments_raise_value_error_naming_them(what, call, message):
    with pytest.raises(ValueError, match=message):
        call(_picture(4, 6))


def _truncated_bmp(path):
    highlights.write(path, _picture(10, 10))
    with open(path, "r+b") as file:
        file.truncate(100)


def test_file_errors_raise_the_standard_os_errors(tmp_path):
    _truncated_bmp(tmp_path / "short.bmp")
    (tmp_path / "fake.bmp").write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(40))
    (tmp_path / "empty.png").write_bytes(b"")
    highlights.write(tmp_path / "locked.bmp", _picture(3, 3))
    os.chmod(tmp_path / "locked.bmp", 0)
    # (path, the class raised, its errno, its words): what the system refuses
    # comes as open() raises it; a damaged file or no picture as OSError
    # with the reader's reason.
    cases = [
        (tmp_path / "missing.bmp", FileNotFoundError, errno.ENOENT, "No such file or directory"),
        (tmp_path, IsADirectoryError, errno.EISDIR, "is a directory"),
        (tmp_path / "locked.bmp", PermissionError, errno.EACCES, "Permission denied"),
        (tmp_path / "short.bmp", OSError, None, "truncated"),
        (tmp_path / "fake.bmp", OSError, None, "cannot read"),
        (tmp_path / "empty.png", OSError, None, "cannot read"),
    ]
    for path, kind, number, reason in cases:
        if kind is PermissionError and os.geteuid() == 0:
            continue  # the superuser reads any file
        for call in (highlights.read, lambda p: highlights.separate_file(p, tmp_path / "out")):
            with pytest.raises(OSError, match=reason) as raised:
                call(path)
            assert type(raised.value) is kind
            assert raised.value.errno == number
            if number is not None:
                assert raised.value.strerror == reason
                assert raised.value.filename == str(path)
    assert not os.listdir(tmp_path / "out")  # a failed input writes nothing

    unwritable = tmp_path / "no" / "such" / "dir" / "x.bmp"
    with pytest.raises(FileNotFoundError) as raised:
        highlights.write(unwritable, _picture(3, 3))
    assert raised.value.errno == errno.ENOENT and raised.value.filename == str(unwritable)
    with pytest.raises(ValueError, match="NUL"):
        highlights.read("bad\0name.bmp")


def test_pictures_above_the_pixel_limit_are_refused_naming_it(tmp_path):
    highlights.write(tmp_path / "in.png", _picture(30, 40))
    reason = "40x30 is 1200 pixels, more than the limit of 1199"
    tool = subprocess.run([CLI, tmp_path / "in.png", "--max-pixels", "1199"],
                          capture_output=True, text=True)
    assert tool.returncode == 1
    assert tool.stderr == f"highlights: {tmp_path / 'in.png'}: {reason} (--max-pixels)\n"
    for call in (lambda: highlights.read(tmp_path / "in.png", max_pixels=1199),
                 lambda: highlights.separate_file(tmp_path / "in.png", max_pixels=1199)):
        with pytest.raises(OSError) as raised:
            call()
        assert str(raised.value) == f"cannot read '{tmp_path / 'in.png'}': {reason} (max_pixels)"
    assert sorted(os.listdir(tmp_path)) == ["in.png"]
    assert highlights.read(tmp_path / "in.png", max_pixels=1200).shape == (30, 40, 3)
    assert highlights.read(tmp_path / "in.png", max_pixels=0).shape == (30, 40, 3)
    assert highlights.MAX_PIXELS == 250_000_000


def test_a_damaged_file_has_one_reason_in_the_library_the_tool_and_python(tmp_path):
    _truncated_bmp(tmp_path / "short.bmp")
    highlights.write(tmp_path / "whole.png", _picture(10, 10))
    (tmp_path / "short.png").write_bytes(file_bytes(tmp_path / "whole.png")[:60])
    (tmp_path / "note.txt").write_bytes(b"not a picture")
    cases = [
        ("short.bmp", "BMP data truncated"),  # the words the library's header promises
        ("short.png", None),
        ("note.txt", "not an image format this tool reads"),
        ("missing.bmp", "No such file or directory"),
    ]
    for name, expected in cases:
        path = str(tmp_path / name)
        tool = subprocess.run([CLI, path, "-o", tmp_path / "out"], capture_output=True, text=True)
        assert tool.returncode == 1
        prefix = f"highlights: {path}: cannot read: "
        assert tool.stderr.startswith(prefix) and tool.stderr.endswith("\n"), tool.stderr
        reason = tool.stderr[len(prefix):-1]
        if expected is not None:
            assert reason == expected
        for call in (highlights.read, lambda p: highlights.separate_file(p, tmp_path / "out")):
            with pytest.raises(OSError) as raised:
                call(path)
            if raised.value.errno is None:
                assert str(raised.value) == f"cannot read '{path}': {reason}"
            else:  # the system's refusal, in open()'s form and the tool's words
                assert raised.value.strerror == reason and raised.value.filename == path


def test_separator_reused_gives_the_results_of_separate():
    separator = highlights.Separator()
    pictures = [_picture(40, 30, seed=1), _picture(40, 30, seed=2), _picture(17, 60, seed=3)]
    for rgb in pictures + pictures[:1]:
        want = highlights.separate(rgb, threshold=0.2)
        got = separator.separate(rgb, threshold=0.2)
        out = (np.full(rgb.shape, 7, np.uint8), np.full(rgb.shape[:2], 7, np.uint8))
        into = separator.separate(rgb, threshold=0.2, out=out)
        assert into[0] is out[0] and into[1] is out[1]
        for result in (got, into):
            assert np.array_equal(result[0], want[0]) and np.array_equal(result[1], want[1])
            assert result[2] == want[2]
    # Whole rows of a larger array are written in place, nothing around them.
    rgb = pictures[0]
    big = np.full((50, 30, 3), 9, np.uint8)
    specular = np.empty(rgb.shape[:2], np.uint8)
    separator.separate(rgb[::-1], threshold=0.2, out=(big[5:45][::-1], specular))
    want = highlights.separate(rgb[::-1], threshold=0.2)
    assert np.array_equal(big[5:45][::-1], want[0]) and np.array_equal(specular, want[1])
    assert (big[:5] == 9).all() and (big[45:] == 9).all()
    separator.release()
    assert np.array_equal(separator.separate(rgb)[1], highlights.separate(rgb)[1])


BAD_OUTPUTS = [
    ("not a tuple", lambda rgb: [np.empty((4, 6, 3), np.uint8)] * 2, "tuple"),
    ("list array", lambda rgb: (rgb.tolist(), np.empty((4, 6), np.uint8)), r"out\[0\]"),
    ("wrong size", lambda rgb: (np.empty((4, 5, 3), np.uint8), np.empty((4, 6), np.uint8)),
     "height and width"),
    ("read-only", lambda rgb: (rgb, np.empty((4, 6), np.uint8)), "read-only"),
    ("columns apart", lambda rgb: (np.empty((4, 12, 3), np.uint8)[:, ::2],
                                   np.empty((4, 6), np.uint8)), "apart"),
    ("float", lambda rgb: (np.empty((4, 6, 3)), np.empty((4, 6), np.uint8)), "uint8"),
    ("overlapping", lambda rgb: (lambda d: (d, d.reshape(-1)[:24].reshape(4, 6)))(
        np.empty((4, 6, 3), np.uint8)), "overlap"),
]


@pytest.mark.parametrize("what,make,message", BAD_OUTPUTS, ids=[c[0] for c in BAD_OUTPUTS])
def test_bad_out_arrays_raise_value_error(what, make, message):
    rgb = _picture(4, 6)
    rgb.setflags(write=False)
    with pytest.raises(ValueError, match=message):
        highlights.Separator().separate(rgb, out=make(rgb))


def test_python_threads_separate_at_once_with_the_same_results():
    pictures = [_picture(120 + 7 * i, 90, seed=i) for i in range(6)]
    alone = [highlights.separate(p, threshold=0.15) for p in pictures]
    shared = highlights.Separator()  # threads take turns with it
    calls = [lambda p: highlights.separate(p, threshold=0.15),
             lambda p: shared.separate(p, threshold=0.15)]
    for call in calls:
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            together = list(pool.map(call, pictures * 2))
        for want, got in zip(alone * 2, together):
            assert np.array_equal(want[0], got[0]) and np.array_equal(want[1], got[1])
            assert want[2] == got[2]


def test_functions_show_their_signatures_and_ship_stubs():
    for function in (highlights.separate, highlights.read, highlights.write,
                     highlights.separate_file):
        assert function.__doc__ and len(function.__doc__) > 100
    assert list(inspect.signature(highlights.separate).parameters) == [
        "rgb", "percentile", "threshold", "threads", "method", "order"]
    package = os.path.dirname(highlights.__file__)
    for stub in ("__init__.pyi", "_core.pyi", "py.typed"):
        assert os.path.exists(os.path.join(package, stub))


def test_stubs_name_every_parameter_the_functions_take():
    package = os.path.dirname(highlights.__file__)
    with open(os.path.join(package, "__init__.pyi")) as file:
        stubs = ast.parse(file.read())
    stubbed = {node.name: node for node in stubs.body if isinstance(node, ast.FunctionDef)}
    separator = next(node for node in stubs.body
                     if isinstance(node, ast.ClassDef) and node.name == "Separator")
    stubbed["Separator.separate"] = next(node for node in separator.body
                                         if isinstance(node, ast.FunctionDef)
                                         and node.name == "separate")
    runtime = {"separate": highlights.separate, "read": highlights.read,
               "write": highlights.write, "separate_file": highlights.separate_file,
               "output_paths": highlights.output_paths,
               "release_threads": highlights.release_threads,
               "Separator.separate": highlights.Separator.separate}
    for name, function in runtime.items():
        stub = stubbed[name]
        stubbed_names = [a.arg for a in stub.args.args + stub.args.kwonlyargs]
        assert stubbed_names == list(inspect.signature(function).parameters)
    # The words a parameter takes are in the stub, for type checkers.
    text = ast.unparse(stubs)
    assert "Literal['ratio', 'gentle']" in text and "Literal['rgb', 'bgr']" in text
    assert "NDArray[np.uint8]" in text


def test_version_is_the_projects():
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")) as file:
        project = file.read()
    assert f"VERSION {highlights.__version__} " in project
    assert highlights.__version__.count(".") == 2


def _as(dtype, samples):
    """uint8 samples as `dtype` holds the same levels."""
    if dtype == np.uint16:
        return samples.astype(np.uint16) * 257
    return (samples / 255).astype(dtype)


# (what, the picture made from a uint8 RGB one, and the outputs it must give
# made from the uint8 picture's outputs `d`, `s` and the input `a`)
SAMPLE_TYPES = [
    ("uint16", lambda a: _as(np.uint16, a),
     lambda d, s, a: (_as(np.uint16, d), _as(np.uint16, s))),
    # Values between two 8-bit levels round to the nearest, as 16-bit files do.
    ("uint16 off the levels", lambda a: _as(np.uint16, a) + np.uint16(128) * (a < 255),
     lambda d, s, a: (_as(np.uint16, d), _as(np.uint16, s))),
    ("float32", lambda a: _as(np.float32, a),
     lambda d, s, a: (_as(np.float32, d), _as(np.float32, s))),
    ("float64", lambda a: _as(np.float64, a),
     lambda d, s, a: (_as(np.float64, d), _as(np.float64, s))),
    ("rgba", lambda a: np.dstack([a, a[..., 1]]),
     lambda d, s, a: (np.dstack([d, a[..., 3]]), s)),
    ("rgba uint16", lambda a: _as(np.uint16, np.dstack([a, a[..., 1]])),
     lambda d, s, a: (np.dstack([_as(np.uint16, d), a[..., 3]]), _as(np.uint16, s))),
]


@pytest.mark.parametrize("what,make,want", SAMPLE_TYPES, ids=[c[0] for c in SAMPLE_TYPES])
@pytest.mark.parametrize("order", ["rgb", "bgr"])
def test_other_sample_types_come_back_in_their_own_type(what, make, want, order):
    rgb = _picture(23, 31)
    diffuse, specular, clusters = highlights.separate(rgb, threshold=0.2, order=order)
    picture = make(rgb)
    for separate in (highlights.separate, highlights.Separator().separate):
        got = separate(picture, threshold=0.2, order=order)
        expected = want(diffuse, specular, picture)
        assert got[0].dtype == picture.dtype and got[0].shape == picture.shape
        assert got[1].dtype == picture.dtype and got[1].shape == picture.shape[:2]
        assert np.array_equal(got[0], expected[0]) and np.array_equal(got[1], expected[1])
        assert got[2] == clusters


@pytest.mark.parametrize("method", ["ratio", "gentle"])
def test_grey_pictures_separate_as_the_tool_separates_grey_files(tmp_path, method):
    grey = _picture(20, 26)[..., 1]
    highlights.write(tmp_path / "grey.png", grey)
    run_cli([tmp_path / "grey.png"], "-o", tmp_path / "cli", "--method", method)
    want = [highlights.read(p) for p in highlights.output_paths(tmp_path / "grey.png",
                                                                tmp_path / "cli")]
    for picture in (grey, _as(np.float32, grey)):
        diffuse, specular, _ = highlights.separate(picture, method=method)
        assert diffuse.shape == grey.shape and diffuse.dtype == picture.dtype
        assert np.array_equal(diffuse, _as(picture.dtype, want[0][..., 0])
                              if picture.dtype != np.uint8 else want[0][..., 0])
        assert np.array_equal(specular, _as(picture.dtype, want[1][..., 0])
                              if picture.dtype != np.uint8 else want[1][..., 0])
    assert (want[0][..., 0] == want[0][..., 2]).all()  # the tool's diffuse output stays grey


def _png(path, rgba):
    """A PNG file of a (height, width, 4) uint8 or uint16 array, as any
    encoder writes it."""
    height, width, _ = rgba.shape
    depth = 16 if rgba.dtype == np.uint16 else 8
    rows = b"".join(b"\0" + row.astype(">u2" if depth == 16 else np.uint8).tobytes()
                    for row in rgba)

    def chunk(tag, data):
        return (struct.pack(">I", len(data)) + tag + data +
                struct.pack(">I", zlib.crc32(tag + data)))

    header = struct.pack(">IIBBBBB", width, height, depth, 6, 0, 0, 0)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
                   + chunk(b"IEND", b""))
    return str(path)


def test_read_keeps_alpha_in_either_order_and_separate_carries_it(tmp_path):
    rgba = np.dstack([_picture(12, 17), np.arange(12 * 17, dtype=np.uint8).reshape(12, 17)])
    path = _png(tmp_path / "alpha.png", rgba)
    assert np.array_equal(highlights.read(path), rgba[..., :3])
    assert np.array_equal(highlights.read(path, alpha=True), rgba)
    assert np.array_equal(highlights.read(path, order="bgr"), rgba[..., 2::-1])
    assert np.array_equal(highlights.read(path, order="bgr", alpha=True), rgba[..., [2, 1, 0, 3]])
    opaque = highlights.read(render(tmp_path / "scene.bmp", 9, 7), alpha=True)
    assert opaque.shape == (7, 9, 4) and (opaque[..., 3] == 255).all()
    # The diffuse output of the file, alpha and all, is that of its array.
    written = highlights.separate_file(path, tmp_path / "out")
    diffuse, specular, _ = highlights.separate(highlights.read(path, alpha=True))
    assert np.array_equal(highlights.read(written.diffuse, alpha=True), diffuse)
    assert np.array_equal(highlights.read(written.specular)[..., 0], specular)


def test_read_keeps_sixteen_bits_when_asked(tmp_path):
    rng = np.random.default_rng(7)
    rgba = rng.integers(0, 65536, (12, 17, 4), dtype=np.uint16)
    path = _png(tmp_path / "deep.png", rgba)
    assert np.array_equal(highlights.read(path, depth=16, alpha=True), rgba)
    assert np.array_equal(highlights.read(path, depth=16), rgba[..., :3])
    assert np.array_equal(highlights.read(path, depth=16, order="bgr"), rgba[..., 2::-1])
    eight = highlights.read(path, alpha=True)
    assert eight.dtype == np.uint8
    assert np.array_equal(eight, ((rgba.astype(np.uint32) * 255 + 32767) // 65535))
    # Separated as 16 bits, a picture gives the 8-bit read's outputs widened.
    wide = highlights.separate(highlights.read(path, depth=16, alpha=True))
    narrow = highlights.separate(eight)
    assert wide[0].dtype == np.uint16
    assert np.array_equal(wide[0][..., :3], narrow[0][..., :3].astype(np.uint16) * 257)
    assert np.array_equal(wide[0][..., 3], rgba[..., 3])
    # An 8-bit file's samples are widened, 255 to 65535; no alpha is opaque.
    scene = render(tmp_path / "scene.bmp", 9, 7)
    widened = highlights.read(scene, depth=16, alpha=True)
    assert widened.dtype == np.uint16
    assert np.array_equal(widened[..., :3], highlights.read(scene).astype(np.uint16) * 257)
    assert (widened[..., 3] == 65535).all()


def test_quality_and_format_reach_the_writer(tmp_path):
    rgb = highlights.read(render(tmp_path / "scene.bmp", 64, 48))
    sizes = {}
    for quality in (20, 95):
        highlights.write(tmp_path / f"{quality}.jpg", rgb, quality=quality)
        sizes[quality] = os.path.getsize(tmp_path / f"{quality}.jpg")
        written = highlights.separate_file(tmp_path / "scene.bmp", tmp_path / f"out{quality}",
                                           format="jpeg", quality=quality)
        assert written.diffuse.endswith("_diffuse.jpg")
        sizes[-quality] = os.path.getsize(written.diffuse)
    assert sizes[20] < sizes[95] and sizes[-20] < sizes[-95]
    assert highlights.output_paths("a/b.jpg", format="TIFF") == ("a/b_diffuse.tif",
                                                                 "a/b_specular.tif")
    # An extension the writer does not know is refused before any file is made.
    with pytest.raises(ValueError, match="extension"):
        highlights.write(tmp_path / "x.jpg.tmp", rgb)
    assert not os.path.exists(tmp_path / "x.jpg.tmp")


def test_metadata_goes_into_the_outputs_unless_stripped(tmp_path):
    # A PNG with an EXIF block turned a quarter, as a phone would write it.
    rgba = np.dstack([_picture(12, 17), np.full((12, 17), 255, np.uint8)])
    plain = file_bytes(_png(tmp_path / "plain.png", rgba))
    entry = struct.pack(">HHIHH", 0x0112, 3, 1, 6, 0)  # orientation 6
    exif = b"MM\0*" + struct.pack(">IH", 8, 1) + entry + struct.pack(">I", 0)
    chunk = struct.pack(">I", len(exif)) + b"eXIf" + exif + struct.pack(">I", zlib.crc32(b"eXIf" + exif))
    path = tmp_path / "phone.png"
    with open(path, "wb") as file:
        file.write(plain[:33] + chunk + plain[33:])  # after the header chunk
    for strip in (False, True):
        run_cli([path], "-o", tmp_path / f"cli{strip}", *(["--strip"] if strip else []))
        want = highlights.output_paths(path, tmp_path / f"cli{strip}")
        written = highlights.separate_file(path, tmp_path / f"file{strip}", strip=strip)
        assert file_bytes(written.diffuse) == file_bytes(want[0])
        assert file_bytes(written.specular) == file_bytes(want[1])
        assert (b"eXIf" in file_bytes(written.diffuse)) != strip


def _threads():
    return len(os.listdir("/proc/self/task"))


def test_worker_threads_can_be_released():
    assert highlights.release_threads()  # whatever earlier tests left
    before = _threads()
    rgb = _picture(90, 120)
    want = highlights.separate(rgb, threads=3)
    separator = highlights.Separator()
    separator.separate(rgb, threads=3)
    assert not highlights.release_threads()  # the separator's buffers hold them
    separator.release()
    assert highlights.release_threads()
    # Threads that were told to end leave the system's list a moment later.
    for _ in range(6000):
        if _threads() <= before:
            break
        time.sleep(0.01)
    assert _threads() == before
    again = highlights.separate(rgb, threads=3)
    assert np.array_equal(again[0], want[0]) and np.array_equal(again[1], want[1])
