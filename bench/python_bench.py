#!/usr/bin/python3
"""Benchmarks of the Python package (run by hand, not built by CMake):

    PYTHONPATH=python TAVRIN_LIBRARY=build/release/library/libtavrin.so.1 /usr/bin/python3 bench/python_bench.py

1. frames pulled from a virtual camera streaming as fast as it can
   (stream rate 0, frames supplied to it), through Camera.stream's queue
   into Frames and a numpy array of their counts;
2. Recording random access, rec[i] for random i, on a one-hour recording
   at 25.9 frames/s (93,240 records, about 970 MB, written into a
   temporary directory with numpy; needs about 1 GB of free space there);
3. Frame.temperature(): the library's decode of a new frame plus the array.

Options: --seconds N (stream), --samples N (random access), --keep DIR
(write the one-hour file into DIR and keep it for later runs).
"""

import argparse
import ctypes
import os
import random
import statistics
import sys
import tempfile
import time

import numpy as np

import tavrin
from tavrin import _lib

HEADER_FORMAT = "YUV4MPEG2 {size:<9} F{rate:<11} Ip A0:0 C422 X V{version:08X} D{vendor:04X}{product:04X}\n"
RECORD = np.dtype([("tag", "S6"), ("frame", "u1", 10240), ("offset", "<u8"), ("number", "<u4"),
                   ("datetime", "<u2", 8), ("rest", "u1", 132)])
assert RECORD.itemsize == 10406


def write_hour(path, records=93240, numerator=259, denominator=10):
    """A recording of `records` scene frames at numerator/denominator frames/s, offsets on the rate's schedule."""
    ring = np.frombuffer(b"".join(tavrin.virtual.render_scene_frame(5, i, 600000 + 39 * i) for i in range(16)),
                         dtype=np.uint8).reshape(16, 10240)
    header = HEADER_FORMAT.format(size="W80 H65", rate=f"{numerator}:{denominator}", version=0x00010502,
                                  vendor=0x7A56, product=0x2310)
    chunk = 4096
    block = np.zeros(chunk, dtype=RECORD)
    block["tag"] = b"FRAME\n"
    block["datetime"] = [2024, 5, 3, 17, 12, 0, 0, 0]
    with open(path, "wb") as out:
        out.write(header.encode("ascii"))
        for start in range(0, records, chunk):
            k = np.arange(start, min(start + chunk, records), dtype=np.uint64)
            part = block[:len(k)]
            part["frame"] = ring[k % 16]
            part["offset"] = k * np.uint64(1000 * denominator) // np.uint64(numerator)
            part["number"] = k + 1
            out.write(part.tobytes())


def bench_stream(seconds, slack_note):
    device = tavrin.virtual.plug_scene(1)
    try:
        tavrin.virtual.set_stream_frames(device, [tavrin.virtual.render_scene_frame(1, i) for i in range(16)])
        tavrin.virtual.set_stream_rate(device, 0)
        camera = [c for c in tavrin.cameras()][-1]
        with camera, camera.stream(queue=64) as s:
            s.read(timeout=5)
            taken = 0
            total = 0
            start = time.perf_counter()
            end = start + seconds
            while time.perf_counter() < end:
                for _ in range(1000):
                    total += int(s.read(timeout=5).raw[0, 0])
                taken += 1000
            elapsed = time.perf_counter() - start
            received, dropped = s.received, s.dropped
        print(f"stream ({slack_note}): {taken / elapsed:,.0f} frames/s read "
              f"({received:,} delivered, {dropped:,} dropped by the queue)")
    finally:
        tavrin.virtual.unplug(device)


def bench_random_access(path, samples):
    with tavrin.Recording(path) as rec:
        count = len(rec)
        rng = random.Random(7)
        for _ in range(50):  # warm the page cache and the reader's index a little
            rec[rng.randrange(count)]
        times = []
        for _ in range(samples):
            i = rng.randrange(count)
            t0 = time.perf_counter()
            frame = rec[i]
            times.append(time.perf_counter() - t0)
            assert frame.frame_number == i + 1
        times.sort()
        median = statistics.median(times) * 1e6
        p99 = times[int(len(times) * 0.99)] * 1e6
        print(f"rec[i] random on {count:,} records ({rec.duration / 3.6e6:.2f} h): median {median:.0f} us, "
              f"99th percentile {p99:.0f} us, longest {times[-1] * 1e6:.0f} us")
        t0 = time.perf_counter()
        n = 0
        for _ in rec[1000:21000]:
            n += 1
        print(f"rec[a:b] sequential: {n / (time.perf_counter() - t0):,.0f} frames/s")
        t0 = time.perf_counter()
        for _ in range(samples):
            rec.at(rng.randrange(rec.duration))
        print(f"rec.at(ms) random: mean {(time.perf_counter() - t0) / samples * 1e6:.0f} us")


def bench_temperature(repeats):
    device = tavrin.virtual.plug_scene(2)
    try:
        camera = tavrin.cameras()[-1]
        with camera:
            frames = [tavrin.Frame(tavrin.virtual.render_scene_frame(2, i, 700000 + 39 * i), camera)
                      for i in range(64)]
            for f in frames:
                f.temperature()
            best = []
            for _ in range(5):
                t0 = time.perf_counter()
                for k in range(repeats):
                    frames[k & 63].temperature()
                best.append((time.perf_counter() - t0) / repeats * 1e6)
            print(f"Frame.temperature(): {min(best):.1f} us per frame (best of 5 runs of {repeats:,}; "
                  f"median {statistics.median(best):.1f} us)")
    finally:
        tavrin.virtual.unplug(device)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--samples", type=int, default=2000)
    parser.add_argument("--keep", help="directory for the one-hour recording, kept between runs")
    args = parser.parse_args()
    print(f"library {tavrin.library_path}, Python {sys.version.split()[0]}, numpy {np.__version__}")

    bench_stream(args.seconds, "default timer slack")
    # The virtual camera waits for each frame's due time even at rate 0, and
    # every such wait rounds up by the thread's timer slack (50 us by
    # default); its delivery thread inherits the slack of the thread that
    # starts capture.
    libc = ctypes.CDLL(None)
    libc.prctl(29, 1, 0, 0, 0)  # PR_SET_TIMERSLACK, 1 ns
    bench_stream(args.seconds, "timer slack 1 ns")

    bench_temperature(20000)

    directory = args.keep or tempfile.mkdtemp(prefix="tavrin-bench-")
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "hour.y4m")
    try:
        if not os.path.exists(path) or os.path.getsize(path) < 900_000_000:
            t0 = time.perf_counter()
            write_hour(path)
            print(f"wrote {os.path.getsize(path) / 1e6:,.0f} MB in {time.perf_counter() - t0:.1f} s")
        bench_random_access(path, args.samples)
    finally:
        if not args.keep:
            os.remove(path)
            os.rmdir(directory)


if __name__ == "__main__":
    main()
