"""Recordings: random access on the library's playback handle, and the passive writer.

How a record is read. A playback handle has a thread of its own that
delivers records to a frame callback, paced by their recorded offsets
divided by the speed. The reader plays at speed 0 and keeps the thread
waiting at the end of the file between requests. A request seeks to its
target (which also ends that wait): the thread delivers the record the
seek landed on (the last one at or before the target offset), then the
ones after it, until the callback has what it wants and seeks past the
last record itself. The thread then meets the end of the file on its next
read and waits there for the next seek; it delivers nothing more, so no
seek of the reader's ever runs while a callback may be running, and the
frame number a callback reads always belongs to the frame it was handed.
A record that no seek lands on (one of several with the same offset, as a
fast passive writer makes them) is reached by landing before it and taking
the records up to it. In a recording whose records all share one offset
no seek can go past the last one; there the thread plays on to the end.
(The thread's wait for a frame's due time is never used: it can miss a
seek's wake-up, since it looks at the seek marker before it takes the lock
it waits under, while its wait at the end of the file cannot.)
"""

import bisect
import ctypes
import datetime
import fractions
import os
import threading
import time
from ctypes import byref, c_void_p

from . import _lib
from ._lib import lib, check, Closeable, Closed, Error
from .frame import Frame

__all__ = ["Recording", "Writer"]

# A landing this many records or fewer before the wanted one is walked from;
# further away the reader seeks again with a better estimate.
_WALK_LIMIT = 512
# Records fetched per request while iterating.
_CHUNK = 256
# The longest wait for the playback thread before the reader gives up.
_TIMEOUT = 20.0


class _Request:
    __slots__ = ("lo", "hi", "at", "frames", "got", "landing", "walking", "long_walk", "finished", "eof",
                 "last")

    def __init__(self, lo, hi, at=False, long_walk=False):
        self.lo = lo          # first frame number wanted
        self.hi = hi          # one past the last
        self.at = at          # take the landing record, whatever its number
        self.frames = [None] * (hi - lo)
        self.got = 0
        self.landing = None   # (frame number, offset) of the first record delivered
        self.walking = False
        self.long_walk = long_walk
        self.finished = False
        self.eof = False
        self.last = None      # (frame number, offset) of the last record delivered


class Recording(Closeable):
    """A recording opened for reading: ``len(rec)``, ``rec[i]``, ``rec.at(ms)``, slices, iteration.

    ``rec[i]`` is the record with frame number i + 1 (records are numbered
    from 1 by the recorder), read synchronously and exactly, whatever the
    playback thread was doing; negative indices count from the end, a
    slice gives a list of Frames. ``rec.at(t)`` is the record a seek to ``t``
    milliseconds lands on: the last one at or before t (the first for any
    t up to the head offset, the last for any t at or after the last
    record's). ``duration`` (ms), ``head_offset``, ``head_datetime``,
    ``frame_rate``, ``vendor_id``/``product_id`` come from the file.

    Frames decode with the recording's own handle (its decode settings and
    its time-based gain window, see ``time_window``). A context manager;
    leaving it (or ``close()``) stops the playback thread and closes the file.
    """

    def __init__(self, path):
        self.path = os.fspath(path)
        self._lock = threading.RLock()
        self._decode_lock = threading.Lock()
        self._done = threading.Event()
        self._frame_callback = _lib.FRAME_CALLBACK(self._on_frame)  # alive as long as the handle
        self._end_callback = _lib.END_CALLBACK(self._on_end)
        self._req = None
        self._ends = 0             # times the thread met the end of the file on its own reads
        self._ends_mark = 0        # that count when the last record was delivered
        self._in_callback = False  # the frame callback runs (its own seek calls the end callback)
        self._draining = False     # a one-offset recording plays on to its end
        self._handle = None
        handle = c_void_p()
        check(lib.TavLib_FileReadSetup(byref(handle), self.path, self._frame_callback, self._end_callback, None),
              None, f"opening {self.path}")
        self._handle = handle.value
        h = self._handle
        self._frames = int(lib.TavLib_GetFileFrames(h))
        self._head = int(lib.TavLib_GetFileHeadTimeOffset(h))
        self._last = int(lib.TavLib_GetFileTimeLength(h))
        # What the reader has learnt of frame numbers and their offsets.
        self._known = [1, self._frames] if self._frames > 1 else [1]
        self._offset = {1: self._head, self._frames: self._last}
        lib.TavLib_SetFileReadSpeed(h, 0.0)
        try:
            self._done.clear()
            check(lib.TavLib_CaptureStart(h), h, "starting playback")
            # The thread delivers record 0, whose callback sends it to the end.
            self._wait(self._done, "start")
            self._wait_at_end()
        except BaseException:
            self.close()
            raise

    # -- callbacks (on the playback thread) ------------------------------------------------------

    def _on_frame(self, device, frame, length, context):
        self._ends_mark = self._ends
        if self._draining:
            return
        n = lib.TavLib_GetFileCurrentFrameNumber(device)
        o = lib.TavLib_GetFileCurrentTimeOffset(device)
        req = self._req
        if req is None or req.finished:
            self._stop(device)
            self._done.set()
            return
        req.last = (n, o)
        if req.landing is None:
            req.landing = (n, o)
            if req.at:
                req.frames[0] = (ctypes.string_at(frame, length), n, o)
                req.got = 1
                self._finish(device, req)
                return
            if n > req.lo or (req.lo - n > _WALK_LIMIT and not req.long_walk):
                self._finish(device, req)  # landed after the first record wanted, or too far before it
                return
        if req.lo <= n < req.hi:
            if req.frames[n - req.lo] is None:
                req.got += 1
            req.frames[n - req.lo] = (ctypes.string_at(frame, length), n, o)
        if n >= req.hi - 1:
            self._finish(device, req)

    def _stop(self, device):
        """From the frame callback: no record after this one is delivered."""
        if self._last == self._head:
            self._draining = True  # no seek goes past the last record: play on to the end
            return
        self._in_callback = True
        try:
            lib.TavLib_FileReadSeek(device, self._last)  # past the last record: the end of the file
        finally:
            self._in_callback = False

    def _finish(self, device, req):
        self._stop(device)
        req.finished = True
        self._done.set()

    def _on_end(self, device, context):
        if self._in_callback:
            return  # the frame callback's own seek met the end
        self._ends += 1
        req = self._req
        # Only a request that has had its landing can have walked into the end:
        # an end met before that is the one the thread waited at.
        if req is not None and not req.finished and req.landing is not None:
            req.eof = True
            req.finished = True
            self._done.set()

    # -- the request machinery -------------------------------------------------------------------

    def _live(self):
        if self._handle is None:
            raise Closed("the recording")
        return self._handle

    def _decode_handle(self):
        return self, self._live()

    def _check_thread(self, h):
        error = lib.TavLib_GetFileError(h)
        if error:
            raise Error(error, h, "the playback thread ended")

    def _wait(self, event, what):
        h = self._handle
        deadline = time.monotonic() + _TIMEOUT
        while not event.wait(0.25):
            self._check_thread(h)
            if time.monotonic() > deadline:
                raise Error(_lib.INVALID_STATE, h, f"the playback thread does not deliver ({what})")

    def _wait_at_end(self):
        """Waits until the thread has met the end of the file after the last record it delivered."""
        h = self._handle
        deadline = time.monotonic() + _TIMEOUT
        spins = 0
        while self._ends <= self._ends_mark:
            spins += 1
            if spins > 100:
                self._check_thread(h)
                if time.monotonic() > deadline:
                    raise Error(_lib.INVALID_STATE, h, "the playback thread does not reach the end")
                time.sleep(0.0002)
            else:
                time.sleep(0)
        self._draining = False

    def _run(self, req, target):
        """One seek and the deliveries it brings, up to the callback's stop."""
        h = self._handle
        if self._draining:
            self._wait_at_end()
        self._done.clear()
        self._req = req
        try:
            result = lib.TavLib_FileReadSeek(h, target)
            if result != _lib.OK:
                raise Error(result, h, f"seeking to {target} ms")
            self._wait(self._done, f"seek to {target} ms")
        finally:
            self._req = None
        if self._draining or req.eof:
            self._wait_at_end()
        for point in (req.landing, req.last):
            if point is not None:
                self._learn(*point)

    def _estimate(self, f, low, high):
        """A target offset whose seek should land on frame f, within [low, high]."""
        known, offset = self._known, self._offset
        i = bisect.bisect_right(known, f) - 1
        a = known[i] if i >= 0 else 1
        oa = offset.get(a, self._head)
        if a == f:
            following = offset.get(f + 1)
            t = oa - 1 if following is not None and following == oa else oa
        else:
            b = known[i + 1] if i + 1 < len(known) else self._frames
            ob = offset.get(b, self._last)
            slope = (ob - oa) / (b - a) if b > a else 0.0
            t = int(oa + (f - a + 0.5) * slope)
            t = min(t, ob - 1)
        return max(low, min(high, t))

    def _learn(self, n, o):
        if 1 <= n <= self._frames and n not in self._offset:
            self._offset[n] = o
            bisect.insort(self._known, n)

    def _fetch(self, lo, hi):
        """The records with frame numbers lo .. hi - 1, as (data, frame number, offset)."""
        with self._lock:
            self._live()
            low = self._head
            high = max(self._head, self._last - 1)  # a seek at or after the last offset ends the file
            for attempt in range(48):
                req = _Request(lo, hi, long_walk=attempt >= 6 or high - low <= 1)
                target = self._estimate(lo, low, high)
                self._run(req, target)
                if req.got == hi - lo:
                    return req.frames
                if req.landing is None:
                    break
                n, o = req.landing
                if n > lo:
                    high = max(self._head, min(high, o - 1))
                elif req.lo - n > _WALK_LIMIT:
                    low = max(low, min(target + 1, high))
                else:
                    break  # walked from before lo and still missed records: numbering with gaps
            raise Error(_lib.INVALID_FILE_FORMAT, self._handle,
                        f"records {lo - 1} to {hi - 2} could not be read (frame numbers not 1, 2, 3, ...?)")

    def _frame(self, item, index):
        data, n, o = item
        return Frame(data, self, index=index, frame_number=n, time_offset=o)

    # -- the public interface ----------------------------------------------------------------------

    def __len__(self):
        self._live()
        return self._frames

    def __getitem__(self, key):
        if isinstance(key, slice):
            indices = range(*key.indices(len(self)))
            if indices.step == 1:
                frames = []
                for start in range(indices.start, indices.stop, 4096):
                    stop = min(start + 4096, indices.stop)
                    items = self._fetch(start + 1, stop + 1)
                    frames += [self._frame(item, start + k) for k, item in enumerate(items)]
                return frames
            return [self[i] for i in indices]
        index = int(key)
        count = len(self)
        if index < 0:
            index += count
        if not 0 <= index < count:
            raise IndexError(f"record {key} of a recording of {count}")
        return self._frame(self._fetch(index + 1, index + 2)[0], index)

    def __iter__(self):
        count = len(self)
        for start in range(0, count, _CHUNK):
            stop = min(start + _CHUNK, count)
            for k, item in enumerate(self._fetch(start + 1, stop + 1)):
                yield self._frame(item, start + k)

    def at(self, milliseconds):
        """The record a seek to ``milliseconds`` lands on: the last at or before it (see Recording)."""
        t = int(milliseconds)
        with self._lock:
            self._live()
            if t >= self._last:
                return self[-1]
            for _ in range(8):
                req = _Request(0, 1, at=True)
                self._run(req, max(t, 0))
                if req.got != 1:
                    raise Error(_lib.INVALID_STATE, self._handle, f"no record delivered for {t} ms")
                data, n, o = req.frames[0]
                if o <= t or n == 1:
                    break
            else:
                raise Error(_lib.INVALID_STATE, self._handle, f"the record at {t} ms could not be read")
            return Frame(data, self, index=n - 1, frame_number=n, time_offset=o)

    def time_window(self, mode="linear", start=0, end=None, every=1):
        """Computes the time-based gain window over records after ``start`` up to ``end`` ms.

        ``mode`` "linear" (smallest to largest image value) or "histogram"
        (histogram-equalising bounds and table); ``every`` uses every n-th
        record. Frames then decode with it when ``time_based=True`` is given
        (or set on by ``set_time_based(True)``) for the automatic gain types.
        """
        if mode not in ("linear", "histogram"):
            raise ValueError("mode is 'linear' or 'histogram'")
        if int(every) < 1:
            raise ValueError("every is 1 or more")
        end = self._last if end is None else int(end)
        with self._lock:
            h = self._live()
            # The scan reads the playback stream itself: the thread must be
            # waiting at the end of the file (the library then leaves it there).
            self._wait_at_end()
            result = lib.TavLib_FileTimeBasedAGCSetup(h, 1 if mode == "linear" else 0, int(every), int(start), end)
            check(result, h, "computing the time-based gain window")

    def set_time_based(self, on):
        """Makes the automatic gain types use the window of time_window() (True) or each frame's own."""
        lib.TavLib_SetTimeBasedAGC(self._live(), int(bool(on)))

    @property
    def duration(self):
        """Milliseconds from the first record to the last."""
        self._live()
        return self._last - self._head

    @property
    def head_offset(self):
        """The offset of record 0 (ms)."""
        self._live()
        return self._head

    @property
    def head_datetime(self):
        """The local date and time of record 0 (datetime.datetime; None when the file's is not valid)."""
        value = _lib.DateTime()
        lib.TavLib_GetFileHeadDateTime(self._live(), byref(value))
        try:
            return datetime.datetime(value.year, value.month, value.day, value.hour, value.minute, value.second,
                                     value.milliseconds * 1000)
        except ValueError:
            return None

    @property
    def frame_rate(self):
        """The header's frame rate as a Fraction (None for a rate of 0:0)."""
        h = self._live()
        numerator, denominator = lib.TavLib_GetFrameRateNumerator(h), lib.TavLib_GetFrameRateDenominator(h)
        return fractions.Fraction(numerator, denominator) if denominator else None

    @property
    def vendor_id(self):
        """The vendor identifier of the camera that made the recording."""
        return lib.TavLib_GetVendorID(self._live())

    @property
    def product_id(self):
        """The product identifier of the camera that made the recording."""
        return lib.TavLib_GetProductID(self._live())

    def close(self):
        """Stops the playback thread and closes the file; later calls raise tavrin.Closed."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                lib.TavLib_Release(handle)  # stops playback: no callback runs after this

    def __repr__(self):
        if self._handle is None:
            return f"<tavrin.Recording {self.path!r} closed>"
        return f"<tavrin.Recording {self.path!r}: {self._frames} records, {self.duration} ms>"


class Writer(Closeable):
    """A passive recording: ``with tavrin.Writer(path, rate=(259, 30)) as w: w.add(frame)``.

    ``add`` takes a Frame, 10240 bytes or a numpy array of them; frames
    without telemetry (first footer word not 9) are skipped by the library.
    Records are timed by the host's millisecond clock from the first frame.
    Without ``camera`` the writer opens a virtual camera of its own for the
    handle (the header then names vendor 0x7A56, product 0x2310); with one,
    the recording carries that camera's identity.
    """

    def __init__(self, path, rate=(259, 30), camera=None):
        from . import virtual
        self.path = os.fspath(path)
        self._camera = camera
        self._own = None
        if camera is None:
            self._own = virtual._open_private_camera()
            h = self._own
        else:
            h = camera._live()
        self._handle = h
        numerator, denominator = rate
        try:
            check(lib.TavLib_FileWritePassiveSetup(h, self.path, int(numerator), int(denominator)), h,
                  f"creating {self.path}")
            check(lib.TavLib_FileWriteStart(h), h, "starting the recording")
        except BaseException:
            if self._own is not None:
                lib.TavLib_Release(self._own)
            self._handle = None
            raise
        self._add = lib.TavLib_FileWritePassiveAdd

    def add(self, frame):
        """Writes one frame (Frame, bytes-like of 10240 bytes, or a numpy array)."""
        h = self._handle
        if h is None:
            raise Closed("the writer")
        if isinstance(frame, Frame):
            data = frame.data
        elif isinstance(frame, bytes):
            data = frame
        else:
            data = memoryview(frame).tobytes() if not hasattr(frame, "tobytes") else frame.tobytes()
        check(self._add(h, data, len(data)), h, "adding a frame")

    def close(self):
        """Ends the recording and closes the file."""
        h, self._handle = self._handle, None
        if h is None:
            return
        try:
            check(lib.TavLib_FileWriteStop(h), h, f"closing {self.path}")
        finally:
            if self._own is not None:
                lib.TavLib_Release(self._own)
                self._own = None

