"""Separate colour photographs into a diffuse picture and a specular layer.

Pictures are NumPy arrays: colour pictures of shape ``(height, width, 3)``,
in red, green, blue order (or blue, green, red with ``order="bgr"``, as
OpenCV holds them), and specular layers of shape ``(height, width)``.
:func:`separate` also takes grey ``(height, width)`` pictures and
``(height, width, 4)`` ones with alpha, in ``uint8``, ``uint16`` or float
(0 to 1). The same ``uint8`` picture and parameters give exactly the bytes
the command-line tool writes.

    >>> import highlights
    >>> diffuse, specular, clusters = highlights.separate(rgb)
    >>> highlights.write("diffuse.png", diffuse)

Batches of files on a Dask cluster: :func:`highlights.dask.separate_files`.
"""

import os
from typing import Callable, NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _core

__all__ = [
    "separate",
    "Separator",
    "read",
    "write",
    "separate_file",
    "output_paths",
    "release_threads",
    "SeparatedFile",
    "MAX_PIXELS",
    "DEFAULT_METHOD",
    "QUALITY",
]

#: The version of the package and of the library it is built from.
__version__: str = _core.VERSION

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

#: The most pixels :func:`read` and :func:`separate_file` take from a file
#: by default, as the command-line tool does: a 100-Mpixel camera's pictures
#: pass, a small file claiming a huge picture is refused from its header.
MAX_PIXELS: int = _core.MAX_PIXELS

#: The method every ``method`` parameter takes when none is given:
#: "ratio" or "gentle", the command-line tool's default too.
DEFAULT_METHOD: str = _core.DEFAULT_METHOD

#: The JPEG and WebP quality of :func:`write` and :func:`separate_file`
#: when none is given, the command-line tool's default too.
QUALITY: int = _core.QUALITY


def _to_eight_bits(array: np.ndarray) -> np.ndarray:
    """The samples of a uint8, uint16 or float (0 to 1) array as uint8."""
    if array.dtype == np.uint8:
        return array
    if array.dtype == np.uint16:
        # As the readers round 16-bit files: the nearest of the 256 levels.
        return ((array.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)
    if array.dtype.kind == "f":
        if not np.all((array >= 0) & (array <= 1)):
            raise ValueError("rgb: float samples must be from 0 to 1 (and not NaN)")
        return np.floor(array.astype(np.float64) * 255 + 0.5).astype(np.uint8)
    raise ValueError(f"rgb must be an array of uint8, uint16 or float, not {array.dtype}")


def _from_eight_bits(samples: np.ndarray, dtype: np.dtype) -> np.ndarray:
    """uint8 samples in `dtype`: 0 to 65535 for uint16, 0 to 1 for float."""
    if dtype == np.uint8:
        return samples
    if dtype == np.uint16:
        return samples.astype(np.uint16) * np.uint16(257)
    return (samples / 255.0).astype(dtype)


def _prepared(
    rgb: object, order: str, what: str = "rgb"
) -> Tuple[np.ndarray, Callable[[np.ndarray, np.ndarray], Tuple[np.ndarray, np.ndarray]]]:
    """A picture as the library takes it, (height, width, 3) uint8, and the
    function that gives its outputs back in the caller's dtype and shape."""
    array = rgb if isinstance(rgb, np.ndarray) else np.asarray(rgb)
    if array.dtype == np.uint8 and array.ndim == 3 and array.shape[2] == 3:
        return array, lambda diffuse, specular: (diffuse, specular)
    if array.ndim == 2 or (array.ndim == 3 and array.shape[2] in (3, 4)):
        pass
    elif array.dtype in (np.uint8, np.uint16) or array.dtype.kind == "f":
        raise ValueError(f"{what} must have the shape (height, width, 3), (height, width) or "
                         f"(height, width, 4), not {array.shape}")
    samples = _to_eight_bits(array)
    dtype = array.dtype
    if array.ndim == 2:
        # A grey picture is separated as the tool separates a grey file, as
        # colour with equal samples; its diffuse samples stay equal.
        def grey(diffuse: np.ndarray, specular: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
            return (_from_eight_bits(np.ascontiguousarray(diffuse[..., 1]), dtype),
                    _from_eight_bits(specular, dtype))

        return np.repeat(samples[..., np.newaxis], 3, axis=2), grey
    if array.shape[2] == 4:
        alpha = array[..., 3]

        def with_alpha(diffuse: np.ndarray, specular: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
            coloured = _from_eight_bits(diffuse, dtype)
            return np.dstack([coloured, alpha]), _from_eight_bits(specular, dtype)

        return samples[..., :3], with_alpha
    return samples, lambda diffuse, specular: (_from_eight_bits(diffuse, dtype),
                                               _from_eight_bits(specular, dtype))


def separate(
    rgb: np.ndarray,
    percentile: float = 0.5,
    threshold: float = 0.3,
    threads: Optional[int] = None,
    method: str = DEFAULT_METHOD,
    order: str = "rgb",
) -> Tuple[np.ndarray, np.ndarray, int]:
    """Separate a colour picture into its diffuse picture and specular layer.

    rgb: an array of shape (height, width, 3); or (height, width), a grey
        picture, separated as the tool separates a grey file (as colour
        with equal samples, which is rarely useful: the gentle method
        leaves it as it is); or (height, width, 4), whose fourth channel,
        alpha, is carried into the diffuse output as it is. ``uint8``
        samples, or ``uint16`` and float ones (0 to 1), which are rounded
        to 8 bits inside (as 16-bit files are read) and given back in the
        input's dtype. A ``uint8`` (height, width, 3) array of any strides
        is read in place when its pixels are 3 bytes apart and its samples
        adjacent (flipped rows or channels included) and copied once
        otherwise. It is never written.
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

    Returns (diffuse, specular, clusters): a new array of the input's shape
    and dtype, a new (height, width) array of its dtype, and the number of
    clusters found (-1 when the clustering ran past its limit of 100
    clusters, every highlight pixel then being taken as fully specular; for
    the gentle method the number of highlights it took out).

    Raises ValueError for a wrong shape, dtype or parameter (naming it), a
    float sample outside 0 to 1, or a picture beyond 65535 pixels a side,
    MemoryError when the working memory cannot be had. The GIL is released
    during the separation, so separations in several Python threads run at
    once.
    """
    picture, restore = _prepared(rgb, order)
    diffuse, specular, clusters = _core.separate(
        picture, percentile=percentile, threshold=threshold, threads=threads, method=method,
        order=order,
    )
    return (*restore(diffuse, specular), clusters)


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
        of whole rows), returned as the outputs; ``out`` takes a ``uint8``
        (height, width, 3) picture only. ValueError otherwise."""
        if out is not None:
            return self._core.separate(
                rgb, percentile=percentile, threshold=threshold, threads=threads,
                method=method, order=order, out=out,
            )
        picture, restore = _prepared(rgb, order)
        diffuse, specular, clusters = self._core.separate(
            picture, percentile=percentile, threshold=threshold, threads=threads, method=method,
            order=order,
        )
        return (*restore(diffuse, specular), clusters)

    def release(self) -> None:
        """Gives the working buffers back; the next call makes them anew."""
        self._core.release()


def read(
    path: PathLike,
    order: str = "rgb",
    alpha: bool = False,
    depth: int = 8,
    max_pixels: int = MAX_PIXELS,
) -> np.ndarray:
    """Read a picture file into a new (height, width, 3) ``uint8`` array.

    BMP, PNG, JPEG, TIFF, WebP, HEIC, AVIF or JPEG XL, known by its first
    bytes, upright as viewers show it; grey and palette pictures come back
    in colour. ``order="bgr"`` gives OpenCV's order; ``alpha=True`` gives a
    (height, width, 4) array whose fourth channel is the file's alpha
    (opaque where the file has none). ``depth=8`` rounds 16-bit samples to
    8 bits; ``depth=16`` gives a ``uint16`` array, with a 16-bit PNG or
    TIFF file's samples as they are and any other file's 8-bit samples
    times 257 (255 becomes 65535). A file whose header claims more than
    ``max_pixels`` pixels is refused before any pixel memory is taken (0:
    no limit).

    Raises the OSError subclass of the system's error when the system
    refuses the file (FileNotFoundError, PermissionError,
    IsADirectoryError, ..., with ``errno``, ``strerror`` and ``filename``),
    OSError("cannot read 'PATH': REASON") with the reader's reason when the
    file is damaged or no picture, ValueError for a bad parameter.
    """
    if order not in ("rgb", "bgr"):
        raise ValueError(f"order must be 'rgb' or 'bgr', not {order!r}")
    if alpha is not True and alpha is not False:
        raise ValueError(f"alpha must be True or False, not {alpha!r}")
    if depth not in (8, 16) or isinstance(depth, bool):
        raise ValueError(f"depth must be 8 or 16, not {depth!r}")
    picture = _core.read(path, max_pixels=max_pixels, alpha=alpha, sixteen=depth == 16)
    if order == "bgr":
        picture = picture[..., [2, 1, 0, 3] if alpha else [2, 1, 0]]
    return picture


def write(path: PathLike, array: np.ndarray, order: str = "rgb", quality: int = QUALITY) -> None:
    """Write a ``uint8`` array as a picture file, in the format the path's
    extension names: .bmp .png .jpg .jpeg .tif .tiff .webp, in any letter
    case; any other extension, or none, is a ValueError.

    A (height, width, 3) array becomes a colour picture (``order`` as in
    :func:`separate`), a (height, width) array a grey one. ``quality``, 1 to
    100, is JPEG's and WebP's (WebP at 100 is lossless). The file is
    written beside its target and renamed over it only when complete, so a
    failure never leaves a partial file. Raises ValueError for a wrong
    shape, dtype, extension or quality, OSError as :func:`read` does.
    """
    _core.write(path, array, order=order, quality=quality)


def release_threads() -> bool:
    """End the worker threads that separations started, which otherwise
    stay asleep for the next one; True once they have ended. False, with
    nothing changed, while a separation runs in another thread or a
    :class:`Separator` keeps its buffers (``release()`` it first). The next
    separation starts them again."""
    return _core.release_threads()


class SeparatedFile(NamedTuple):
    """What :func:`separate_file` wrote."""

    diffuse: str  # path of the diffuse picture
    specular: str  # path of the specular layer
    clusters: int  # as returned by separate()
    seconds: float  # elapsed time of the separation pass alone


def output_paths(
    path: PathLike, output_dir: Optional[PathLike] = None, format: Optional[str] = None
) -> Tuple[str, str]:
    """The paths the command-line tool writes for ``path`` by default.

    ``NAME_diffuse.EXT`` and ``NAME_specular.EXT``, beside the input or in
    ``output_dir``; EXT is that of ``format`` ("bmp", "png", "jpeg", "tiff"
    or "webp") when one is given, else the input's own format when it keeps
    every sample (BMP, PNG, TIFF), else PNG (for JPEG, WebP, HEIC, AVIF
    and JPEG XL inputs).
    """
    return _core.output_paths(path, output_dir, format)


def separate_file(
    path: PathLike,
    output_dir: Optional[PathLike] = None,
    percentile: float = 0.5,
    threshold: float = 0.3,
    threads: Optional[int] = None,
    method: str = DEFAULT_METHOD,
    max_pixels: int = MAX_PIXELS,
    quality: int = QUALITY,
    format: Optional[str] = None,
    strip: bool = False,
) -> SeparatedFile:
    """Separate one picture file as the command-line tool does.

    Writes the outputs :func:`output_paths` names, beside the input or into
    ``output_dir`` (created if missing): the same bytes as the tool, both put
    in place together once complete, the diffuse one with the input's alpha
    channel and colour profile, the specular one with that profile's grey
    form, and both with the input's EXIF (its orientation 1) and XMP, where
    their formats have room; with ``strip`` none of these, as the tool's
    ``--strip``.
    An input of more than ``max_pixels`` pixels is refused, as by
    :func:`read`. ``format`` names the outputs' format as for
    :func:`output_paths`; ``quality`` is that of JPEG and WebP outputs, as
    for :func:`write`. Returns the paths written, the cluster count and the
    pass's time. Raises OSError as :func:`read` does when the input cannot
    be read, OSError with the reason when an output cannot be written,
    ValueError for a bad parameter.
    """
    _core.check_options(
        percentile=percentile, threshold=threshold, threads=threads, method=method,
        max_pixels=max_pixels, quality=quality,
    )
    if strip is not True and strip is not False:
        raise ValueError(f"strip must be True or False, not {strip!r}")
    diffuse, specular = output_paths(path, output_dir, format)
    if output_dir is not None:
        os.makedirs(output_dir, exist_ok=True)
    clusters, seconds = _core.separate_file(
        path, diffuse, specular, percentile=percentile, threshold=threshold, threads=threads,
        method=method, max_pixels=max_pixels, quality=quality, strip=strip,
    )
    return SeparatedFile(diffuse, specular, clusters, seconds)
