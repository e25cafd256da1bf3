"""Loading libtavrin and declaring the C functions the package calls.

The library is looked for, in this order:

1. next to the installed package: ``cmake --install`` writes ``_paths.py``
   with the path from the package to the installed ``libtavrin.so.1``;
2. the file named by the environment variable ``TAVRIN_LIBRARY``;
3. the system's loader (``libtavrin.so.1``, then ``libtavrin.so``).
"""

import ctypes
import os
import threading
from ctypes import (CFUNCTYPE, POINTER, Structure, c_char_p, c_double, c_int, c_int32, c_uint, c_uint8,
                    c_uint16, c_uint32, c_uint64, c_void_p, c_wchar_p)

__all__ = ["lib", "library_path", "Error", "check", "FRAME_CALLBACK", "END_CALLBACK", "DateTime"]

FRAME_BYTES = 10240   # 80 x 64 big-endian words
WIDTH = 80
HEIGHT = 60
IMAGE_BYTES = 9600    # the pixel words; the telemetry block starts here

# Result codes of the library (TavResult).
OK = 0
INTERNAL_ERROR = 1
NO_MEMORY = 2
DEVICE_NOT_FOUND = 3
DEVICE_NOT_READY = 4
DEVICE_UNSUPPORTED = 5
NOT_ENOUGH_SIZE = 6
NOT_YET = 7
FIRMWARE_ERROR = 10
SENSOR_ERROR = 11
PLATFORM_ERROR = 12
NULL_POINTER = 20
INVALID_VALUE = 21
INVALID_STATE = 22
FILE_IO_ERROR = 23
INVALID_FILE_FORMAT = 24
END_OF_FILE = 25


class DateTime(Structure):
    """TavDateTime: eight little-endian 16-bit words, 16 bytes."""

    _fields_ = [("year", c_uint16), ("month", c_uint16), ("day_of_week", c_uint16), ("day", c_uint16),
                ("hour", c_uint16), ("minute", c_uint16), ("second", c_uint16), ("milliseconds", c_uint16)]


# void (*)(TavDevice *device, const unsigned char *frame, int32_t length, void *context), cdecl
FRAME_CALLBACK = CFUNCTYPE(None, c_void_p, c_void_p, c_int32, c_void_p)
# void (*)(TavDevice *device, void *context), cdecl
END_CALLBACK = CFUNCTYPE(None, c_void_p, c_void_p)


def _candidates():
    here = os.path.dirname(os.path.abspath(__file__))
    tried = []
    try:
        from . import _paths  # written by cmake --install only
        tried.append(os.path.normpath(os.path.join(here, _paths.LIBRARY)))
    except ImportError:
        pass
    env = os.environ.get("TAVRIN_LIBRARY")
    if env:
        tried.append(env)
    tried += ["libtavrin.so.1", "libtavrin.so"]
    return tried


def _load():
    failures = []
    for candidate in _candidates():
        # A path that names a file must exist; a bare name goes to the loader.
        if os.sep in candidate and not os.path.exists(candidate):
            failures.append(f"{candidate} (no such file)")
            continue
        try:
            return ctypes.CDLL(candidate), candidate
        except OSError as error:
            failures.append(f"{candidate} ({error})")
    raise ImportError("tavrin: libtavrin could not be loaded; tried: " + "; ".join(failures) +
                      ". Set TAVRIN_LIBRARY to the library's file, e.g. build/release/library/libtavrin.so.1")


lib, library_path = _load()

_P = c_void_p  # every handle is an opaque pointer

_PROTOTYPES = {
    # handles and errors
    "TavLib_Release": (None, [_P]),
    "TavLib_ReleaseArray": (None, [_P]),
    "TavLib_GetErrorMessage": (c_char_p, [c_int32]),
    "TavLib_GetHostError": (c_int32, [_P]),
    "TavLib_GetFirmwareError": (c_uint8, [_P]),
    "TavLib_GetSensorError": (c_int32, [_P]),
    # identity
    "TavLib_GetLibVersion": (c_uint32, []),
    "TavLib_GetVendorID": (c_uint16, [_P]),
    "TavLib_GetProductID": (c_uint16, [_P]),
    "TavLib_GetReleaseNumber": (c_uint16, [_P]),
    "TavLib_GetFirmwareVersion": (c_uint16, [_P]),
    "TavLib_GetSerialNumber": (None, [_P, c_void_p]),
    "TavLib_GetSerialNumberAsUINT64": (c_uint64, [_P]),
    "TavLib_GetFriendlyName": (c_char_p, [_P]),
    "TavLib_GetDevicePath": (c_char_p, [_P]),
    "TavLib_GetFrameRateNumerator": (c_int32, [_P]),
    "TavLib_GetFrameRateDenominator": (c_int32, [_P]),
    "TavLib_IsRealDevice": (c_int32, [_P]),
    # enumeration
    "TavLib_GetDevices": (c_int32, [POINTER(POINTER(c_void_p)), POINTER(c_int32), POINTER(c_int32)]),
    # commands
    "TavLib_CommandGet": (c_int32, [_P, c_int32, c_int32, c_void_p, c_int32]),
    "TavLib_CommandSet": (c_int32, [_P, c_int32, c_int32, c_void_p, c_int32]),
    "TavLib_CommandRun": (c_int32, [_P, c_int32, c_int32]),
    "TavLib_GetConfig": (c_int32, [_P, POINTER(c_uint16)]),
    "TavLib_SetConfig": (c_int32, [_P, c_uint16]),
    "TavLib_GetActive": (c_int32, [_P, POINTER(c_int32)]),
    # capture
    "TavLib_CaptureSetup": (c_int32, [_P, c_int32, FRAME_CALLBACK, c_void_p]),
    "TavLib_CaptureStart": (c_int32, [_P]),
    "TavLib_CaptureStop": (c_int32, [_P]),
    "TavLib_CaptureRelease": (None, [_P]),
    # decode settings and decoding
    "TavLib_GetDecodeRange": (None, [_P, POINTER(c_int), POINTER(c_int)]),
    "TavLib_SetDecodeRange": (None, [_P, c_int, c_int]),
    "TavLib_GetSubtractionTemp": (c_int, [_P]),
    "TavLib_SetSubtractionTemp": (None, [_P, c_int]),
    "TavLib_SetSubtractionTempTable": (c_int32, [_P, c_void_p, c_uint]),
    "TavLib_GetCircumferenceCorrection": (c_int, [_P]),
    "TavLib_SetCircumferenceCorrection": (None, [_P, c_int]),
    "TavLib_GetNoiseFilter": (c_int, [_P]),
    "TavLib_SetNoiseFilter": (None, [_P, c_int]),
    "TavLib_GetNoiseFilterThreshold": (c_uint16, [_P]),
    "TavLib_SetNoiseFilterThreshold": (None, [_P, c_uint16]),
    "TavLib_GetTimeBasedAGC": (c_int, [_P]),
    "TavLib_SetTimeBasedAGC": (None, [_P, c_int]),
    "TavLib_Decode": (c_int32, [_P, c_char_p, c_void_p, c_uint, c_int, c_uint]),
    "TavLib_FinishDecode": (None, [_P]),
    # recording
    "TavLib_FileWriteSetup": (c_int32, [_P, c_wchar_p]),
    "TavLib_FileWritePassiveSetup": (c_int32, [_P, c_wchar_p, c_int32, c_int32]),
    "TavLib_FileWriteStart": (c_int32, [_P]),
    "TavLib_FileWriteStop": (c_int32, [_P]),
    "TavLib_FileWritePassiveAdd": (c_int32, [_P, c_char_p, c_int32]),
    # playback
    "TavLib_FileReadSetup": (c_int32, [POINTER(c_void_p), c_wchar_p, FRAME_CALLBACK, END_CALLBACK, c_void_p]),
    "TavLib_FileReadPause": (None, [_P]),
    "TavLib_FileReadResume": (None, [_P]),
    "TavLib_FileReadSeek": (c_int32, [_P, c_uint64]),
    "TavLib_SetFileReadSpeed": (None, [_P, c_double]),
    "TavLib_GetFileReadSpeed": (c_double, [_P]),
    "TavLib_GetFileTimeLength": (c_uint64, [_P]),
    "TavLib_GetFileHeadTimeOffset": (c_uint64, [_P]),
    "TavLib_GetFileCurrentTimeOffset": (c_uint64, [_P]),
    "TavLib_GetFileFrames": (c_uint32, [_P]),
    "TavLib_GetFileCurrentFrameNumber": (c_uint32, [_P]),
    "TavLib_GetFileHeadDateTime": (None, [_P, POINTER(DateTime)]),
    "TavLib_GetFileError": (c_int32, [_P]),
    "TavLib_FileTimeBasedAGCSetup": (c_int32, [_P, c_int32, c_uint32, c_uint64, c_uint64]),
    # virtual camera
    "TavVirtual_PlugSceneCamera": (c_int32, [c_uint32, POINTER(c_int32)]),
    "TavVirtual_PlugReplayCamera": (c_int32, [c_wchar_p, POINTER(c_int32)]),
    "TavVirtual_Unplug": (c_int32, [c_int32]),
    "TavVirtual_IsPlugged": (c_int32, [c_int32]),
    "TavVirtual_Reset": (None, []),
    "TavVirtual_SetStreamRate": (c_int32, [c_int32, c_uint32, c_uint32]),
    "TavVirtual_SetStreamFrames": (c_int32, [c_int32, c_char_p, c_uint32, c_uint32, c_int32]),
    "TavVirtual_SetStreamScene": (c_int32, [c_int32, c_void_p]),
    "TavVirtual_RenderSceneFrame": (c_int32, [c_void_p, c_uint32, c_uint32, c_void_p, c_uint32]),
    "TavVirtual_DefaultScene": (None, [c_void_p, c_uint32]),
    "TavVirtual_LiveObjects": (c_uint32, []),
    "TavVirtual_GetCaptureFilter": (c_int32, [c_int32, POINTER(c_void_p)]),
    "TavVirtual_ReleaseCaptureFilter": (None, [c_void_p]),
    "TavLib_GetDeviceByCaptureFilter": (c_int32, [c_void_p, POINTER(c_void_p), POINTER(c_int32)]),
}

for _name, (_restype, _argtypes) in _PROTOTYPES.items():
    _function = getattr(lib, _name)
    _function.restype = _restype
    _function.argtypes = _argtypes


def error_message(code):
    """The library's text for a result code ("ok", "no memory", ...)."""
    return lib.TavLib_GetErrorMessage(code).decode("ascii", "replace")


class Error(Exception):
    """A library call failed.

    ``code`` is the library's result code (e.g. 22 "invalid state"),
    ``message`` its text, and ``host_error``, ``firmware_error`` and
    ``sensor_error`` the details the handle kept of the failure (0 when
    there was no handle or no such detail).
    """

    def __init__(self, code, handle=None, what=None):
        self.code = int(code)
        self.message = error_message(self.code)
        self.host_error = lib.TavLib_GetHostError(handle) if handle else 0
        self.firmware_error = int(lib.TavLib_GetFirmwareError(handle)) if handle else 0
        self.sensor_error = lib.TavLib_GetSensorError(handle) if handle else 0
        self.what = what
        text = f"{what}: " if what else ""
        text += f"{self.message} (code {self.code})"
        if self.host_error:
            text += f", platform status 0x{self.host_error & 0xFFFFFFFF:08X}"
        if self.firmware_error:
            text += f", firmware detail {self.firmware_error}"
        if self.sensor_error:
            text += f", sensor detail {self.sensor_error}"
        super().__init__(text)


class Disconnected(Error):
    """The camera has gone (unplugged or restarted) while frames were awaited."""


class Closeable:
    """A holder of a library handle: ``with`` closes it, and so does the garbage collector.

    Subclasses define ``close()``; a second call does nothing.
    """

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass


class Closed(Error):
    """The camera, recording or writer was closed before this call."""

    def __init__(self, what):
        super().__init__(INVALID_STATE, None, f"{what} is closed")


def check(result, handle=None, what=None):
    """Raises Error for a result code other than 0; reads the handle's details at once."""
    if result != OK:
        raise Error(result, handle, what)
