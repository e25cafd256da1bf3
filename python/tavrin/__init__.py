"""tavrin: the tavrin thermal camera from Python, over the libtavrin shared library.

A guide
-------

Cameras (a virtual one stands in when none is plugged in)::

    import tavrin
    tavrin.virtual.plug_scene(seed=1)          # optional: a simulated camera
    cams = tavrin.cameras()                    # every camera, opened
    with cams[0] as camera:
        with camera.stream() as s:             # frames pulled from a bounded queue
            for frame, _ in zip(s, range(10)):
                print(frame.temperature().max())   # degrees C, float32 60 x 80

A Frame holds one raw frame (80 x 64 big-endian words): ``frame.raw`` (the
60 x 80 counts), ``frame.telemetry`` (the clock, the FFC state and the
sensor and housing temperatures), ``frame.temperature(unit="C")``,
``frame.image(type)`` (display pixels, RGB order) and ``frame.decode(type)``
(the library's own layout). Decode settings go in as keyword arguments:
``range=(lo, hi)``, ``noise_filter``, ``circumference``, ``subtract``.

Recordings::

    with tavrin.Recording("walk.y4m") as rec:
        print(len(rec), rec.duration, rec.frame_rate, rec.head_datetime)
        middle = rec[len(rec) // 2]            # exactly that record, synchronously
        first_second = rec[0:26]               # a list of Frames
        frame = rec.at(1500)                   # the last record at or before 1.5 s
        for frame in rec: ...

    with tavrin.Writer("out.y4m", rate=(259, 10)) as w:   # passive: add frames yourself
        w.add(frame)
    with camera.stream() as s, camera.record("live.y4m"):  # active: what the camera streams
        ...

Errors: a failing library call raises ``tavrin.Error`` with ``.code`` (the
library's result code), ``.message``, ``.host_error``, ``.firmware_error``
and ``.sensor_error``; ``tavrin.Disconnected`` when a camera goes away
during a stream, ``tavrin.Closed`` for a closed camera, stream or recording.

The library is found next to the installed package, else at
``$TAVRIN_LIBRARY``, else by the system's loader (see ``tavrin.library_path``).
"""

from . import _lib
from ._lib import Error, Disconnected, Closed, library_path, error_message
from ._lib import (OK, INTERNAL_ERROR, NO_MEMORY, DEVICE_NOT_FOUND, DEVICE_NOT_READY, DEVICE_UNSUPPORTED,
                   NOT_ENOUGH_SIZE, NOT_YET, FIRMWARE_ERROR, SENSOR_ERROR, PLATFORM_ERROR, NULL_POINTER,
                   INVALID_VALUE, INVALID_STATE, FILE_IO_ERROR, INVALID_FILE_FORMAT, END_OF_FILE)
from .frame import (Frame, Telemetry, RAW, IMAGE, GREY8, BGR24_IRON, BGRA32_IRON, BGR24_RAINBOW, BGRA32_RAINBOW,
                    RGB565_GREY, RGB565_IRON, RGB565_RAINBOW, MANUAL, NONLINEAR, LINEAR)
from .camera import cameras, Camera, Stream, ActiveRecording
from .recording import Recording, Writer
from . import virtual

FRAME_BYTES = _lib.FRAME_BYTES


def library_version():
    """The library's version as a (major, minor, patch) tuple, e.g. (1, 5, 2)."""
    value = _lib.lib.TavLib_GetLibVersion()
    return (value >> 16) & 0xFFFF, (value >> 8) & 0xFF, value & 0xFF


__all__ = ["cameras", "Camera", "Stream", "ActiveRecording", "Frame", "Telemetry", "Recording", "Writer",
           "virtual", "Error", "Disconnected", "Closed", "library_path", "library_version", "error_message",
           "FRAME_BYTES", "RAW", "IMAGE", "GREY8", "BGR24_IRON", "BGRA32_IRON", "BGR24_RAINBOW", "BGRA32_RAINBOW",
           "RGB565_GREY", "RGB565_IRON", "RGB565_RAINBOW", "MANUAL", "NONLINEAR", "LINEAR"]
