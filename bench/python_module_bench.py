#!/usr/bin/python3
"""Benchmark of the Python module on the 4000x3000 fruit scene (12 Mpixels).

    bench/python_module_bench.py BUILD_DIR

Prints the best time of highlights.separate and of a reused Separator
beside the C++ library's own best figures for the same calls
(library_bench), and the overhead of the Python call over them; then two
Python threads separating at once against one thread doing the same work
alone (with two free cores the two take about the time of one). Best times,
since the machine's load only ever adds. Figures depend on the machine;
nothing here passes or fails.

A one-shot call spends much of its time having the system map fresh
working memory (about 17 bytes a pixel); how much depends on what the
process's allocator kept from earlier calls, so the one-shot figures of the
two processes differ for reasons outside the call. A reused Separator
writing into the same arrays does the same work in both languages: the
binding's own cost is the difference there.
"""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
sys.path.insert(0, os.path.join(BUILD, "python"))

import numpy as np  # noqa: E402

import highlights  # noqa: E402

WIDTH, HEIGHT = 4000, 3000
REPEATS = 9


def scene():
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "fruit.bmp")
        subprocess.run([os.path.join(BUILD, "tools", "render_fruit"), "--size",
                        f"{WIDTH}x{HEIGHT}", path], check=True)
        return highlights.read(path)


def best_seconds(call, repeats=REPEATS):
    call()  # warm up
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def cpp_figures():
    """The library's own times, in seconds, by benchmark name."""
    output = subprocess.run(
        [os.path.join(BUILD, "bench", "library_bench"), "--benchmark_format=json",
         f"--benchmark_repetitions={REPEATS}", "--benchmark_min_time=0.05"],
        check=True, capture_output=True, text=True).stdout
    figures = {}
    for run in json.loads(output)["benchmarks"]:
        if run.get("run_type") == "iteration":
            name = run["run_name"].split("/")[0]
            seconds = run["real_time"] / 1e3  # reported in ms
            figures[name] = min(figures.get(name, seconds), seconds)
    return figures


def two_threads(rgb, per_thread=4):
    """Seconds for one thread doing 2 x per_thread separations, and for two threads doing
    per_thread each at once; each separation on one thread of its own, so that only the
    released GIL lets the two overlap."""
    def work(count):
        separator = highlights.Separator()
        for _ in range(count):
            separator.separate(rgb, threads=1)

    start = time.perf_counter()
    work(2 * per_thread)
    alone = time.perf_counter() - start
    threads = [threading.Thread(target=work, args=(per_thread,)) for _ in range(2)]
    start = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return alone, time.perf_counter() - start


def main():
    rgb = scene()
    separator = highlights.Separator()
    out = (np.empty_like(rgb), np.empty(rgb.shape[:2], np.uint8))
    python = {
        "BM_SeparateIntoNewImages": best_seconds(lambda: highlights.separate(rgb)),
        "BM_SeparatorReusedIntoCallerBuffers": best_seconds(
            lambda: separator.separate(rgb, out=out)),
    }
    cpp = cpp_figures()
    print(f"{WIDTH}x{HEIGHT}, best of {REPEATS}:")
    labels = {
        "BM_SeparateIntoNewImages": "highlights.separate        vs C++ Separate into new images",
        "BM_SeparatorReusedIntoCallerBuffers": "Separator.separate(out=)   vs C++ Separator, same buffers",
    }
    for name, label in labels.items():
        print(f"  {label}: {python[name] * 1e3:7.1f} ms vs {cpp[name] * 1e3:7.1f} ms,"
              f" overhead {100 * (python[name] / cpp[name] - 1):+.1f} %")
    print(f"  C++ Separate into the caller's buffers: {cpp['BM_SeparateIntoCallerBuffers'] * 1e3:.1f} ms")
    alone, together = two_threads(rgb)
    print(f"  8 one-thread separations: one Python thread {alone:.2f} s,"
          f" two Python threads 4 each {together:.2f} s"
          f" (ratio {together / alone:.2f}; 0.5 is perfect overlap)")


if __name__ == "__main__":
    main()
