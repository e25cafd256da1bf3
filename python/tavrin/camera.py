"""Cameras: finding them, commands, live frames pulled from a bounded queue, active recording."""

import collections
import ctypes
import os
import threading
import time
from ctypes import byref, c_int32, c_uint16, c_void_p, POINTER

from . import _lib
from ._lib import lib, check, Closeable, Closed, Disconnected, Error
from .frame import Frame

__all__ = ["cameras", "Camera", "Stream", "ActiveRecording"]

# How long read() waits for a frame before it asks the camera whether it is still there.
_LIVENESS_SLICE = 0.25
# How long read() yields, polling the queue, before it sleeps on a condition.
_SPIN_SECONDS = 0.0005


def cameras():
    """Opens every camera plugged in now (virtual ones included) and gives a list of Camera.

    An empty list when there is none. Close the cameras you do not use (or
    let them be collected): each holds the camera's platform objects.
    """
    array = POINTER(c_void_p)()
    count = c_int32(0)
    status = c_int32(0)
    result = lib.TavLib_GetDevices(byref(array), byref(count), byref(status))
    handles = [array[i] for i in range(count.value)] if array else []
    if array:
        lib.TavLib_ReleaseArray(ctypes.cast(array, c_void_p))
    if result not in (_lib.OK, _lib.DEVICE_NOT_FOUND) and not handles:
        error = Error(result, None, "listing cameras")
        error.host_error = status.value
        raise error
    return [Camera(h) for h in handles if h]


class Camera(Closeable):
    """An opened camera (a context manager: leaving it closes the handle).

    Identity: ``name`` and ``path`` (the device path by which the library
    knows the camera; it stays the same across a restart), ``vendor_id``,
    ``product_id``, ``release``, ``firmware``, ``serial`` (8 bytes) and
    ``serial_number`` (their little-endian value), ``is_real``.

    Commands: ``get``/``set``/``run`` and the ``config`` and ``active``
    properties raise tavrin.Error on failure. Frames: ``stream()``; a
    recording of what streams: ``record(path)``.
    """

    def __init__(self, handle):
        self._handle = handle
        self._decode_lock = threading.Lock()
        self._capture_lock = threading.Lock()
        self._callback = _lib.FRAME_CALLBACK(self._on_frame)  # kept alive as long as the handle
        self._set_up = False
        self._streaming = 0
        self._stream = None

    # -- handle --------------------------------------------------------------------------------

    def _live(self):
        if self._handle is None:
            raise Closed("the camera")
        return self._handle

    def _decode_handle(self):
        return self, self._live()

    def close(self):
        """Stops capture and releases the handle; later calls raise tavrin.Closed."""
        handle, self._handle = self._handle, None
        if handle is not None:
            lib.TavLib_Release(handle)  # stops capture first: no callback runs after this

    def __repr__(self):
        if self._handle is None:
            return "<tavrin.Camera closed>"
        kind = "camera" if self.is_real else "playback"
        return (f"<tavrin.Camera {kind} {self.name!r} {self.vendor_id:04X}:{self.product_id:04X} "
                f"serial {self.serial.hex()} firmware 0x{self.firmware:04X}>")

    # -- identity ------------------------------------------------------------------------------

    @property
    def name(self):
        """The camera's name as the platform lists it ("" for a recording)."""
        return lib.TavLib_GetFriendlyName(self._live()).decode("utf-8", "replace")

    @property
    def path(self):
        """The camera's device path ("" for a recording)."""
        return lib.TavLib_GetDevicePath(self._live()).decode("utf-8", "replace")

    @property
    def vendor_id(self):
        """The USB vendor identifier."""
        return lib.TavLib_GetVendorID(self._live())

    @property
    def product_id(self):
        """The USB product identifier."""
        return lib.TavLib_GetProductID(self._live())

    @property
    def release(self):
        """The hardware release number."""
        return lib.TavLib_GetReleaseNumber(self._live())

    @property
    def firmware(self):
        """The firmware version (e.g. 0x0102)."""
        return lib.TavLib_GetFirmwareVersion(self._live())

    @property
    def serial(self):
        """The 8 serial-number bytes as the camera gives them."""
        out = (ctypes.c_uint8 * 8)()
        lib.TavLib_GetSerialNumber(self._live(), out)
        return bytes(out)

    @property
    def serial_number(self):
        """The serial number as a number (its bytes read little-endian)."""
        return lib.TavLib_GetSerialNumberAsUINT64(self._live())

    @property
    def is_real(self):
        """True while the handle holds a camera's control interface."""
        return bool(lib.TavLib_IsRealDevice(self._live()))

    @property
    def frame_rate(self):
        """(numerator, denominator) recorded by the capture set-up, (0, 0) before it."""
        h = self._live()
        return lib.TavLib_GetFrameRateNumerator(h), lib.TavLib_GetFrameRateDenominator(h)

    # -- commands ------------------------------------------------------------------------------

    def get(self, module, command=0, words=1):
        """Reads the answer of a camera command (module | command) as a list of ``words`` 16-bit words."""
        h = self._live()
        data = (c_uint16 * max(int(words), 1))()
        check(lib.TavLib_CommandGet(h, int(module), int(command), data, int(words)), h,
              f"command get 0x{(int(module) | int(command)) & 0xFFFF:04X}")
        return list(data)[:int(words)]

    def set(self, module, command=0, values=()):
        """Sends a camera command (module | command) with a sequence of 16-bit words (at most 16)."""
        h = self._live()
        values = [int(v) & 0xFFFF for v in values]
        data = (c_uint16 * max(len(values), 1))(*values)
        check(lib.TavLib_CommandSet(h, int(module), int(command), data, len(values)), h,
              f"command set 0x{(int(module) | int(command)) & 0xFFFF:04X}")

    def run(self, module, command=0):
        """Starts a camera action (module | command) that takes no data."""
        h = self._live()
        check(lib.TavLib_CommandRun(h, int(module), int(command)), h,
              f"command run 0x{(int(module) | int(command)) & 0xFFFF:04X}")

    @property
    def config(self):
        """The camera's 16-bit configuration word (writing bit 15 restarts the camera)."""
        h = self._live()
        value = c_uint16()
        check(lib.TavLib_GetConfig(h, byref(value)), h, "reading the configuration word")
        return value.value

    @config.setter
    def config(self, value):
        h = self._live()
        check(lib.TavLib_SetConfig(h, int(value)), h, "writing the configuration word")

    @property
    def active(self):
        """The camera's stream-active flag (0 to 255; non-zero while it streams)."""
        h = self._live()
        value = c_int32()
        check(lib.TavLib_GetActive(h, byref(value)), h, "reading the stream-active flag")
        return value.value

    # -- capture -------------------------------------------------------------------------------

    def _on_frame(self, device, frame, length, context, _string_at=ctypes.string_at, _yield=time.sleep):
        # On the library's delivery thread: copy and hand over, nothing more.
        stream = self._stream
        if stream is not None:
            if stream._push(_string_at(frame, length)):
                # A camera that streams as fast as it can calls back at once
                # again: without a yield once the queue fills, this thread
                # would keep the interpreter lock and starve the reader.
                _yield(0)

    def _setup(self, rate_mode):
        if not self._set_up:
            h = self._live()
            check(lib.TavLib_CaptureSetup(h, int(rate_mode), self._callback, None), h, "setting up capture")
            self._set_up = True

    def _start(self, rate_mode):
        with self._capture_lock:
            self._setup(rate_mode)
            if self._streaming == 0:
                h = self._live()
                check(lib.TavLib_CaptureStart(h), h, "starting capture")
            self._streaming += 1

    def _stop(self):
        with self._capture_lock:
            self._streaming -= 1
            if self._streaming == 0 and self._handle is not None:
                check(lib.TavLib_CaptureStop(self._handle), self._handle, "stopping capture")

    def stream(self, rate_mode=0, queue=8):
        """Live frames, pulled: ``with camera.stream() as s: for frame in s: ...``.

        The library's callback copies each frame into a queue of ``queue``
        frames; when the consumer falls behind, the oldest frame is dropped
        and counted in ``s.dropped``, so the library's thread never waits.
        ``rate_mode`` 1 records 25.9 frames/s, anything else 259/30 (it is
        only recorded, for recordings' headers; the camera's first set-up
        fixes it). One stream at a time per camera.
        """
        return Stream(self, rate_mode, queue)

    def record(self, path, rate_mode=0):
        """An active recording of every frame capture delivers: ``with camera.record(path) as r: ...``.

        Inside a running stream the stream's frames are recorded (before it
        sees them); outside one, capture runs for the recording's duration.
        """
        return ActiveRecording(self, path, rate_mode)

    def _still_there(self):
        h = self._live()
        value = c_int32()
        result = lib.TavLib_GetActive(h, byref(value))
        if result != _lib.OK:
            raise Disconnected(result, h, "the camera has gone (unplugged or restarted)")


class Stream:
    """Live frames from a camera, pulled from a bounded queue (see Camera.stream).

    ``read(timeout)`` gives the next Frame; iterating gives frames until the
    stream is closed. A camera that goes away ends both with
    tavrin.Disconnected. ``dropped`` counts the frames the queue let go,
    ``received`` every frame the library delivered.
    """

    def __init__(self, camera, rate_mode=0, queue=8):
        if int(queue) < 1:
            raise ValueError("the queue holds at least one frame")
        self._camera = camera
        self._rate_mode = rate_mode
        # A full queue lets its oldest frame go as the new one comes in; the
        # appends and pops of a deque are atomic, so the library's thread
        # takes no lock unless the consumer waits.
        self._frames = collections.deque(maxlen=int(queue))
        self._cond = threading.Condition(threading.Lock())
        self._waiting = False
        self._open = False
        self.received = 0
        self._taken = 0

    @property
    def dropped(self):
        """Frames the library delivered that the queue let go before they were read."""
        return self.received - self._taken - len(self._frames)

    def _push(self, data):
        # True when the queue is half full: time for the reader to run.
        frames = self._frames
        frames.append(data)
        self.received += 1
        if self._waiting:
            with self._cond:
                self._cond.notify()
        return 2 * len(frames) >= frames.maxlen

    def start(self):
        """Starts capture (what entering the ``with`` block does)."""
        camera = self._camera
        if camera._stream is not None and camera._stream is not self:
            raise Error(_lib.INVALID_STATE, None, "the camera already has a stream")
        camera._stream = self
        self._open = True
        try:
            camera._start(self._rate_mode)
        except BaseException:
            self._open = False
            camera._stream = None
            raise
        return self

    def close(self):
        """Stops capture; frames still queued can no longer be read."""
        if not self._open:
            return
        self._open = False
        camera = self._camera
        try:
            camera._stop()
        finally:
            camera._stream = None
            with self._cond:
                self._cond.notify_all()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()
        return False

    def read(self, timeout=None):
        """The next frame (a Frame); waits up to ``timeout`` seconds (None: for ever).

        Raises TimeoutError when none came in time, tavrin.Disconnected when
        the camera has gone, tavrin.Closed when the stream is closed.
        """
        if not self._open:
            raise Closed("the stream")
        try:
            data = self._frames.popleft()
        except IndexError:
            data = self._wait(timeout)
        index = self._taken
        self._taken = index + 1
        return Frame._wrap(data, self._camera, index)

    def _wait(self, timeout):
        frames = self._frames
        # A frame due within a fraction of a millisecond is waited for by
        # yielding: cheaper than a wake-up through the condition, which costs
        # both threads a hand-over of the interpreter lock per frame.
        spin_until = time.perf_counter() + min(_SPIN_SECONDS, timeout if timeout is not None else _SPIN_SECONDS)
        while self._open:
            try:
                return frames.popleft()
            except IndexError:
                if time.perf_counter() > spin_until:
                    break
                time.sleep(0)
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._cond:
            while True:
                self._waiting = True
                try:
                    if frames:
                        return frames.popleft()
                    if not self._open:
                        raise Closed("the stream")
                    left = _LIVENESS_SLICE if deadline is None else min(_LIVENESS_SLICE, deadline - time.monotonic())
                    if left <= 0:
                        raise TimeoutError("no frame within the timeout")
                    got = self._cond.wait(left)
                finally:
                    self._waiting = False
                if not got and not frames and self._open:
                    self._cond.release()
                    try:
                        self._camera._still_there()
                    finally:
                        self._cond.acquire()

    def __iter__(self):
        return self

    def __next__(self):
        if not self._open:
            raise StopIteration
        try:
            return self.read()
        except Closed:
            raise StopIteration from None


class ActiveRecording:
    """A recording of every frame that capture delivers (see Camera.record)."""

    def __init__(self, camera, path, rate_mode=0):
        self._camera = camera
        self.path = os.fspath(path)
        self._rate_mode = rate_mode
        self._open = False

    def __enter__(self):
        camera = self._camera
        h = camera._live()
        with camera._capture_lock:
            camera._setup(self._rate_mode)
        check(lib.TavLib_FileWriteSetup(h, self.path), h, f"creating {self.path}")
        try:
            check(lib.TavLib_FileWriteStart(h), h, "starting the recording")
            camera._start(self._rate_mode)
        except BaseException:
            lib.TavLib_FileWriteStop(h)
            raise
        self._open = True
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        """Ends the recording and closes its file."""
        if not self._open:
            return
        self._open = False
        camera = self._camera
        try:
            camera._stop()
        finally:
            h = camera._live()
            check(lib.TavLib_FileWriteStop(h), h, f"closing {self.path}")
