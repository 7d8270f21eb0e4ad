from os import PathLike
from typing import Literal, Optional, Tuple, Union

import numpy as np
from numpy.typing import NDArray

_Path = Union[str, bytes, PathLike[str], PathLike[bytes]]
_Method = Literal["ratio", "gentle"]
_Order = Literal["rgb", "bgr"]
_Bytes = NDArray[np.uint8]

VERSION: str
MAX_PIXELS: int
DEFAULT_METHOD: _Method
QUALITY: int

def separate(
    rgb: _Bytes,
    *,
    percentile: float = 0.5,
    threshold: float = 0.3,
    threads: Optional[int] = None,
    method: _Method = ...,
    order: _Order = "rgb",
) -> Tuple[_Bytes, _Bytes, int]: ...
class Separator:
    def __init__(self) -> None: ...
    def separate(
        self,
        rgb: _Bytes,
        *,
        percentile: float = 0.5,
        threshold: float = 0.3,
        threads: Optional[int] = None,
        method: _Method = ...,
        order: _Order = "rgb",
        out: Optional[Tuple[_Bytes, _Bytes]] = None,
    ) -> Tuple[_Bytes, _Bytes, int]: ...
    def release(self) -> None: ...

def read(
    path: _Path, *, max_pixels: int = ..., alpha: bool = False, sixteen: bool = False
) -> Union[_Bytes, NDArray[np.uint16]]: ...
def write(path: _Path, array: _Bytes, *, order: _Order = "rgb", quality: int = ...) -> None: ...
def separate_file(
    path: _Path,
    diffuse: _Path,
    specular: _Path,
    *,
    percentile: float = 0.5,
    threshold: float = 0.3,
    threads: Optional[int] = None,
    method: _Method = ...,
    max_pixels: int = ...,
    quality: int = ...,
    strip: bool = False,
) -> Tuple[int, float]: ...
def output_paths(
    path: _Path, output_dir: Optional[_Path] = None, format: Optional[str] = None
) -> Tuple[str, str]: ...
def check_options(
    *,
    percentile: float = 0.5,
    threshold: float = 0.3,
    threads: Optional[int] = None,
    method: _Method = ...,
    max_pixels: int = ...,
    quality: int = ...,
) -> None: ...
def release_threads() -> bool: ...
