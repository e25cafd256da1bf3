"""The virtual camera: simulated cameras that tavrin.cameras() finds like real ones.

``plug_scene(seed)`` plugs a camera streaming the synthetic scene (a room at
about 22 degrees C, a person at about 34 walking to and fro, a small object
at 60); ``plug_replay(path)`` one streaming a recording in a loop. Both give
the device id that ``unplug(id)`` takes. A camera streams 259/30 frames/s
until ``set_stream_rate(id, 0)`` makes it stream as fast as frames are taken.
"""

import ctypes
import os
from ctypes import byref, c_int32, c_uint32, c_void_p

from . import _lib
from ._lib import lib, check

__all__ = ["plug_scene", "plug_replay", "unplug", "is_plugged", "reset", "set_stream_rate", "set_stream_frames",
           "set_stream_scene", "render_scene_frame", "Scene"]


class Scene(ctypes.Structure):
    """TavVirtualScene: the synthetic scene's settings."""

    _fields_ = [("seed", c_uint32), ("ffc_interval_ms", c_uint32), ("warm_up", c_int32), ("telemetry", c_int32)]


def plug_scene(seed=1):
    """Plugs in a thermal camera that streams the synthetic scene with ``seed``; gives its id."""
    device = c_int32()
    check(lib.TavVirtual_PlugSceneCamera(int(seed), byref(device)), None, "plugging a scene camera")
    return device.value


def plug_replay(path):
    """Plugs in a thermal camera that streams the recording at ``path`` in a loop; gives its id."""
    device = c_int32()
    path = os.fspath(path)
    check(lib.TavVirtual_PlugReplayCamera(path, byref(device)), None, f"plugging a replay of {path}")
    return device.value


def unplug(device):
    """Unplugs a virtual camera: its stream ends and commands on its handles fail."""
    check(lib.TavVirtual_Unplug(int(device)), None, f"unplugging virtual camera {device}")


def is_plugged(device):
    """True while the virtual camera is plugged in (and not restarting)."""
    return bool(lib.TavVirtual_IsPlugged(int(device)))


def reset():
    """Unplugs every virtual camera and clears every fault; the next one gets id 1 again."""
    lib.TavVirtual_Reset()


def set_stream_rate(device, numerator, denominator=1):
    """The camera's stream rate, numerator/denominator frames/s; numerator 0: as fast as frames are taken."""
    check(lib.TavVirtual_SetStreamRate(int(device), int(numerator), int(denominator)), None, "setting the stream rate")


def set_stream_frames(device, frames, loop=True):
    """Makes the camera stream the given raw frames (each 10240 bytes-like), in order, in a loop or once."""
    frames = [bytes(f) for f in frames]
    if not frames:
        raise ValueError("at least one frame")
    length = len(frames[0])
    if any(len(f) != length for f in frames):
        raise ValueError("every frame has the same length")
    check(lib.TavVirtual_SetStreamFrames(int(device), b"".join(frames), length, len(frames), int(bool(loop))), None,
          "setting the stream's frames")


def set_stream_scene(device, seed=1, ffc_interval_ms=180000, warm_up=False, telemetry=True):
    """Makes the camera stream the synthetic scene with these settings."""
    scene = Scene()
    lib.TavVirtual_DefaultScene(byref(scene), int(seed))
    scene.ffc_interval_ms = int(ffc_interval_ms)
    scene.warm_up = int(bool(warm_up))
    scene.telemetry = int(bool(telemetry))
    check(lib.TavVirtual_SetStreamScene(int(device), byref(scene)), None, "setting the stream's scene")


def render_scene_frame(seed=1, index=0, clock_ms=600000, ffc_interval_ms=180000, warm_up=False, telemetry=True):
    """The synthetic scene's raw frame number ``index`` at camera clock ``clock_ms``, 10240 bytes.

    What a scene camera with these settings streams, without a camera;
    equal arguments give equal frames.
    """
    scene = Scene()
    lib.TavVirtual_DefaultScene(byref(scene), int(seed))
    scene.ffc_interval_ms = int(ffc_interval_ms)
    scene.warm_up = int(bool(warm_up))
    scene.telemetry = int(bool(telemetry))
    out = ctypes.create_string_buffer(_lib.FRAME_BYTES)
    check(lib.TavVirtual_RenderSceneFrame(byref(scene), int(index), int(clock_ms), out, _lib.FRAME_BYTES), None,
          "rendering a scene frame")
    return out.raw


def _open_private_camera():
    """A camera handle for a passive writer, from a virtual camera unplugged again once opened."""
    device = c_int32()
    check(lib.TavVirtual_PlugSceneCamera(0, byref(device)), None, "plugging a camera for the writer")
    try:
        capture_filter = c_void_p()
        check(lib.TavVirtual_GetCaptureFilter(device.value, byref(capture_filter)), None, "its capture filter")
        try:
            handle = c_void_p()
            status = c_int32()
            check(lib.TavLib_GetDeviceByCaptureFilter(capture_filter, byref(handle), byref(status)), None,
                  "opening the writer's camera")
        finally:
            lib.TavVirtual_ReleaseCaptureFilter(capture_filter)
    finally:
        lib.TavVirtual_Unplug(device.value)
    return handle.value
