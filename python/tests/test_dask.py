"""Batches on a real distributed cluster: worker processes talking TCP on
127.0.0.1. The outputs equal the batch tool's bytes; a bad file fails alone;
a worker killed in the middle of a batch costs no file and leaves no
partial one."""

import concurrent.futures
import logging
import os
import signal
import time

import numpy as np
import pytest

import highlights
from conftest import file_bytes, noisy, render, run_cli

distributed = pytest.importorskip("distributed")
import highlights.dask  # noqa: E402  (needs distributed)

BATCH_SECONDS = 240  # a bound on every batch, far above what one takes


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(
        n_workers=3,
        threads_per_worker=1,
        processes=True,
        protocol="tcp",
        host="127.0.0.1",
        dashboard_address=None,
        silence_logs=logging.CRITICAL,
    )
    client = distributed.Client(cluster, timeout=60)
    try:
        yield client
    finally:
        client.close()
        cluster.close()


EXTENSIONS = [".bmp", ".png", ".jpg", ".tif", ".webp"]


def _inputs(directory, sizes, count):
    """`count` pictures: the scene at each size, then noisy versions of them
    in every format."""
    os.makedirs(directory)
    scenes = [render(os.path.join(directory, f"scene{w}x{h}.bmp"), w, h) for w, h in sizes]
    paths = list(scenes)
    while len(paths) < count:
        i = len(paths)
        name = f"noisy{i}{EXTENSIONS[i % len(EXTENSIONS)]}"
        paths.append(noisy(scenes[i % len(scenes)], os.path.join(directory, name),
                           noise=2 + i % 5, seed=i))
    return paths


def _separate_bounded(paths, output_dir, client, **options):
    """separate_files, failing the test rather than hanging."""
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        future = pool.submit(highlights.dask.separate_files, paths, output_dir, client, **options)
        return future.result(timeout=BATCH_SECONDS)


def _expect_the_tools_outputs(tmp_path, paths, outcomes, output_dir, **cli_options):
    run_cli(paths, "-o", tmp_path / "cli", *cli_options.get("arguments", []))
    expected = set()
    for path, outcome in zip(paths, outcomes):
        assert outcome.error is None, outcome
        assert outcome.path == path and outcome.seconds > 0
        want = highlights.output_paths(path, tmp_path / "cli")
        got = highlights.output_paths(path, output_dir)
        assert (outcome.diffuse, outcome.specular) == got
        assert file_bytes(got[0]) == file_bytes(want[0]), path
        assert file_bytes(got[1]) == file_bytes(want[1]), path
        expected.update(os.path.basename(p) for p in got)
    return expected


def _all_files(directory):
    return sorted(os.path.relpath(os.path.join(root, name), directory)
                  for root, dirs, files in os.walk(directory) for name in files + dirs)


def test_batch_gives_the_tools_bytes_and_a_bad_file_fails_alone(client, tmp_path):
    paths = _inputs(tmp_path / "in", [(160, 120), (97, 61), (200, 150)], 24)
    bad = tmp_path / "in" / "bad.bmp"
    bad.write_bytes(b"BM" + bytes(30))
    batch = paths[:12] + [str(bad)] + paths[12:]
    outcomes = _separate_bounded(batch, tmp_path / "out", client, threshold=0.25)

    assert [o.path for o in outcomes] == batch
    failed = outcomes.pop(12)
    assert failed.error.startswith("OSError: cannot read") and failed.diffuse is None
    expected = _expect_the_tools_outputs(tmp_path, paths, outcomes, tmp_path / "out",
                                         arguments=["-t", "0.25"])
    assert _all_files(tmp_path / "out") == sorted(expected)  # nothing else, nothing partial


def test_a_killed_worker_costs_no_file(client, tmp_path):
    # Pictures large enough that the batch is still running when the kill comes.
    paths = _inputs(tmp_path / "in", [(1200, 900), (1000, 800)], 24)
    output_dir = tmp_path / "out"
    pids = client.run(os.getpid)
    # What an attempt killed before this batch left: its retry clears it.
    leftover = highlights.dask._staging_dir(str(output_dir), paths[0])
    os.makedirs(leftover)
    with open(os.path.join(leftover, "scene1200x900_diffuse.bmp.0123.tmp"), "wb") as file:
        file.write(b"BM half")

    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        batch = pool.submit(highlights.dask.separate_files, paths, output_dir, client)
        # Once the first outputs appear, kill a worker that has a file in hand.
        deadline = time.monotonic() + BATCH_SECONDS
        victim = None
        while victim is None and time.monotonic() < deadline and not batch.done():
            busy = [w for w, tasks in client.processing().items() if tasks and w in pids]
            if busy and os.path.isdir(output_dir) and any(
                    not name.startswith(".") for name in os.listdir(output_dir)):
                victim = pids[busy[0]]
                os.kill(victim, signal.SIGKILL)
            time.sleep(0.005)
        outcomes = batch.result(timeout=BATCH_SECONDS)

    assert victim is not None, "the batch ended before a worker could be killed"
    with pytest.raises(ProcessLookupError):
        os.kill(victim, 0)
    expected = _expect_the_tools_outputs(tmp_path, paths, outcomes, output_dir)
    assert _all_files(output_dir) == sorted(expected)
    # The cluster is whole again for whatever runs next.
    client.wait_for_workers(3, timeout=60)


def test_progress_and_futures_give_each_file_as_it_finishes(client, tmp_path):
    paths = _inputs(tmp_path / "in", [(64, 48), (50, 40)], 6)
    twice = paths + [paths[0]]  # its outputs would overwrite the first's
    seen = []
    outcomes = _separate_bounded(twice, tmp_path / "out", client,
                                 progress=lambda *report: seen.append(report))
    assert [done for _, done, _ in seen] == list(range(1, len(twice) + 1))
    assert all(total == len(twice) for _, _, total in seen)
    assert sorted(o.path for o, _, _ in seen) == sorted(twice)
    assert sorted(map(repr, (o for o, _, _ in seen))) == sorted(map(repr, outcomes))
    assert outcomes[-1].error.startswith("ValueError: its outputs would overwrite")
    _expect_the_tools_outputs(tmp_path, paths, outcomes[:-1], tmp_path / "out")

    # The futures, in the order given, each giving its file's outcome; the
    # options reach the writer.
    futures = highlights.dask.submit_files(twice, tmp_path / "tiff", client, format="tiff")
    got = [future.result(timeout=BATCH_SECONDS) for future in futures]
    assert [o.path for o in got] == twice
    assert all(o.error is None and o.diffuse.endswith("_diffuse.tif") for o in got[:-1])
    assert got[-1].error == outcomes[-1].error
    for mine, theirs in zip(got[:-1], outcomes[:-1]):
        assert np.array_equal(highlights.read(mine.diffuse), highlights.read(theirs.diffuse))
    with pytest.raises(ValueError, match="format"):
        highlights.dask.submit_files(paths, tmp_path / "x", client, format="gif")
    with pytest.raises(ValueError, match="strip must be True or False"):
        highlights.dask.submit_files(paths, tmp_path / "x", client, strip="yes")
