"""Frames: one raw camera frame with numpy views and decoding."""

import ctypes
from typing import NamedTuple

import numpy as np

from . import _lib
from ._lib import lib, check

# Decode types (TavLib_Decode): an output family plus a gain mode.
RAW = 0             #: raw 14-bit counts (circumference-corrected when that is on)
IMAGE = 1           #: the temperature image, hundredths of a kelvin
GREY8 = 10          #: 8-bit grey, H x W
BGR24_IRON = 20     #: iron palette, H x W x 3
BGRA32_IRON = 30    #: iron palette, H x W x 4
BGR24_RAINBOW = 40  #: rainbow palette, H x W x 3
BGRA32_RAINBOW = 50 #: rainbow palette, H x W x 4
RGB565_GREY = 60    #: RGB565 grey, H x W 16-bit
RGB565_IRON = 70    #: RGB565 iron palette, H x W 16-bit
RGB565_RAINBOW = 80 #: RGB565 rainbow palette, H x W 16-bit
MANUAL = 0          #: gain mode: the decode range (``range=(lo, hi)``)
NONLINEAR = 1       #: gain mode: histogram-equalising automatic gain
LINEAR = 2          #: gain mode: frame minimum to maximum

_KELVIN_OFFSET = 273.15


class Telemetry(NamedTuple):
    """The telemetry words of a frame's first footer line, in the units the camera gives them.

    ``clock_ms`` the camera's millisecond clock (TIME); ``ffc_clock_ms`` the
    clock at the last flat-field correction (TIME_FFC); ``ffc_state`` the
    2-bit FFC status field (FCS; 3 once a correction has been taken);
    ``sensor`` and ``housing`` the sensor (FPAT) and housing (HOUT)
    temperatures and ``sensor_at_ffc``/``housing_at_ffc`` their values at the
    last correction, all in hundredths of a kelvin; ``marker`` is 9 when the
    frame carries telemetry.
    """

    marker: int
    clock_ms: int
    ffc_clock_ms: int
    ffc_state: int
    sensor: int
    housing: int
    sensor_at_ffc: int
    housing_at_ffc: int

    @property
    def sensor_celsius(self):
        """The sensor temperature in degrees Celsius."""
        return self.sensor / 100.0 - _KELVIN_OFFSET

    @property
    def housing_celsius(self):
        """The housing temperature in degrees Celsius."""
        return self.housing / 100.0 - _KELVIN_OFFSET


def _to_centikelvin(value, unit):
    if unit == "C":
        kelvin = np.asarray(value, dtype=np.float64) + _KELVIN_OFFSET
    elif unit == "K":
        kelvin = np.asarray(value, dtype=np.float64)
    elif unit == "F":
        kelvin = (np.asarray(value, dtype=np.float64) - 32.0) * (5.0 / 9.0) + _KELVIN_OFFSET
    else:
        raise ValueError(f"unit must be 'C', 'K' or 'F', not {unit!r}")
    return np.rint(kelvin * 100.0)


def _from_centikelvin(values, unit):
    out = values.astype(np.float32)
    if unit == "C":
        out *= np.float32(0.01)
        out -= np.float32(_KELVIN_OFFSET)
    elif unit == "K":
        out *= np.float32(0.01)
    elif unit == "F":
        out *= np.float32(0.018)
        out -= np.float32(459.67)
    else:
        raise ValueError(f"unit must be 'C', 'K' or 'F', not {unit!r}")
    return out


def _pixel_shape(decode_type):
    family = decode_type // 10
    if family == 1:
        return (60, 80), np.uint8
    if family in (2, 4):
        return (60, 80, 3), np.uint8
    if family in (3, 5):
        return (60, 80, 4), np.uint8
    if family in (6, 7, 8):
        return (60, 80), np.dtype("<u2")
    raise ValueError(f"{decode_type} is not a display decode type (10 to 82)")


class _Settings:
    """Applies decode settings given as keyword arguments to a handle and puts the old ones back."""

    def __init__(self, handle, unit, range=None, noise_filter=None, circumference=None, subtract=None,
                 time_based=None):
        self.handle = handle
        self.unit = unit
        self.range = range
        self.noise_filter = noise_filter
        self.circumference = circumference
        self.subtract = subtract
        self.time_based = time_based
        self.undo = []

    def __enter__(self):
        h = self.handle
        if self.range is not None:
            lo, hi = (int(v) for v in _to_centikelvin(self.range, self.unit))
            old_lo, old_hi = ctypes.c_int(), ctypes.c_int()
            lib.TavLib_GetDecodeRange(h, ctypes.byref(old_lo), ctypes.byref(old_hi))
            self.undo.append(lambda: lib.TavLib_SetDecodeRange(h, old_lo.value, old_hi.value))
            lib.TavLib_SetDecodeRange(h, lo, hi)
        if self.noise_filter is not None:
            was_on = lib.TavLib_GetNoiseFilter(h)
            was_threshold = lib.TavLib_GetNoiseFilterThreshold(h)
            self.undo.append(lambda: (lib.TavLib_SetNoiseFilter(h, was_on),
                                      lib.TavLib_SetNoiseFilterThreshold(h, was_threshold)))
            if self.noise_filter is True or self.noise_filter is False:
                lib.TavLib_SetNoiseFilter(h, int(self.noise_filter))
            else:  # a threshold (1 to 100, image units) switches it on
                lib.TavLib_SetNoiseFilter(h, 1)
                lib.TavLib_SetNoiseFilterThreshold(h, int(self.noise_filter))
        if self.circumference is not None:
            was = lib.TavLib_GetCircumferenceCorrection(h)
            self.undo.append(lambda: lib.TavLib_SetCircumferenceCorrection(h, was))
            lib.TavLib_SetCircumferenceCorrection(h, int(bool(self.circumference)))
        if self.time_based is not None:
            was = lib.TavLib_GetTimeBasedAGC(h)
            self.undo.append(lambda: lib.TavLib_SetTimeBasedAGC(h, was))
            lib.TavLib_SetTimeBasedAGC(h, int(bool(self.time_based)))
        if self.subtract is not None:
            reference = self.subtract
            if isinstance(reference, Frame):
                table = reference.temperature(unit="K")
                table = np.rint(table.astype(np.float64) * 100.0)
            else:
                table = _to_centikelvin(reference, self.unit)
            table = np.ascontiguousarray(np.clip(table, 0, 65535).astype("<u2").reshape(60, 80))
            self.undo.append(lambda: lib.TavLib_SetSubtractionTemp(h, 0))
            check(lib.TavLib_SetSubtractionTempTable(h, table.ctypes.data, table.nbytes), h, "reference image")
            lib.TavLib_SetSubtractionTemp(h, 1)
        return self

    def __exit__(self, *exc):
        for undo in reversed(self.undo):
            undo()
        return False


class Frame:
    """One raw frame: 80 x 64 big-endian 16-bit words (10240 bytes).

    ``raw`` and ``telemetry`` read the words themselves; ``temperature()``,
    ``image()`` and ``decode()`` run the library's decoder on the handle the
    frame came from (its camera or recording), with that handle's decode
    settings, each of which a keyword argument overrides for one call:

    - ``range=(lo, hi)``: the manual gain window, in ``unit``;
    - ``noise_filter``: True/False, or a threshold 1 to 100 (hundredths of a kelvin);
    - ``circumference``: the corner correction on or off;
    - ``subtract``: a reference image (60 x 80, in ``unit``, or a Frame); each
      pixel then reads its difference from it (0 degrees C where equal);
    - ``time_based``: use the recording's time-based gain window (see
      Recording.time_window) for the automatic gain types.

    Frames from a recording also carry ``index`` (from 0), ``frame_number``
    (from 1) and ``time_offset`` (ms); live frames ``index`` in their stream.
    """

    __slots__ = ("data", "_source", "index", "frame_number", "time_offset")

    def __init__(self, data, source=None, index=None, frame_number=None, time_offset=None):
        if len(data) != _lib.FRAME_BYTES:
            raise ValueError(f"a frame is {_lib.FRAME_BYTES} bytes, not {len(data)}")
        self.data = bytes(data)
        self._source = source
        self.index = index
        self.frame_number = frame_number
        self.time_offset = time_offset

    @classmethod
    def _wrap(cls, data, source, index=None, frame_number=None, time_offset=None):
        # The library's own 10240 bytes: no checks, no copy.
        frame = object.__new__(cls)
        frame.data = data
        frame._source = source
        frame.index = index
        frame.frame_number = frame_number
        frame.time_offset = time_offset
        return frame

    def __repr__(self):
        where = ""
        if self.frame_number is not None:
            where = f" frame {self.frame_number} at {self.time_offset} ms"
        elif self.index is not None:
            where = f" #{self.index}"
        return f"<tavrin.Frame{where} clock {self.telemetry.clock_ms} ms>"

    def __bytes__(self):
        return self.data

    def __eq__(self, other):
        return isinstance(other, Frame) and self.data == other.data

    __hash__ = None

    @property
    def words(self):
        """All 80 x 64 words in host order (uint16, 64 x 80), footer lines included."""
        return np.frombuffer(self.data, dtype=">u2").reshape(64, 80).astype(np.uint16)

    @property
    def raw(self):
        """The 80 x 60 raw counts as the camera sent them (uint16, 60 x 80, no correction)."""
        return np.frombuffer(self.data, dtype=">u2", count=4800).reshape(60, 80).astype(np.uint16)

    @property
    def telemetry(self):
        """The named telemetry words (Telemetry)."""
        w = np.frombuffer(self.data, dtype=">u2", count=33, offset=_lib.IMAGE_BYTES).tolist()
        return Telemetry(marker=w[0], clock_ms=w[1] | (w[2] << 16), ffc_clock_ms=w[30] | (w[31] << 16),
                         ffc_state=(w[3] >> 12) & 3, sensor=w[24], housing=w[26], sensor_at_ffc=w[29],
                         housing_at_ffc=w[32])

    def _decoder(self):
        if self._source is None:
            raise ValueError("this frame has no camera or recording to decode it with; give it one: "
                             "Frame(data, source=camera_or_recording)")
        return self._source._decode_handle()

    def decode(self, type=IMAGE, unit="C", **settings):
        """The library's decode of this frame as ``type``, as a numpy array in the library's layout.

        Type 0 gives the raw counts and type 1 the image in hundredths of a
        kelvin (uint16, 60 x 80); a display type gives its pixels (see image()
        for the shapes; 24/32-bit pixels in the library's blue, green, red order).
        Raises tavrin.Error with the library's code when the decode fails
        (e.g. 22 when the camera has not taken its first flat-field correction).
        """
        if type in (RAW, IMAGE):
            shape, dtype = (60, 80), np.dtype("<u2")
        else:
            shape, dtype = _pixel_shape(type)
        out = np.empty(shape, dtype=dtype)
        source, handle = self._decoder()
        with source._decode_lock:
            if settings:
                with _Settings(handle, unit, **settings):
                    self._decode_into(handle, out, type)
            else:
                self._decode_into(handle, out, type)
        return out

    def _decode_into(self, handle, out, decode_type):
        lib.TavLib_FinishDecode(handle)  # a new image from this frame, with the settings now in force
        result = lib.TavLib_Decode(handle, self.data, out.ctypes.data, out.nbytes, 0, decode_type)
        if result != 0:
            raise _lib.Error(result, handle, f"decoding as type {decode_type}")

    def temperature(self, unit="C", **settings):
        """The temperature image (float32, 60 x 80) in ``unit``: "C" (default), "K" or "F".

        It is the library's decode type 1 (hundredths of a kelvin) with the
        handle's settings (noise filter, circumference correction,
        subtraction), overridden by keyword arguments (see Frame).
        """
        return _from_centikelvin(self.decode(IMAGE, unit=unit, **settings), unit)

    def image(self, type=BGRA32_IRON + LINEAR, rgb=True, unit="C", **settings):
        """Display pixels of decode ``type`` (default 32: iron palette, linear gain) as a numpy array.

        Shapes: grey (10-12) uint8 60 x 80; 24-bit colour (20-22, 40-42)
        uint8 60 x 80 x 3; 32-bit colour (30-32, 50-52) uint8 60 x 80 x 4 with
        alpha 255; RGB565 (60-82) uint16 60 x 80. With ``rgb`` True (the
        default) colour pixels are in red, green, blue (alpha) order, as image
        libraries and matplotlib expect; ``rgb=False`` keeps the library's
        blue, green, red order (what OpenCV expects). ``range=(lo, hi)`` in
        ``unit`` sets the window of the manual gain types (20, 30, ...).
        """
        pixels = self.decode(type, unit=unit, **settings)
        if rgb and pixels.ndim == 3:
            if pixels.shape[2] == 3:
                pixels = np.ascontiguousarray(pixels[:, :, ::-1])
            else:
                pixels = np.ascontiguousarray(pixels[:, :, [2, 1, 0, 3]])
        return pixels
