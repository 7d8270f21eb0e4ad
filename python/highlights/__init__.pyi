import os
from typing import NamedTuple, Optional, Tuple, Union

import numpy as np

PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

def separate(
    rgb: np.ndarray,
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

def read(path: PathLike, max_pixels: int = ...) -> np.ndarray: ...
def write(path: PathLike, array: np.ndarray, order: str = "rgb") -> None: ...

class SeparatedFile(NamedTuple):
    diffuse: str
    specular: str
    clusters: int
    seconds: float

def output_paths(path: PathLike, output_dir: Optional[PathLike] = None) -> Tuple[str, str]: ...
def separate_file(
    path: PathLike,
    output_dir: Optional[PathLike] = None,
    percentile: float = 0.5,
    threshold: float = 0.3,
    threads: Optional[int] = None,
    method: str = ...,
    max_pixels: int = ...,
) -> SeparatedFile: ...
