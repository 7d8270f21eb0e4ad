"""Batches of picture files on a Dask cluster.

    >>> from distributed import Client
    >>> import highlights.dask
    >>> client = Client("tcp://scheduler:8786")
    >>> outcomes = highlights.dask.separate_files(paths, "separated", client=client)
    >>> failed = [o for o in outcomes if o.error]

One task per file. Each task writes its two outputs through the project's
writer into a staging directory of its own beside the outputs and then
renames them into place, so that a task that is retried, or whose worker is
killed, never leaves a partial file where the outputs go; a retry of the
same file first clears what a killed attempt left in its staging directory.
"""

import hashlib
import os
import shutil
import time
import uuid
from typing import Any, Dict, Iterable, List, NamedTuple, Optional

import distributed

import highlights

__all__ = ["separate_files", "FileOutcome"]


class FileOutcome(NamedTuple):
    """What became of one file of a batch."""

    path: str  # the input
    diffuse: Optional[str]  # the outputs written, None when the file failed
    specular: Optional[str]
    clusters: Optional[int]
    seconds: Optional[float]  # the task's time on its worker: read, separate, write
    error: Optional[str]  # why the file failed ("OSError: cannot read ..."), None when it did not


def _staging_dir(output_dir: str, path: str) -> str:
    """A hidden directory beside the outputs for one input's partial files."""
    digest = hashlib.sha1(os.fsencode(os.path.abspath(path))).hexdigest()[:16]
    return os.path.join(output_dir, ".highlights-partial-" + digest)


def _separate_one(path: str, output_dir: str, options: Dict[str, Any]) -> FileOutcome:
    """The task: one file separated into `output_dir`; never raises for the file's own faults."""
    start = time.perf_counter()
    try:
        diffuse, specular = highlights.output_paths(path, output_dir)
        staging = _staging_dir(output_dir, path)
        shutil.rmtree(staging, ignore_errors=True)  # what a killed attempt left
        os.makedirs(staging)
        try:
            written = highlights.separate_file(path, staging, **options)
            os.replace(written.diffuse, diffuse)
            os.replace(written.specular, specular)
        finally:
            shutil.rmtree(staging, ignore_errors=True)
    except (OSError, ValueError, MemoryError) as error:
        return FileOutcome(path, None, None, None, None, f"{type(error).__name__}: {error}")
    return FileOutcome(
        path, diffuse, specular, written.clusters, time.perf_counter() - start, None
    )


def _failed(path: str, reason: str) -> FileOutcome:
    return FileOutcome(path, None, None, None, None, reason)


def separate_files(
    paths: Iterable[Any], output_dir: Any, client: Any = None, **options: Any
) -> List[FileOutcome]:
    """Separate picture files on a Dask cluster, one task per file.

    paths: the input files; every worker must see them under these paths
        (a shared file system), and ``output_dir`` too.
    output_dir: where the outputs go, named as by :func:`highlights.output_paths`
        (created if missing).
    client: a ``distributed.Client``; None for the current one
        (``distributed.get_client()``), or, when there is none, a local
        cluster started for this call and closed after it.
    options: ``percentile``, ``threshold``, ``threads`` and ``method`` as for
        :func:`highlights.separate`; ``threads`` is 1 unless given, since the
        workers' own threads already run one file each.

    Returns one :class:`FileOutcome` per path, in the order given. A file
    that fails (unreadable, unwritable outputs, its task lost for good)
    has its ``error`` set and does not stop the others; two inputs that
    would write the same outputs are refused before anything runs, after
    the first. Raises ValueError for a bad option, before any task starts.
    """
    unknown = set(options) - {"percentile", "threshold", "threads", "method"}
    if unknown:
        raise ValueError("unknown options: " + ", ".join(sorted(unknown)))
    options = {"threads": 1, **options}
    highlights._core.check_options(**options)
    output_dir = os.path.abspath(os.fsdecode(output_dir))
    os.makedirs(output_dir, exist_ok=True)
    paths = [os.path.abspath(os.fsdecode(path)) for path in paths]

    owned_client = None
    if client is None:
        try:
            client = distributed.get_client()
        except ValueError:
            owned_client = client = distributed.Client()
    try:
        return _run(client, paths, output_dir, options)
    finally:
        if owned_client is not None:
            owned_client.close()


def _run(
    client: Any, paths: List[str], output_dir: str, options: Dict[str, Any]
) -> List[FileOutcome]:
    outcomes: List[Optional[FileOutcome]] = [None] * len(paths)
    writers: Dict[str, str] = {}  # diffuse output -> the input that writes it
    to_run = []
    for index, path in enumerate(paths):
        diffuse, _ = highlights.output_paths(path, output_dir)
        if diffuse in writers:
            reason = f"ValueError: its outputs would overwrite those of {writers[diffuse]}"
            outcomes[index] = _failed(path, reason)
        else:
            writers[diffuse] = path
            to_run.append((index, path))

    batch = uuid.uuid4().hex
    futures = client.map(
        _separate_one,
        [path for _, path in to_run],
        output_dir=output_dir,
        options=options,
        key=[f"highlights-separate-{batch}-{index}" for index, _ in to_run],
    )
    distributed.wait(futures)
    for (index, path), future in zip(to_run, futures):
        if future.status == "finished":
            outcomes[index] = future.result()
        else:  # the task itself was lost, e.g. every worker it ran on died
            error = future.exception()
            outcomes[index] = _failed(path, f"{type(error).__name__}: {error}")
    return outcomes  # type: ignore[return-value]
