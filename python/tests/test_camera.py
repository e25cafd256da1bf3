"""Cameras: listing, identity, commands and their errors, pulled streams, unplugging, active recording."""

import time

import pytest

import tavrin

from conftest import scene_frames


def test_cameras_lists_the_virtual_cameras_with_their_identity():
    assert tavrin.cameras() == []
    first, second = tavrin.virtual.plug_scene(1), tavrin.virtual.plug_scene(2)
    cameras = tavrin.cameras()
    try:
        assert len(cameras) == 2
        for camera in cameras:
            assert (camera.vendor_id, camera.product_id, camera.firmware, camera.release) == (0x7A56, 0x2310,
                                                                                             0x0102, 0x0001)
            assert camera.is_real and len(camera.serial) == 8
            assert camera.serial_number == int.from_bytes(camera.serial, "little")
            assert camera.name == "Virtual thermal camera"
        assert cameras[0].serial != cameras[1].serial
        assert cameras[0].path and cameras[0].path != cameras[1].path
    finally:
        for camera in cameras:
            camera.close()
    assert (first, second) == (1, 2)


def test_commands_and_their_errors(scene_camera):
    device, camera = scene_camera
    camera.config = 0x0012
    assert camera.config == 0x0012
    assert camera.active == 0
    camera.set(0x0200, 0x10, [1, 2, 3])
    assert camera.get(0x0200, 0x10, words=3) == [1, 2, 3]
    with pytest.raises(tavrin.Error) as caught:
        camera.get(0x0200, 0x10, words=17)  # more than 32 bytes
    assert caught.value.code == tavrin.INVALID_VALUE and "invalid value" in str(caught.value)
    tavrin.virtual.unplug(device)
    with pytest.raises(tavrin.Error) as caught:
        camera.run(0x0200, 0x20)
    assert caught.value.code in (tavrin.DEVICE_NOT_READY, tavrin.PLATFORM_ERROR)
    assert caught.value.host_error != 0  # the platform's status of the failed request


def test_a_closed_camera_raises_and_never_crashes(scene_camera):
    _, camera = scene_camera
    camera.close()
    camera.close()
    for call in (lambda: camera.config, lambda: camera.vendor_id, lambda: camera.stream().start(),
                 lambda: camera.get(0x0200), lambda: tavrin.Writer("/nonexistent/x.y4m", camera=camera)):
        with pytest.raises(tavrin.Closed):
            call()
    assert "closed" in repr(camera)


def test_stream_pulls_frames_in_order(scene_camera):
    device, camera = scene_camera
    supplied = scene_frames(6, seed=8)
    tavrin.virtual.set_stream_frames(device, supplied, loop=False)
    tavrin.virtual.set_stream_rate(device, 200)
    with camera.stream(queue=16) as s:
        frames = [s.read(timeout=5) for _ in range(6)]
        assert [f.data for f in frames] == supplied
        assert [f.index for f in frames] == list(range(6))
        with pytest.raises(TimeoutError):
            s.read(timeout=0.3)  # the supplied frames were streamed once
        assert s.dropped == 0
    with pytest.raises(tavrin.Closed):
        s.read(timeout=1)


def test_a_slow_consumer_drops_and_counts_and_never_blocks_the_library(scene_camera):
    device, camera = scene_camera
    tavrin.virtual.set_stream_frames(device, scene_frames(4))
    with camera.stream(queue=3) as s:
        time.sleep(0.3)  # the consumer does not read meanwhile
        received = s.received
        assert received > 30  # the library's thread kept delivering
        assert len(s._frames) == 3 and s.dropped == received - 3
        frames = [s.read(timeout=5) for _ in range(10)]
        assert all(f.telemetry.marker == 9 for f in frames)
        assert s.dropped + 10 + len(s._frames) == s.received


def test_unplugging_ends_iteration_with_disconnected(scene_camera):
    device, camera = scene_camera
    tavrin.virtual.set_stream_rate(device, 100)
    taken = 0
    with camera.stream(queue=4) as s:
        with pytest.raises(tavrin.Disconnected) as caught:
            for _ in s:
                taken += 1
                if taken == 5:
                    tavrin.virtual.unplug(device)
        assert caught.value.code in (tavrin.DEVICE_NOT_READY, tavrin.PLATFORM_ERROR)
    assert taken >= 5


def test_record_writes_what_the_camera_streams(scene_camera, tmp_path):
    device, camera = scene_camera
    supplied = scene_frames(12, seed=6)
    # The stream starts before the recorder: frames that come in between
    # reach only the stream. So the camera loops the frames while both start,
    # then plays them once from the beginning, and that last run must be in
    # both.
    tavrin.virtual.set_stream_frames(device, supplied, loop=True)
    tavrin.virtual.set_stream_rate(device, 100)
    path = tmp_path / "active.y4m"
    with camera.stream(queue=256) as s, camera.record(path):
        tavrin.virtual.set_stream_frames(device, supplied, loop=False)
        frames = []
        while True:
            try:
                frames.append(s.read(timeout=1))
            except TimeoutError:
                break
    assert s.dropped == 0
    assert [f.data for f in frames[-12:]] == supplied
    with tavrin.Recording(path) as rec:
        assert [f.data for f in rec][-12:] == supplied
        assert str(rec.frame_rate) == "259/30"
        assert 100 <= rec.duration <= 4000  # at least the 12 frames at 100 frames/s, timed by the host
    with pytest.raises(tavrin.Error) as caught:
        with camera.record(tmp_path / "missing" / "x.y4m"):
            pass
    assert caught.value.code == tavrin.FILE_IO_ERROR
