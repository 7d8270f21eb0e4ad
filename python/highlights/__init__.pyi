import os
from typing import Literal, NamedTuple, Optional, Tuple, TypeVar, Union, overload

import numpy as np
from numpy.typing import NDArray

PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
Method = Literal["ratio", "gentle"]
Order = Literal["rgb", "bgr"]

# The sample types separate() takes and gives back.
_Sample = TypeVar("_Sample", np.uint8, np.uint16, np.float16, np.float32, np.float64)

__version__: str
MAX_PIXELS: int
DEFAULT_METHOD: Method
QUALITY: int

def separate(
    rgb: NDArray[_Sample],
    percentile: float = 0.5,
    threshold: float = 0.3,
    threads: Optional[int] = None,
    method: Method = ...,
    order: Order = "rgb",
) -> Tuple[NDArray[_Sample], NDArray[_Sample], int]: ...
class Separator:
    def __init__(self) -> None: ...
    def separate(
        self,
        rgb: NDArray[_Sample],
        percentile: float = 0.5,
        threshold: float = 0.3,
        threads: Optional[int] = None,
        method: Method = ...,
        order: Order = "rgb",
        out: Optional[Tuple[NDArray[np.uint8], NDArray[np.uint8]]] = None,
    ) -> Tuple[NDArray[_Sample], NDArray[_Sample], int]: ...
    def release(self) -> None: ...

@overload
def read(
    path: PathLike,
    order: Order = "rgb",
    alpha: bool = False,
    depth: Literal[8] = 8,
    max_pixels: int = ...,
) -> NDArray[np.uint8]: ...
@overload
def read(
    path: PathLike,
    order: Order = "rgb",
    alpha: bool = False,
    *,
    depth: Literal[16],
    max_pixels: int = ...,
) -> NDArray[np.uint16]: ...
def write(
    path: PathLike, array: NDArray[np.uint8], order: Order = "rgb", quality: int = ...
) -> None: ...
def release_threads() -> bool: ...

class SeparatedFile(NamedTuple):
    diffuse: str
    specular: str
    clusters: int
    seconds: float

Format = Literal["bmp", "png", "jpeg", "jpg", "tiff", "tif", "webp"]

def output_paths(
    path: PathLike, output_dir: Optional[PathLike] = None, format: Optional[Format] = None
) -> Tuple[str, str]: ...
def separate_file(
    path: PathLike,
    output_dir: Optional[PathLike] = None,
    percentile: float = 0.5,
    threshold: float = 0.3,
    threads: Optional[int] = None,
    method: Method = ...,
    max_pixels: int = ...,
    quality: int = ...,
    format: Optional[Format] = None,
    strip: bool = False,
) -> SeparatedFile: ...
