"""Separate colour photographs into a diffuse picture and a specular layer.

Pictures are NumPy arrays of ``uint8``: colour pictures of shape
``(height, width, 3)``, in red, green, blue order (or blue, green, red with
``order="bgr"``, as OpenCV holds them), and specular layers of shape
``(height, width)``. The same picture and parameters give exactly the bytes
the command-line tool writes.

    >>> import highlights
    >>> diffuse, specular, clusters = highlights.separate(rgb)
    >>> highlights.write("diffuse.bmp", diffuse)

Batches of files on a Dask cluster: :func:`highlights.dask.separate_files`.
"""

import os
from typing import NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _core

__all__ = [
    "separate",
    "Separator",
    "read",
    "write",
    "separate_file",
    "output_paths",
    "SeparatedFile",
    "MAX_PIXELS",
    "DEFAULT_METHOD",
]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

#: The most pixels :func:`read` and :func:`separate_file` take from a file
#: by default, as the command-line tool does: a 100-Mpixel camera's pictures
#: pass, a small file claiming a huge picture is refused from its header.
MAX_PIXELS: int = _core.MAX_PIXELS

#: The method every ``method`` parameter takes when none is given:
#: "ratio" or "gentle", the command-line tool's default too.
DEFAULT_METHOD: str = _core.DEFAULT_METHOD


def separate(
    rgb: np.ndarray,
    percentile: float = 0.5,
    threshold: float = 0.3,
    threads: Optional[int] = None,
    method: str = DEFAULT_METHOD,
    order: str = "rgb",
) -> Tuple[np.ndarray, np.ndarray, int]:
    """Separate a colour picture into its diffuse picture and specular layer.

    rgb: a ``uint8`` array of shape (height, width, 3). Any strides are
        accepted; the array is read in place when its pixels are 3 bytes
        apart and its samples adjacent (flipped rows or channels included)
        and copied once otherwise. It is never written.
    percentile: percentile of each cluster's intensity ratios, 0 to 1
        (the ratio method).
    threshold: chromaticity distance that joins a cluster, above 0 (the
        ratio method).
    threads: threads for this one picture; None for as many as the machine has.
    method: "ratio", which clusters the highlight pixels by colour and gives
        each cluster one intensity ratio (exact to the bit), or "gentle",
        which takes out only what is clearly a highlight and leaves every
        other pixel as it is (it ignores percentile and threshold; see
        docs/methods.md on when to use which). By default
        :data:`DEFAULT_METHOD`; any other word is a ValueError.
    order: "rgb", or "bgr" for OpenCV's order; the diffuse output comes in
        the same order.

    Returns (diffuse, specular, clusters): a new (height, width, 3) and a new
    (height, width) ``uint8`` array, and the number of clusters found (-1
    when the clustering ran past its limit of 100 clusters, every highlight
    pixel then being taken as fully specular; for the gentle method the
    number of materials found).

    Raises ValueError for a wrong shape, dtype or parameter (naming it) or a
    picture beyond 65535 pixels a side, MemoryError when the working memory
    cannot be had. The GIL is released during the separation, so separations
    in several Python threads run at once.
    """
    return _core.separate(
        rgb, percentile=percentile, threshold=threshold, threads=threads, method=method,
        order=order,
    )


class Separator:
    """Separates picture after picture with the same working buffers.

    The buffers (about 17 bytes a pixel) are kept between calls and made
    anew only when the picture's size changes, which saves their cost on
    every call after the first; ``out`` saves the outputs' too. Results are
    those of :func:`separate`. A separator may be shared by threads: they
    take turns. Separators in different threads run at once.
    """

    def __init__(self) -> None:
        self._core = _core.Separator()

    def separate(
        self,
        rgb: np.ndarray,
        percentile: float = 0.5,
        threshold: float = 0.3,
        threads: Optional[int] = None,
        method: str = DEFAULT_METHOD,
        order: str = "rgb",
        out: Optional[Tuple[np.ndarray, np.ndarray]] = None,
    ) -> Tuple[np.ndarray, np.ndarray, int]:
        """As :func:`separate`; ``out=(diffuse, specular)`` writes into the
        caller's arrays: writable ``uint8`` arrays of shape (height, width, 3)
        and (height, width) with their pixels adjacent (C-ordered, or views
        of whole rows), returned as the outputs. ValueError otherwise."""
        return self._core.separate(
            rgb, percentile=percentile, threshold=threshold, threads=threads, method=method,
            order=order, out=out,
        )

    def release(self) -> None:
        """Gives the working buffers back; the next call makes them anew."""
        self._core.release()


def read(path: PathLike, max_pixels: int = MAX_PIXELS) -> np.ndarray:
    """Read a picture file into a new (height, width, 3) ``uint8`` RGB array.

    BMP, PNG, JPEG, TIFF or WebP, known by its first bytes, upright as
    viewers show it; grey and palette pictures come back in colour, 16-bit
    samples rounded to 8 bits, alpha left out. A file whose header claims
    more than ``max_pixels`` pixels is refused before any pixel memory is
    taken (0: no limit). Raises OSError with the reader's reason ("No such
    file or directory", ...), ValueError for a bad ``max_pixels``.
    """
    return _core.read(path, max_pixels=max_pixels)


def write(path: PathLike, array: np.ndarray, order: str = "rgb") -> None:
    """Write a ``uint8`` array as a picture file, in the format the path's
    extension names (.bmp .png .jpg .jpeg .tif .tiff .webp; BMP otherwise).

    A (height, width, 3) array becomes a colour picture (``order`` as in
    :func:`separate`), a (height, width) array a grey one. The file is
    written beside its target and renamed over it only when complete, so a
    failure never leaves a partial file. Raises ValueError for a wrong shape
    or dtype, OSError with the writer's reason.
    """
    _core.write(path, array, order=order)


class SeparatedFile(NamedTuple):
    """What :func:`separate_file` wrote."""

    diffuse: str  # path of the diffuse picture
    specular: str  # path of the specular layer
    clusters: int  # as returned by separate()
    seconds: float  # elapsed time of the separation pass alone


def output_paths(path: PathLike, output_dir: Optional[PathLike] = None) -> Tuple[str, str]:
    """The paths the command-line tool writes for ``path`` by default.

    ``NAME_diffuse.EXT`` and ``NAME_specular.EXT``, beside the input or in
    ``output_dir``; EXT is the input's own format when it keeps every sample
    (BMP, PNG, TIFF), else PNG (for JPEG and WebP inputs).
    """
    return _core.output_paths(path, output_dir)


def separate_file(
    path: PathLike,
    output_dir: Optional[PathLike] = None,
    percentile: float = 0.5,
    threshold: float = 0.3,
    threads: Optional[int] = None,
    method: str = DEFAULT_METHOD,
    max_pixels: int = MAX_PIXELS,
) -> SeparatedFile:
    """Separate one picture file as the command-line tool does.

    Writes the outputs :func:`output_paths` names, beside the input or into
    ``output_dir`` (created if missing): the same bytes as the tool, both put
    in place together once complete, the diffuse one with the input's alpha
    channel and colour profile where its format has room.
    An input of more than ``max_pixels`` pixels is refused, as by
    :func:`read`. Returns the paths written, the cluster count and the
    pass's time. Raises OSError with the reason when the input cannot be
    read or an output cannot be written, ValueError for a bad parameter.
    """
    _core.check_options(
        percentile=percentile, threshold=threshold, threads=threads, method=method,
        max_pixels=max_pixels,
    )
    diffuse, specular = output_paths(path, output_dir)
    if output_dir is not None:
        os.makedirs(output_dir, exist_ok=True)
    clusters, seconds = _core.separate_file(
        path, diffuse, specular, percentile=percentile, threshold=threshold, threads=threads,
        method=method, max_pixels=max_pixels,
    )
    return SeparatedFile(diffuse, specular, clusters, seconds)
