from os import PathLike
from typing import Optional, Tuple, Union

import numpy as np

_Path = Union[str, bytes, PathLike[str], PathLike[bytes]]

def separate(
    rgb: np.ndarray,
    *,
    percentile: float = 0.5,
    threshold: float = 0.3,
    threads: Optional[int] = None,
    method: str = ...,
    order: str = "rgb",
) -> Tuple[np.ndarray, np.ndarray, int]: ...
class Separator:
    def __init__(self) -> None: ...
    def separate(
        self,
        rgb: np.ndarray,
        *,
        percentile: float = 0.5,
        threshold: float = 0.3,
        threads: Optional[int] = None,
        method: str = ...,
        order: str = "rgb",
        out: Optional[Tuple[np.ndarray, np.ndarray]] = None,
    ) -> Tuple[np.ndarray, np.ndarray, int]: ...
    def release(self) -> None: ...

MAX_PIXELS: int
DEFAULT_METHOD: str

def read(path: _Path, *, max_pixels: int = ...) -> np.ndarray: ...
def write(path: _Path, array: np.ndarray, *, order: str = "rgb") -> None: ...
def separate_file(
    path: _Path,
    diffuse: _Path,
    specular: _Path,
    *,
    percentile: float = 0.5,
    threshold: float = 0.3,
    threads: Optional[int] = None,
    method: str = ...,
    max_pixels: int = ...,
) -> Tuple[int, float]: ...
def output_paths(path: _Path, output_dir: Optional[_Path] = None) -> Tuple[str, str]: ...
def check_options(
    *,
    percentile: float = 0.5,
    threshold: float = 0.3,
    threads: Optional[int] = None,
    method: str = ...,
    max_pixels: int = ...,
) -> None: ...
