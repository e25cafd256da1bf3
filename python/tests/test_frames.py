"""Frames: raw words, telemetry, and the library's decoder behind temperature() and image()."""

import ctypes

import numpy as np
import pytest

import tavrin
from tavrin._lib import lib

from conftest import scene_frames


def direct_decode(camera, data, decode_type, size):
    """TavLib_Decode through ctypes with nothing of the package in between."""
    out = ctypes.create_string_buffer(size)
    lib.TavLib_FinishDecode(camera._handle)
    assert lib.TavLib_Decode(camera._handle, data, out, size, 0, decode_type) == 0
    return out.raw


def test_streamed_frames_decode_as_the_library_does(scene_camera):
    device, camera = scene_camera
    with camera.stream(queue=4) as s:
        frames = [s.read(timeout=5) for _ in range(5)]
    for frame in frames:
        image = np.frombuffer(direct_decode(camera, frame.data, 1, 9600), dtype="<u2").reshape(60, 80)
        np.testing.assert_array_equal(frame.decode(tavrin.IMAGE), image)
        celsius = frame.temperature()
        assert celsius.dtype == np.float32 and celsius.shape == (60, 80)
        np.testing.assert_allclose(celsius, image / 100.0 - 273.15, atol=1e-3)
        # The scene: a room near 22 degrees C and a 60 degree object.
        assert 15 < np.median(celsius) < 30 and 55 < celsius.max() < 65


@pytest.mark.parametrize("unit, convert", [
    ("C", lambda k: k - 273.15),
    ("K", lambda k: k),
    ("F", lambda k: k * 1.8 - 459.67),
])
def test_temperature_units(scene_camera, unit, convert):
    _, camera = scene_camera
    frame = tavrin.Frame(scene_frames(1)[0], camera)
    kelvin = frame.decode(tavrin.IMAGE) / 100.0
    np.testing.assert_allclose(frame.temperature(unit=unit), convert(kelvin), atol=2e-3)


def test_raw_and_telemetry_read_the_words_of_the_frame():
    data = tavrin.virtual.render_scene_frame(seed=4, index=7, clock_ms=654321)
    frame = tavrin.Frame(data)
    words = np.frombuffer(data, dtype=">u2")
    np.testing.assert_array_equal(frame.raw, words[:4800].reshape(60, 80))
    t = frame.telemetry
    assert (t.marker, t.clock_ms, t.ffc_state) == (9, 654321, 3)
    assert t.sensor == words[4800 + 24] and t.housing == words[4800 + 26]
    assert t.sensor_at_ffc == words[4800 + 29] and t.housing_at_ffc == words[4800 + 32]
    assert t.ffc_clock_ms == words[4800 + 30] | (int(words[4800 + 31]) << 16)
    assert 270 < t.sensor / 100 < 320 and t.ffc_clock_ms <= t.clock_ms


@pytest.mark.parametrize("decode_type, shape, dtype", [
    (tavrin.GREY8 + tavrin.LINEAR, (60, 80), np.uint8),
    (tavrin.BGR24_IRON + tavrin.LINEAR, (60, 80, 3), np.uint8),
    (tavrin.BGRA32_RAINBOW + tavrin.NONLINEAR, (60, 80, 4), np.uint8),
    (tavrin.RGB565_IRON + tavrin.LINEAR, (60, 80), np.uint16),
])
def test_image_shapes_and_rgb_order(scene_camera, decode_type, shape, dtype):
    _, camera = scene_camera
    frame = tavrin.Frame(scene_frames(1)[0], camera)
    size = int(np.prod(shape)) * np.dtype(dtype).itemsize
    library = np.frombuffer(direct_decode(camera, frame.data, decode_type, size), dtype=dtype).reshape(shape)
    np.testing.assert_array_equal(frame.image(decode_type, rgb=False), library)
    rgb = frame.image(decode_type)
    assert rgb.shape == shape and rgb.dtype == dtype
    if len(shape) == 3:
        np.testing.assert_array_equal(rgb[:, :, 0], library[:, :, 2])  # red first
        np.testing.assert_array_equal(rgb[:, :, 2], library[:, :, 0])
        if shape[2] == 4:
            assert (rgb[:, :, 3] == 255).all()


def test_settings_apply_to_one_call_and_are_put_back(scene_camera):
    _, camera = scene_camera
    frame = tavrin.Frame(scene_frames(1)[0], camera)
    h = camera._handle
    before = frame.image(tavrin.GREY8 + tavrin.MANUAL)
    narrow = frame.image(tavrin.GREY8 + tavrin.MANUAL, range=(20.0, 24.0))
    assert not np.array_equal(before, narrow)
    # 20 to 24 degrees C: everything hotter is at the top level, the hot object included.
    celsius = frame.temperature()
    assert narrow[celsius > 24.5].min() >= 254 and (narrow[celsius > 24.5] == narrow.max()).all()
    assert before[celsius > 24.5].min() < narrow.max()
    lo, hi = ctypes.c_int(), ctypes.c_int()
    lib.TavLib_GetDecodeRange(h, ctypes.byref(lo), ctypes.byref(hi))
    assert (lo.value, hi.value) == (28914, 32114)  # the handle's defaults again
    np.testing.assert_array_equal(frame.image(tavrin.GREY8 + tavrin.MANUAL), before)

    filtered, unfiltered = frame.temperature(), frame.temperature(noise_filter=False)
    assert not np.array_equal(filtered, unfiltered)
    assert lib.TavLib_GetNoiseFilter(h) == 1
    np.testing.assert_array_equal(frame.temperature(), filtered)

    reference = frame.temperature()
    difference = frame.temperature(subtract=reference)
    np.testing.assert_allclose(difference, 0.0, atol=0.02)
    assert lib.TavLib_GetSubtractionTemp(h) == 0


@pytest.mark.parametrize("frame_kind, call, code", [
    ("no telemetry", lambda f: f.temperature(), tavrin.INVALID_STATE),
    ("before the first FFC", lambda f: f.temperature(), tavrin.INVALID_STATE),
    ("scene", lambda f: f.image(tavrin.GREY8 + tavrin.MANUAL, range=(30, 20)), tavrin.INVALID_VALUE),
    ("scene", lambda f: f.decode(19), tavrin.INVALID_VALUE),
])
def test_decode_errors_raise_with_the_library_code(scene_camera, frame_kind, call, code):
    _, camera = scene_camera
    data = {
        "no telemetry": tavrin.virtual.render_scene_frame(1, 0, telemetry=False),
        "before the first FFC": tavrin.virtual.render_scene_frame(1, 0, clock_ms=100, warm_up=True),
        "scene": scene_frames(1)[0],
    }[frame_kind]
    with pytest.raises(tavrin.Error) as caught:
        call(tavrin.Frame(data, camera))
    assert caught.value.code == code
    assert caught.value.message == tavrin.error_message(code)


def test_a_frame_without_a_source_or_of_the_wrong_size():
    with pytest.raises(ValueError):
        tavrin.Frame(b"\0" * 100)
    with pytest.raises(ValueError, match="no camera or recording"):
        tavrin.Frame(scene_frames(1)[0]).temperature()
