"""Fixtures of the Python package's tests: virtual cameras, crafted frames and recordings."""

import os
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import tavrin  # noqa: E402
from tavrin import _lib  # noqa: E402

RECORD = np.dtype([("tag", "S6"), ("frame", "u1", 10240), ("offset", "<u8"), ("number", "<u4"),
                   ("datetime", "<u2", 8), ("rest", "u1", 132)])


@pytest.fixture(autouse=True)
def no_virtual_camera_left():
    """Every test starts and ends without virtual cameras (they are process-wide)."""
    tavrin.virtual.reset()
    yield
    tavrin.virtual.reset()


def scene_frames(count, seed=3, clock=600000, step=39):
    """`count` distinct synthetic frames, clock `step` ms apart."""
    return [tavrin.virtual.render_scene_frame(seed, i, clock + step * i) for i in range(count)]


def write_recording(path, frames, offsets, numbers=None, rate=(259, 10)):
    """A recording with exactly these frames, time offsets and frame numbers (default 1, 2, ...)."""
    header = "YUV4MPEG2 {:<9} F{:<11} Ip A0:0 C422 X V{:08X} D{:04X}{:04X}\n".format(
        "W80 H65", f"{rate[0]}:{rate[1]}", 0x00010502, 0x7A56, 0x2310)
    records = np.zeros(len(frames), dtype=RECORD)
    records["tag"] = b"FRAME\n"
    records["frame"] = np.frombuffer(b"".join(frames), dtype=np.uint8).reshape(len(frames), 10240)
    records["offset"] = offsets
    records["number"] = numbers if numbers is not None else np.arange(1, len(frames) + 1)
    records["datetime"] = [2024, 5, 3, 17, 12, 30, 15, 250]
    with open(path, "wb") as out:
        out.write(header.encode("ascii"))
        out.write(records.tobytes())
    return path


@pytest.fixture
def scene_camera():
    """A plugged scene camera (seed 1) streaming supplied scene frames as fast as they are taken, opened."""
    device = tavrin.virtual.plug_scene(1)
    tavrin.virtual.set_stream_rate(device, 0)
    camera = tavrin.cameras()[-1]
    yield device, camera
    camera.close()
