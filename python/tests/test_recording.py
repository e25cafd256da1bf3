"""Recordings: exact random access on the playback handle, seeks by time, the passive writer."""

import ctypes
import random
import threading
import time

import numpy as np
import pytest

import tavrin
from tavrin._lib import lib, FRAME_CALLBACK, END_CALLBACK

from conftest import scene_frames, write_recording


@pytest.fixture(scope="module")
def written():
    """Frames written back to back by the passive writer: many share a millisecond offset."""
    frames = []
    for i, data in enumerate(scene_frames(400, seed=9)):
        frame = bytearray(data)
        frame[0:4] = i.to_bytes(4, "big")  # every record unique, even where the scene repeats
        frames.append(bytes(frame))
    return frames


@pytest.fixture
def passive_file(tmp_path, written):
    path = tmp_path / "passive.y4m"
    with tavrin.Writer(path, rate=(259, 10)) as w:
        for k, data in enumerate(written):
            w.add(data)
            if k % 50 == 49:
                time.sleep(0.002)  # a few distinct offsets among the shared ones
    return path


# Offsets with the shapes that matter: a shared head offset, regular steps,
# a run of equal offsets, a gap, jitter, and a shared last offset.
OFFSETS = [0, 0, 0, 38, 77, 115, 154, 154, 154, 154, 193, 231, 2000, 2038, 2041, 2079, 2120, 2150, 2150]


@pytest.fixture
def crafted_file(tmp_path):
    frames = scene_frames(len(OFFSETS), seed=11)
    hot = bytearray(frames[12])
    for row in range(4):  # a hotter corner than anything else in the recording
        hot[row * 160:row * 160 + 8] = bytes.fromhex("3000") * 4
    frames[12] = bytes(hot)
    return write_recording(tmp_path / "crafted.y4m", frames, OFFSETS), frames


def test_random_records_equal_the_frames_written(passive_file, written):
    with tavrin.Recording(passive_file) as rec:
        assert len(rec) == len(written)
        rng = random.Random(5)
        picks = [rng.randrange(len(written)) for _ in range(150)] + [0, 1, len(written) - 1, 399, 398]
        for i in picks:
            frame = rec[i]
            assert frame.data == written[i], f"record {i}"
            assert (frame.index, frame.frame_number) == (i, i + 1)
        assert rec[-1].data == written[-1] and rec[-len(written)].data == written[0]


def test_slices_and_iteration_give_every_record_in_order(crafted_file, passive_file, written):
    path, frames = crafted_file
    with tavrin.Recording(path) as rec:
        assert [f.data for f in rec] == frames
        assert [f.time_offset for f in rec[2:12]] == OFFSETS[2:12]
        assert [f.data for f in rec[::5]] == frames[::5]
        assert [f.data for f in rec[-3:]] == frames[-3:]
        assert rec[5:5] == []
    with tavrin.Recording(passive_file) as rec:
        assert [f.data for f in rec[120:390]] == written[120:390]
        assert [f.data for f in rec] == written


def library_landing(path, target):
    """Where TavLib_FileReadSeek lands, found with the plain C calls: paused playback, seek, resume, first frame."""
    got = []
    arrived = threading.Event()

    def on_frame(device, frame, length, context):
        if not got:
            got.append((lib.TavLib_GetFileCurrentFrameNumber(device), ctypes.string_at(frame, length)))
            arrived.set()

    frame_callback, end_callback = FRAME_CALLBACK(on_frame), END_CALLBACK(lambda device, context: None)
    handle = ctypes.c_void_p()
    assert lib.TavLib_FileReadSetup(ctypes.byref(handle), str(path), frame_callback, end_callback, None) == 0
    try:
        lib.TavLib_FileReadPause(handle)
        assert lib.TavLib_CaptureStart(handle) == 0
        lib.TavLib_FileReadPause(handle)
        time.sleep(0.05)
        got.clear()
        result = lib.TavLib_FileReadSeek(handle, target)
        if result != 0:
            return result, None, None
        lib.TavLib_FileReadResume(handle)
        assert arrived.wait(5)
        return 0, got[0][0], got[0][1]
    finally:
        lib.TavLib_Release(handle)


@pytest.mark.parametrize("target", [0, 1, 37, 38, 100, 154, 155, 192, 1999, 2000, 2040, 2041, 2149])
def test_at_lands_where_the_library_seek_lands(crafted_file, target):
    path, frames = crafted_file
    result, number, data = library_landing(path, target)
    assert result == 0
    with tavrin.Recording(path) as rec:
        frame = rec.at(target)
        assert (frame.frame_number, frame.data) == (number, data)
        assert frame.time_offset <= target


def test_at_past_the_last_offset_gives_the_last_record(crafted_file):
    path, frames = crafted_file
    assert library_landing(path, 2150)[0] == tavrin.END_OF_FILE  # the library's seek ends the file there
    with tavrin.Recording(path) as rec:
        for target in (2150, 2151, 10**9):
            assert rec.at(target).data == frames[-1]


def test_requests_mixed_with_seeks_stay_exact(crafted_file):
    path, frames = crafted_file
    rng = random.Random(3)
    with tavrin.Recording(path) as rec:
        for _ in range(200):
            if rng.random() < 0.3:
                rec.at(rng.randrange(0, 2200))
            else:
                i = rng.randrange(len(frames))
                assert rec[i].data == frames[i]


def test_recording_properties(crafted_file):
    path, _ = crafted_file
    with tavrin.Recording(path) as rec:
        assert len(rec) == len(OFFSETS)
        assert rec.duration == 2150 and rec.head_offset == 0
        assert str(rec.frame_rate) == "259/10"
        assert (rec.vendor_id, rec.product_id) == (0x7A56, 0x2310)
        assert rec.head_datetime.isoformat() == "2024-05-17T12:30:15.250000"


def test_time_window_then_exact_reads_and_time_based_decoding(crafted_file):
    path, frames = crafted_file
    with tavrin.Recording(path) as rec:
        rec.time_window("linear", 0, rec.duration)
        for i in (3, 0, len(frames) - 1, 7):
            assert rec[i].data == frames[i]
        frame = rec[4]
        own = frame.image(tavrin.GREY8 + tavrin.LINEAR)
        windowed = frame.image(tavrin.GREY8 + tavrin.LINEAR, time_based=True)
        # Each frame's own window reaches the top level; the recording's is
        # stretched by the hotter corner of record 12, which alone reaches it.
        assert own.max() == 255 and windowed.max() < 230
        assert rec[12].image(tavrin.GREY8 + tavrin.LINEAR, time_based=True).max() == 255
        with pytest.raises(ValueError):
            rec.time_window("linear", every=0)
        rec.time_window("histogram", 0, rec.duration, every=3)
        assert rec[len(frames) - 2].data == frames[-2]


@pytest.mark.parametrize("content, code", [
    (b"", tavrin.INVALID_FILE_FORMAT),
    (b"YUV4MPEG2 W80 H65 F259:10\n" + b"\0" * 20000, tavrin.INVALID_FILE_FORMAT),
    (None, tavrin.FILE_IO_ERROR),
])
def test_opening_what_is_not_a_recording_raises(tmp_path, content, code):
    path = tmp_path / "not.y4m"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(tavrin.Error) as caught:
        tavrin.Recording(path)
    assert caught.value.code in (code, tavrin.FILE_IO_ERROR, tavrin.INVALID_FILE_FORMAT)
    if content is None:
        assert caught.value.code == tavrin.FILE_IO_ERROR


def test_a_closed_recording_raises_and_its_frames_do_not_decode(crafted_file):
    path, _ = crafted_file
    rec = tavrin.Recording(path)
    frame = rec[2]
    frame.temperature()
    rec.close()
    rec.close()
    for call in (lambda: rec[0], lambda: rec.at(5), lambda: len(rec), lambda: list(rec), lambda: rec.duration,
                 lambda: rec.time_window(), frame.temperature):
        with pytest.raises(tavrin.Closed):
            call()
    with pytest.raises(IndexError):
        tavrin.Recording(path)[len(OFFSETS)]


def test_writer_skips_frames_without_telemetry_and_refuses_when_closed(tmp_path):
    path = tmp_path / "w.y4m"
    good = scene_frames(3)
    with tavrin.Writer(path, rate=(259, 30)) as w:
        w.add(good[0])
        w.add(tavrin.virtual.render_scene_frame(1, 0, telemetry=False))
        w.add(np.frombuffer(good[1], dtype=np.uint8))
        w.add(tavrin.Frame(good[2]))
    with pytest.raises(tavrin.Closed):
        w.add(good[0])
    with tavrin.Recording(path) as rec:
        assert [f.data for f in rec] == good
        assert str(rec.frame_rate) == "259/30"
    assert tavrin.cameras() == []  # the writer's own camera is not left plugged in
    with pytest.raises(tavrin.Error) as caught:
        tavrin.Writer(path, rate=(-1, 10))
    assert caught.value.code == tavrin.INVALID_VALUE
