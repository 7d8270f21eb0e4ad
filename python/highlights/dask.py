"""Batches of picture files on a Dask cluster.

    >>> from distributed import Client
    >>> import highlights.dask
    >>> client = Client("tcp://scheduler:8786")
    >>> outcomes = highlights.dask.separate_files(paths, "separated", client=client,
    ...                                           progress=lambda o, done, total: print(done, total))
    >>> failed = [o for o in outcomes if o.error]

One task per file. Each task writes its two outputs through the project's
writer into a staging directory of its own beside the outputs and then
renames them into place, so that a task that is retried, or whose worker is
killed, never leaves a partial file where the outputs go; a retry of the
same file first clears what a killed attempt left in its staging directory.
:func:`submit_files` gives the tasks' futures instead, for
``distributed.as_completed`` or a pipeline of one's own.
"""

import hashlib
import os
import shutil
import time
import uuid
from typing import Any, Callable, Dict, Iterable, List, NamedTuple, Optional, Tuple

import distributed

import highlights

__all__ = ["separate_files", "submit_files", "FileOutcome"]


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
        diffuse, specular = highlights.output_paths(path, output_dir, options.get("format"))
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


# The options a batch passes on to highlights.separate_file.
_OPTIONS = {
    "percentile", "threshold", "threads", "method", "max_pixels", "quality", "format", "strip"
}


def _checked(paths: Iterable[Any], output_dir: Any,
             options: Dict[str, Any]) -> Tuple[List[str], str, Dict[str, Any]]:
    """The inputs and the output directory as absolute paths, and the options
    with their defaults; ValueError for a bad option, before anything runs."""
    unknown = set(options) - _OPTIONS
    if unknown:
        raise ValueError("unknown options: " + ", ".join(sorted(unknown)))
    options = {"threads": 1, **options}
    strip = options.get("strip", False)
    if strip is not True and strip is not False:
        raise ValueError(f"strip must be True or False, not {strip!r}")
    highlights._core.check_options(
        **{k: v for k, v in options.items() if k not in ("format", "strip")}
    )
    highlights.output_paths("x", None, options.get("format"))  # a bad format raises here
    output_dir = os.path.abspath(os.fsdecode(output_dir))
    os.makedirs(output_dir, exist_ok=True)
    return [os.path.abspath(os.fsdecode(path)) for path in paths], output_dir, options


def submit_files(
    paths: Iterable[Any], output_dir: Any, client: Any, **options: Any
) -> List["distributed.Future"]:
    """Submit one task per picture file to ``client`` and return their
    futures, in the order of ``paths``, without waiting for any.

    The arguments are those of :func:`separate_files` (``client`` a
    ``distributed.Client``). Each future's result is the file's
    :class:`FileOutcome`, whatever became of the file; a future raises only
    when its task itself was lost for good (every worker it ran on died).
    Pass them to ``distributed.as_completed`` to take the outcomes as they
    come, or to ``client.gather``.
    """
    paths, output_dir, options = _checked(paths, output_dir, options)
    return _submit(client, paths, output_dir, options)


def _submit(client: Any, paths: List[str], output_dir: str,
            options: Dict[str, Any]) -> List["distributed.Future"]:
    futures: List[Any] = [None] * len(paths)
    writers: Dict[str, str] = {}  # diffuse output -> the input that writes it
    to_run = []
    for index, path in enumerate(paths):
        diffuse, _ = highlights.output_paths(path, output_dir, options.get("format"))
        if diffuse in writers:
            reason = f"ValueError: its outputs would overwrite those of {writers[diffuse]}"
            futures[index] = client.submit(_failed, path, reason, pure=False)
        else:
            writers[diffuse] = path
            to_run.append((index, path))

    batch = uuid.uuid4().hex
    started = client.map(
        _separate_one,
        [path for _, path in to_run],
        output_dir=output_dir,
        options=options,
        key=[f"highlights-separate-{batch}-{index}" for index, _ in to_run],
    )
    for (index, _), future in zip(to_run, started):
        futures[index] = future
    return futures


def _outcome(path: str, future: Any) -> FileOutcome:
    if future.status == "finished":
        return future.result()
    # The task itself was lost, e.g. every worker it ran on died.
    error = future.exception()
    return _failed(path, f"{type(error).__name__}: {error}")


def separate_files(
    paths: Iterable[Any],
    output_dir: Any,
    client: Any = None,
    progress: Optional[Callable[[FileOutcome, int, int], Any]] = None,
    **options: Any,
) -> List[FileOutcome]:
    """Separate picture files on a Dask cluster, one task per file.

    paths: the input files; every worker must see them under these paths
        (a shared file system), and ``output_dir`` too.
    output_dir: where the outputs go, named as by :func:`highlights.output_paths`
        (created if missing).
    client: a ``distributed.Client``; None for the current one
        (``distributed.get_client()``), or, when there is none, a cluster on
        this machine started for this call and closed before it returns:
        ``distributed.LocalCluster(threads_per_worker=1,
        dashboard_address=None)``, one worker process of one thread for each
        CPU, no dashboard.
    progress: called as ``progress(outcome, done, total)`` in the caller's
        thread each time a file is finished, in the order they finish
        (``done`` counts them, 1 to ``total``); what it returns is ignored,
        what it raises stops the wait and is raised (the tasks go on).
    options: ``percentile``, ``threshold``, ``threads``, ``method``,
        ``max_pixels``, ``quality``, ``format`` and ``strip`` as for
        :func:`highlights.separate_file`; ``threads`` is 1 unless given,
        since the workers' own threads already run one file each.

    Returns one :class:`FileOutcome` per path, in the order given. A file
    that fails (unreadable, unwritable outputs, its task lost for good)
    has its ``error`` set and does not stop the others; two inputs that
    would write the same outputs are refused before anything runs, after
    the first. Raises ValueError for a bad option, before any task starts.
    :func:`submit_files` gives the futures instead of waiting.
    """
    paths, output_dir, options = _checked(paths, output_dir, options)
    owned_cluster = owned_client = None
    if client is None:
        try:
            client = distributed.get_client()
        except ValueError:
            owned_cluster = distributed.LocalCluster(threads_per_worker=1, dashboard_address=None)
            owned_client = client = distributed.Client(owned_cluster)
    try:
        futures = _submit(client, paths, output_dir, options)
        where = {future.key: path for future, path in zip(futures, paths)}
        done = 0
        for future in distributed.as_completed(futures):
            done += 1
            if progress is not None:
                progress(_outcome(where[future.key], future), done, len(futures))
        return [_outcome(path, future) for path, future in zip(paths, futures)]
    finally:
        if owned_client is not None:
            owned_client.close()
            owned_cluster.close()
