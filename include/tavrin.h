/*
 * tavrin: the software kit of the tavrin USB thermal camera.
 *
 * The camera delivers 80 x 60 pixels of 14-bit raw counts followed by four
 * footer lines, three of which carry telemetry (camera clock, sensor and
 * housing temperatures and their values at the last flat-field correction).
 * This header is the whole exported interface of the library: finding and
 * opening cameras, live capture, firmware commands, decoding raw frames into
 * temperature images and display pixels, and recording and playback.
 *
 * Conventions
 * - Every function is a plain C function with the cdecl calling convention;
 *   nothing is thrown across the library boundary.
 * - Functions that can fail return a result code (TavResult, TAV_OK on
 *   success); each lists its results by name, one @retval line per result.
 *   Getters return their value directly and a neutral value (0, null, or 1
 *   for the frame-rate denominator) for a null handle.
 * - After a failure the handle keeps the details: the platform's own status
 *   (TavLib_GetHostError) and the camera firmware's detail bytes
 *   (TavLib_GetFirmwareError, TavLib_GetSensorError). Read them right after
 *   the failing call, from the thread that made it.
 * - Raw frame words (pixels and telemetry) are big-endian; temperature
 *   images, RGB565 pixels and time records are little-endian.
 * - The library allocates every handle and handle array; give each handle
 *   back with TavLib_Release and each array with TavLib_ReleaseArray.
 */
#ifndef TAVRIN_H
#define TAVRIN_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32)
#  define TAV_CALL __cdecl
#  if defined(TAVRIN_BUILDING_LIBRARY)
#    define TAV_API __declspec(dllexport)
#  else
#    define TAV_API __declspec(dllimport)
#  endif
#else
#  define TAV_CALL
#  if defined(TAVRIN_BUILDING_LIBRARY)
#    define TAV_API __attribute__((visibility("default")))
#  else
#    define TAV_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Result codes                                                              */
/* ------------------------------------------------------------------------ */

/** Signed 32-bit result of every function that can fail; 0 is success. */
typedef int32_t TavResult;

enum {
    TAV_OK = 0,                  /**< "ok" */
    TAV_INTERNAL_ERROR = 1,      /**< "internal error": a command status byte without meaning */
    TAV_NO_MEMORY = 2,           /**< "no memory" */
    TAV_DEVICE_NOT_FOUND = 3,    /**< "device not found" */
    TAV_DEVICE_NOT_READY = 4,    /**< "device not ready" */
    TAV_DEVICE_UNSUPPORTED = 5,  /**< "device unsupported": camera firmware below 0x0100 */
    TAV_NOT_ENOUGH_SIZE = 6,     /**< "not enough size" */
    TAV_NOT_YET = 7,             /**< "not yet": no image decoded for the current frame */
    TAV_PLATFORM_ERROR = 12,     /**< "fatal at accessing to DirectShow objects": platform failure, see TavLib_GetHostError */
    TAV_FIRMWARE_ERROR = 10,     /**< "firmware error", see TavLib_GetFirmwareError */
    TAV_SENSOR_ERROR = 11,       /**< "sensor error", see TavLib_GetSensorError */
    TAV_NULL_POINTER = 20,       /**< "null pointer" */
    TAV_INVALID_VALUE = 21,      /**< "invalid value" */
    TAV_INVALID_STATE = 22,      /**< "invalid state" */
    TAV_FILE_IO_ERROR = 23,      /**< "file I/O error" */
    TAV_INVALID_FILE_FORMAT = 24,/**< "invalid file format" */
    TAV_END_OF_FILE = 25         /**< "end of file" */
};

/* ------------------------------------------------------------------------ */
/* Types                                                                     */
/* ------------------------------------------------------------------------ */

/** A Device handle: an opened camera or a recording opened for playback. */
typedef struct TavDevice TavDevice;

/**
 * Called once per frame, on the library's delivery thread (never the thread
 * that started capture). `frame` points at the raw frame (80 x 64 big-endian
 * words, 10240 bytes from this camera) and is valid only during the call;
 * `length` is its length in bytes; `context` is the value given at set-up.
 * The callback may decode the frame; it must not stop or release its own
 * handle, since stopping waits for the callback to return.
 */
typedef void (TAV_CALL *FrameCallback)(TavDevice *device, const unsigned char *frame,
                                       int32_t length, void *context);

/**
 * Called on the playback thread when playback meets the end of a recording
 * (or on the seeking thread when a seek runs into the end, inside the seek).
 * Playback then waits for a seek or a stop; a seek from inside this callback
 * loops the recording. Either way it is one of the handle's own callbacks:
 * TavLib_CaptureStop and TavLib_FileTimeBasedAGCSetup answer
 * TAV_INVALID_STATE from it.
 */
typedef void (TAV_CALL *FileEndCallback)(TavDevice *device, void *context);

/**
 * Local date and time, 16 bytes: eight little-endian 16-bit words in the
 * order year, month (1-12), day of week (0 = Sunday), day of month, hour,
 * minute, second, milliseconds.
 */
typedef struct TavDateTime {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
} TavDateTime;

/*
 * Decode types for TavLib_Decode: TAV_DECODE_RAW, TAV_DECODE_IMAGE, or an
 * output family plus a gain mode, e.g. TAV_DECODE_BGRA32_IRON + TAV_GAIN_LINEAR.
 */
enum {
    TAV_DECODE_RAW = 0,            /**< raw 14-bit counts, little-endian 16-bit, 9600 bytes */
    TAV_DECODE_IMAGE = 1,          /**< temperature image, hundredths of a kelvin, 9600 bytes */
    TAV_DECODE_GREY8 = 10,         /**< 8-bit grey, 4800 bytes */
    TAV_DECODE_BGR24_IRON = 20,    /**< blue, green, red; iron palette; 14400 bytes */
    TAV_DECODE_BGRA32_IRON = 30,   /**< blue, green, red, 255; iron palette; 19200 bytes */
    TAV_DECODE_BGR24_RAINBOW = 40, /**< rainbow palette, 14400 bytes */
    TAV_DECODE_BGRA32_RAINBOW = 50,/**< rainbow palette, 19200 bytes */
    TAV_DECODE_RGB565_GREY = 60,   /**< RGB565 grey, little-endian, 9600 bytes */
    TAV_DECODE_RGB565_IRON = 70,   /**< RGB565 iron palette, 9600 bytes */
    TAV_DECODE_RGB565_RAINBOW = 80 /**< RGB565 rainbow palette, 9600 bytes */
};

/** Gain modes, added to an output family of the decode types. */
enum {
    TAV_GAIN_MANUAL = 0,     /**< the decode range of TavLib_SetDecodeRange */
    TAV_GAIN_NONLINEAR = 1,  /**< histogram-equalising automatic gain */
    TAV_GAIN_LINEAR = 2      /**< frame minimum to maximum */
};

/* ------------------------------------------------------------------------ */
/* Handles                                                                   */
/* ------------------------------------------------------------------------ */

/**
 * Releases a handle and everything it owns: stops capture or playback first
 * (so no callback runs for it once this returns), closes an open recording,
 * gives up the camera's platform objects, locks and buffers. A null handle
 * does nothing. Not to be called from the handle's own callbacks.
 */
TAV_API void TAV_CALL TavLib_Release(TavDevice *handle);

/**
 * Frees a handle array returned by TavLib_GetDevices or TavLib_GetDevicesDiff.
 * The handles in it stay valid and are released one by one with
 * TavLib_Release. A null array does nothing.
 */
TAV_API void TAV_CALL TavLib_ReleaseArray(TavDevice **array);

/* ------------------------------------------------------------------------ */
/* Errors                                                                    */
/* ------------------------------------------------------------------------ */

/**
 * The message of a result code ("ok", "no memory", ...), a constant text
 * owned by the library; "unknown" for a value that is not a result code.
 * Never null; callable from any thread.
 */
TAV_API const char *TAV_CALL TavLib_GetErrorMessage(int32_t code);

/** The platform status of the handle's last failed platform call; 0 for a null handle. */
TAV_API int32_t TAV_CALL TavLib_GetHostError(TavDevice *handle);

/** The detail byte of the handle's last firmware error (TAV_FIRMWARE_ERROR); 0 for a null handle. */
TAV_API uint8_t TAV_CALL TavLib_GetFirmwareError(TavDevice *handle);

/** The sign-extended detail byte of the handle's last sensor error (TAV_SENSOR_ERROR); 0 for a null handle. */
TAV_API int32_t TAV_CALL TavLib_GetSensorError(TavDevice *handle);

/* ------------------------------------------------------------------------ */
/* Library and device identity, stream properties                            */
/* ------------------------------------------------------------------------ */

/*
 * These getters read one field of the handle (or give a constant); they
 * never touch the camera, take no lock, never change the error details and
 * may be called from any thread.
 */

/** The library's version, 0x00010502; recording headers carry the same value. */
TAV_API uint32_t TAV_CALL TavLib_GetLibVersion(void);

/** The lowest camera firmware version that camera opening accepts, 0x0100. */
TAV_API uint32_t TAV_CALL TavLib_GetSupportedFWVersion(void);

/** The camera's vendor identifier (a playback handle: the recording's); 0 for a null handle. */
TAV_API uint16_t TAV_CALL TavLib_GetVendorID(TavDevice *handle);

/** The camera's product identifier (a playback handle: the recording's); 0 for a null handle. */
TAV_API uint16_t TAV_CALL TavLib_GetProductID(TavDevice *handle);

/** The camera's hardware release number; 0 for a playback or a null handle. */
TAV_API uint16_t TAV_CALL TavLib_GetReleaseNumber(TavDevice *handle);

/** The camera's firmware version; 0 for a playback or a null handle. */
TAV_API uint16_t TAV_CALL TavLib_GetFirmwareVersion(TavDevice *handle);

/**
 * Copies the camera's 8 serial-number bytes, unchanged, to `serial` (which
 * must hold 8 bytes). Writes nothing for a null handle or a null `serial`;
 * a playback handle gives 8 zero bytes.
 */
TAV_API void TAV_CALL TavLib_GetSerialNumber(TavDevice *handle, uint8_t *serial);

/**
 * The serial number as a number: its 8 bytes read as a little-endian 64-bit
 * value (bytes 01 02 ... 08 give 0x0807060504030201); 0 for a null handle.
 */
TAV_API uint64_t TAV_CALL TavLib_GetSerialNumberAsUINT64(TavDevice *handle);

/**
 * The camera's name as the platform lists it ("FriendlyName"), in UTF-8 on
 * POSIX (at most 254 bytes); "" for a playback handle or a name that could
 * not be read; null for a null handle. The text belongs to the handle and
 * lives as long as it does.
 */
TAV_API const char *TAV_CALL TavLib_GetFriendlyName(TavDevice *handle);

/**
 * The camera's device path ("DevicePath"), the text by which enumeration
 * and TavLib_GetDevicesDiff know a camera; it stays the same when the
 * camera restarts. UTF-8 on POSIX; "" for a playback handle; null for a
 * null handle. The text belongs to the handle and lives as long as it does.
 */
TAV_API const char *TAV_CALL TavLib_GetDevicePath(TavDevice *handle);

/** Pixels per line, 80; 0 for a null handle. */
TAV_API uint16_t TAV_CALL TavLib_GetFrameWidth(TavDevice *handle);

/** Image lines per frame, 60; 0 for a null handle. */
TAV_API uint16_t TAV_CALL TavLib_GetFrameHeight(TavDevice *handle);

/** Footer lines after the image in every raw frame, 4; 0 for a null handle. */
TAV_API uint16_t TAV_CALL TavLib_GetFooterLines(TavDevice *handle);

/** Leading footer lines that carry telemetry, 3; 0 for a null handle. */
TAV_API uint16_t TAV_CALL TavLib_GetTelemetryDataLines(TavDevice *handle);

/**
 * The frame-rate numerator recorded by the last capture set-up (259), or
 * the recording's; 0 before the first set-up and for a null handle.
 */
TAV_API int32_t TAV_CALL TavLib_GetFrameRateNumerator(TavDevice *handle);

/**
 * The frame-rate denominator recorded by the last capture set-up (10 or
 * 30), or the recording's; 0 before the first set-up; 1 for a null handle.
 */
TAV_API int32_t TAV_CALL TavLib_GetFrameRateDenominator(TavDevice *handle);

/* ------------------------------------------------------------------------ */
/* Finding and opening cameras                                               */
/* ------------------------------------------------------------------------ */

/**
 * A video capture device's capture filter, as the platform gives it (what
 * IBaseFilter is on Windows; the virtual camera hands them out through
 * TavVirtual_GetCaptureFilter). Opaque.
 */
typedef struct TavCaptureFilter TavCaptureFilter;

/*
 * The enumeration functions run entirely on the calling thread and take no
 * lock of the library; call them from one thread at a time. A returned
 * array is freed with TavLib_ReleaseArray, each handle in it with
 * TavLib_Release. The library keeps no list of devices: the application's
 * previous array is the only memory of earlier calls.
 */

/**
 * Opens every camera plugged in now: the same as
 * TavLib_GetDevicesDiff(newArray, newCount, NULL, NULL, NULL, 0, platformStatus).
 *
 * @retval TAV_OK                 with the array of new handles
 * @retval TAV_DEVICE_NOT_FOUND   no camera was opened (*newArray null, *newCount 0)
 * @retval TAV_DEVICE_UNSUPPORTED the last device was a camera with firmware below 0x0100
 * @retval TAV_DEVICE_NOT_READY   the last device was a camera whose identity could not be
 *                                read ("not ready"), or the device list cannot be made
 *                                ("not ready"; the platform status in `*platformStatus`
 *                                when that is not null)
 * @retval TAV_PLATFORM_ERROR     the same two cases with any other platform status
 * @retval TAV_NO_MEMORY          out of memory
 * @retval TAV_NULL_POINTER       a null `newArray` or `newCount`
 */
TAV_API TavResult TAV_CALL TavLib_GetDevices(TavDevice ***newArray, int32_t *newCount,
                                             int32_t *platformStatus);

/**
 * Follows cameras being plugged in and out. `previous` holds the
 * application's handles from earlier calls (`previousCount` of them; may be
 * null). Opens only the cameras whose device path is not among them, and
 * reports the previous handles whose camera has gone: `*goneArray` (when
 * `goneArray` is not null) gets them in ascending device-path order, or null
 * when none has gone; `*goneCount` (when not null) their number, also
 * without `goneArray`. A previous handle with an empty path (opened from a
 * capture filter, a playback handle) is always gone; of two with the same
 * path only the later one can be reported. Gone handles are not released.
 * Results as TavLib_GetDevices; the outputs are written for TAV_OK,
 * TAV_DEVICE_NOT_FOUND and TAV_DEVICE_UNSUPPORTED and left untouched
 * otherwise.
 */
TAV_API TavResult TAV_CALL TavLib_GetDevicesDiff(TavDevice ***newArray, int32_t *newCount,
                                                 TavDevice ***goneArray, int32_t *goneCount,
                                                 TavDevice **previous, int32_t previousCount,
                                                 int32_t *platformStatus);

/**
 * Opens the camera behind a capture filter that the application found
 * itself; the handle takes its own reference on `filter` and has empty
 * names and device path. On failure the filter keeps the reference count
 * it had.
 *
 * @retval TAV_OK                 with `*handle` set
 * @retval TAV_DEVICE_NOT_FOUND   the filter is not a camera of this kind
 * @retval TAV_DEVICE_UNSUPPORTED firmware below 0x0100 (`*handle` null)
 * @retval TAV_DEVICE_NOT_READY   ("not ready") the filter has no control interface
 *                                (`*handle` null) or a component behind it fails to give
 *                                its handle, with the platform status in
 *                                `*platformStatus`; or the identity cannot be read
 * @retval TAV_PLATFORM_ERROR     the same cases with any other platform status
 * @retval TAV_NO_MEMORY          out of memory
 * @retval TAV_NULL_POINTER       an argument is null
 */
TAV_API TavResult TAV_CALL TavLib_GetDeviceByCaptureFilter(TavCaptureFilter *filter,
                                                           TavDevice **handle,
                                                           int32_t *platformStatus);

/**
 * Restarts the camera (configuration bit 15), waits 2 s and binds the
 * handle again to the camera with the same serial number. Release capture
 * first. After a failure the handle has no camera objects: commands give
 * TAV_PLATFORM_ERROR and TavLib_IsRealDevice 0 until a later reconnection
 * succeeds. No other call on the handle may run meanwhile.
 *
 * @retval TAV_OK               the camera is back (commands work again; set up capture anew)
 * @retval TAV_DEVICE_NOT_FOUND it was found nowhere
 * @retval TAV_DEVICE_NOT_READY ("not ready", with TavLib_GetHostError) the device list
 *                              cannot be made or the last device's identity could not
 *                              be read
 * @retval TAV_PLATFORM_ERROR   the same with any other platform status
 * @retval (TavLib_GetConfig)   any failure of reading the configuration word, as that
 *                              call gives it
 * @retval TAV_NULL_POINTER     a null handle
 */
TAV_API TavResult TAV_CALL TavLib_Reconnect(TavDevice *handle);

/** 1 for a handle that holds a camera's control interface, 0 for a playback handle and for null. */
TAV_API int32_t TAV_CALL TavLib_IsRealDevice(TavDevice *handle);

/* ------------------------------------------------------------------------ */
/* Camera commands and configuration                                         */
/* ------------------------------------------------------------------------ */

/*
 * Camera commands go over the camera's extension unit. A command is named
 * by a module and a command number (their bitwise OR, cut to 16 bits, is
 * the command code); its data is a buffer of 16-bit words, at most 16 of
 * them (32 bytes). Every call serialises on the handle's command lock, so
 * any thread may call them, and calls from several threads run one after
 * the other. On entry each clears the three error details. The command
 * calls wait, polling every 20 ms (every 1 ms once a fast-poll code 0xFF01
 * to 0xFF04 was used on the handle), until the camera has answered; a
 * failed command leaves `data` untouched. Every call below has these
 * results:
 *
 * @retval TAV_OK               done
 * @retval TAV_NULL_POINTER     a null handle (or a null data or value pointer)
 * @retval TAV_DEVICE_NOT_READY the camera is not ready, or a request fails with the
 *                              platform's "not ready" (TavLib_GetHostError)
 * @retval TAV_INVALID_VALUE    more than 32 bytes of data
 * @retval TAV_NO_MEMORY        out of memory
 * @retval TAV_PLATFORM_ERROR   a request fails (TavLib_GetHostError); also, with host
 *                              error 0x80004005, a handle without a camera (a playback
 *                              handle, or after a failed reconnection)
 * @retval TAV_FIRMWARE_ERROR   a firmware error (TavLib_GetFirmwareError)
 * @retval TAV_SENSOR_ERROR     a sensor error (TavLib_GetSensorError)
 * @retval TAV_INTERNAL_ERROR   a status that has no meaning
 */

/** Reads the answer of a camera command, `words` 16-bit words, into `data`. */
TAV_API TavResult TAV_CALL TavLib_CommandGet(TavDevice *handle, int32_t module, int32_t command,
                                             uint16_t *data, int32_t words);

/** Sends a camera command with `words` 16-bit words of `data`. */
TAV_API TavResult TAV_CALL TavLib_CommandSet(TavDevice *handle, int32_t module, int32_t command,
                                             const uint16_t *data, int32_t words);

/** Starts a camera action that takes no data. */
TAV_API TavResult TAV_CALL TavLib_CommandRun(TavDevice *handle, int32_t module, int32_t command);

/** Reads the camera's 16-bit configuration word into `*value`. */
TAV_API TavResult TAV_CALL TavLib_GetConfig(TavDevice *handle, uint16_t *value);

/**
 * Writes the camera's configuration word. Bit 15 makes the camera restart
 * (it leaves the bus and comes back; see TavLib_Reconnect).
 */
TAV_API TavResult TAV_CALL TavLib_SetConfig(TavDevice *handle, uint16_t value);

/** Reads the camera's stream-active flag (0 to 255) into `*active`; non-zero while it streams. */
TAV_API TavResult TAV_CALL TavLib_GetActive(TavDevice *handle, int32_t *active);

/* ------------------------------------------------------------------------ */
/* Live capture (also starts and stops playback on a playback handle)        */
/* ------------------------------------------------------------------------ */

/*
 * Live capture of a camera handle: TavLib_CaptureSetup, then
 * TavLib_CaptureStart and TavLib_CaptureStop as often as wanted, then
 * TavLib_CaptureRelease (TavLib_Release does the last two itself). Frames
 * arrive on the platform's delivery thread, one callback per frame, with the
 * platform's own memory (no copy). The four calls take no lock: make them
 * from one application thread at a time per handle, never from the handle's
 * own frame callback.
 */

/**
 * Sets up live capture of a camera handle: asks the camera whether it
 * already streams, then builds the capture graph that will call `callback`
 * (with `handle` and `context`) for every frame once capture starts.
 * `rateMode` 1 records the frame rate 259/10 (25.9 frames per second), any
 * other value 259/30 (about 8.63); the rate is only recorded (for the frame
 * rate getters and recording headers), not sent to the camera, and it is
 * recorded even when the set-up is then refused for its state. Clears the
 * error details first.
 *
 * @retval TAV_OK               set up
 * @retval TAV_NULL_POINTER     a null handle or callback
 * @retval TAV_DEVICE_NOT_READY the handle is not ready, or the graph cannot be built with
 *                              the platform's "not ready" (as TAV_PLATFORM_ERROR)
 * @retval TAV_INVALID_STATE    a playback handle, capture already set up, or the camera
 *                              streams already (stream-active flag set)
 * @retval (TavLib_GetActive)   the camera cannot be asked: that call's result
 * @retval TAV_PLATFORM_ERROR   the graph cannot be built, with the status in
 *                              TavLib_GetHostError and nothing of the attempt left
 *                              (also after TavLib_CaptureRelease, until TavLib_Reconnect)
 */
TAV_API TavResult TAV_CALL TavLib_CaptureSetup(TavDevice *handle, int32_t rateMode, FrameCallback callback,
                                               void *context);

/**
 * Starts frame delivery: runs the capture graph of a camera handle (set up
 * with TavLib_CaptureSetup) or starts the playback thread of a playback
 * handle (TavLib_FileReadSetup). Clears the error details first.
 * Called from an application thread, not concurrently on one handle.
 *
 * @retval TAV_OK               started (also when already started)
 * @retval TAV_NULL_POINTER     a null handle
 * @retval TAV_DEVICE_NOT_READY the handle is not ready
 * @retval TAV_INVALID_STATE    no capture set up, or the playback already stopped
 * @retval TAV_NO_MEMORY        the playback thread cannot be created (the handle stays
 *                              stopped)
 * @retval TAV_PLATFORM_ERROR   platform failure
 */
TAV_API TavResult TAV_CALL TavLib_CaptureStart(TavDevice *handle);

/**
 * Stops frame delivery and waits until no frame callback runs any more. On
 * a playback handle it ends the playback thread and closes the recording:
 * a stopped playback cannot be started again. Clears the error details
 * first. Not to be called from a camera handle's frame callback.
 *
 * @retval TAV_OK               stopped (also when not started)
 * @retval TAV_NULL_POINTER     a null handle
 * @retval TAV_DEVICE_NOT_READY the handle is not ready
 * @retval TAV_INVALID_STATE    no capture set up, or called from the handle's own playback
 *                              callbacks (the frame callback, and the end-of-file callback
 *                              also when a seek on another thread runs it)
 * @retval TAV_FILE_IO_ERROR    the recording's close failed
 * @retval TAV_PLATFORM_ERROR   platform failure
 */
TAV_API TavResult TAV_CALL TavLib_CaptureStop(TavDevice *handle);

/**
 * Stops capture (TavLib_CaptureStop, result ignored) and gives up the
 * capture graph together with the camera's capture filter: the handle is
 * back where it was opened, except that a new set-up fails with
 * TAV_PLATFORM_ERROR until TavLib_Reconnect binds the camera again; camera
 * commands keep working. An
 * active recording stays open but receives no frames until capture is set
 * up again and TavLib_FileWriteStart is called. Nothing for a null handle
 * or a handle without capture set up.
 */
TAV_API void TAV_CALL TavLib_CaptureRelease(TavDevice *handle);

/**
 * The telemetry block of a raw frame: `frame` + 9600 (the first footer
 * line; no copy, nothing read). Null for a null handle or frame. Any
 * thread, including the frame callback.
 */
TAV_API const unsigned char *TAV_CALL TavLib_GetTelemetryData(TavDevice *handle, const unsigned char *frame);

/**
 * The camera's capture filter as the handle holds it, without adding a
 * reference (valid while the handle holds it); null for a null handle, a
 * playback handle, and after TavLib_CaptureRelease. Any thread.
 */
TAV_API TavCaptureFilter *TAV_CALL TavLib_GetCaptureFilter(TavDevice *handle);

/* ------------------------------------------------------------------------ */
/* Decode settings                                                           */
/* ------------------------------------------------------------------------ */

/*
 * Every handle carries its own decode settings, set to their defaults when it
 * is opened: circumference correction on, noise filter on with threshold 50,
 * colourise-by-raw off, time-based gain off, reference subtraction off, the
 * manual decode range 28914 to 32114 (15.99 to 47.99 degrees C). They may be
 * changed from any thread at any time, also while frames are decoded; a
 * change takes effect at the next TavLib_Decode (or in the one running) and
 * never rebuilds an image already held for the current frame.
 */

/**
 * Writes the manual decode range to *low and *high (image units: hundredths
 * of a kelvin, raw counts with colourise-by-raw). A null handle writes
 * nothing; a null pointer skips its bound. Takes no lock: during a
 * concurrent TavLib_SetDecodeRange one bound may be from before it and one
 * from after. Any thread.
 */
TAV_API void TAV_CALL TavLib_GetDecodeRange(TavDevice *handle, int *low, int *high);

/**
 * Sets the manual decode range [low, high) used by the decode types with
 * TAV_GAIN_MANUAL. Any pair is stored; those types give TAV_INVALID_VALUE
 * while high is not above low. A null handle does nothing. Any thread.
 */
TAV_API void TAV_CALL TavLib_SetDecodeRange(TavDevice *handle, int low, int high);

/** The reference-subtraction switch (nonzero on); 0 for a null handle. Any thread. */
TAV_API int TAV_CALL TavLib_GetSubtractionTemp(TavDevice *handle);

/**
 * Switches the reference subtraction on (nonzero) or off (0). The
 * subtraction runs while this is nonzero and a reference image is held;
 * each pixel then reads its difference from the reference plus 27315 (a
 * pixel equal to its reference reads 0 degrees C), clamped to 0 ... 65535.
 * Setting 0 discards the reference image, so switching on again needs a
 * new TavLib_SetSubtractionTempTable. A null handle does nothing. Any thread.
 */
TAV_API void TAV_CALL TavLib_SetSubtractionTemp(TavDevice *handle, int temp);

/**
 * Stores a reference image for the subtraction: 4800 little-endian 16-bit
 * values in hundredths of a kelvin, row by row from the top (the layout of
 * TavLib_GetTempTable), 9600 bytes of `table` are copied; `size` is its size
 * in bytes. Nothing changes on a failure. Any thread.
 *
 * @retval TAV_OK              stored
 * @retval TAV_NULL_POINTER    a null handle or table
 * @retval TAV_NOT_ENOUGH_SIZE `size` below 9600
 * @retval TAV_NO_MEMORY       the reference buffer could not be allocated
 */
TAV_API TavResult TAV_CALL TavLib_SetSubtractionTempTable(TavDevice *handle, const void *table, unsigned int size);

/**
 * Copies the image held for the current frame (what decode type 1 gives:
 * 9600 bytes, after the noise filter and the subtraction) to `out` of
 * `size` bytes. Any thread.
 *
 * @retval TAV_OK              copied
 * @retval TAV_NULL_POINTER    a null handle or out
 * @retval TAV_NOT_ENOUGH_SIZE `size` below 9600 (tested first)
 * @retval TAV_NOT_YET         no image held (before the first decode of a frame, after
 *                             TavLib_FinishDecode, or when the frame could not be converted)
 */
TAV_API TavResult TAV_CALL TavLib_GetTempTable(TavDevice *handle, void *out, unsigned int size);

/** The colourise-by-raw switch; 0 for a null handle. Any thread. */
TAV_API int TAV_CALL TavLib_GetColorizeByRaw(TavDevice *handle);

/**
 * Nonzero builds the image from the raw 14-bit counts instead of
 * temperatures: no conversion and no subtraction; the noise filter, the gain
 * modes and the palettes then work on counts, and the manual decode range
 * must be given in counts. A null handle does nothing. Any thread.
 */
TAV_API void TAV_CALL TavLib_SetColorizeByRaw(TavDevice *handle, int on);

/** The circumference-correction switch; 0 for a null handle. Any thread. */
TAV_API int TAV_CALL TavLib_GetCircumferenceCorrection(TavDevice *handle);

/**
 * Nonzero raises the counts towards the edge of the sensor before they are
 * converted (up to 62.5 counts at the corners of a cold sensor, fading as it
 * warms), also for the raw counts of decode type 0. A null handle does
 * nothing. Any thread.
 */
TAV_API void TAV_CALL TavLib_SetCircumferenceCorrection(TavDevice *handle, int on);

/** The noise-filter switch; 0 for a null handle. Any thread. */
TAV_API int TAV_CALL TavLib_GetNoiseFilter(TavDevice *handle);

/**
 * Nonzero smooths each new image with an edge-keeping filter: every pixel
 * becomes a weighted mean of itself and those of its eight neighbours that
 * differ from it by less than the threshold. A null handle does nothing.
 * Any thread.
 */
TAV_API void TAV_CALL TavLib_SetNoiseFilter(TavDevice *handle, int on);

/** The noise filter's threshold, 1 to 100 (image units); 0 for a null handle. Any thread. */
TAV_API uint16_t TAV_CALL TavLib_GetNoiseFilterThreshold(TavDevice *handle);

/**
 * Sets the noise filter's threshold: 0 is stored as 1, anything above 100
 * as 100. A null handle does nothing. Any thread.
 */
TAV_API void TAV_CALL TavLib_SetNoiseFilterThreshold(TavDevice *handle, uint16_t threshold);

/** The time-based gain switch; 0 for a null handle. Any thread. */
TAV_API int TAV_CALL TavLib_GetTimeBasedAGC(TavDevice *handle);

/**
 * Nonzero makes the automatic gain modes use the window computed over a
 * stretch of the recording (TavLib_FileTimeBasedAGCSetup) instead of each
 * frame's own, while one is computed. A null handle does nothing. Any thread.
 */
TAV_API void TAV_CALL TavLib_SetTimeBasedAGC(TavDevice *handle, int on);

/**
 * The decode type of the same output family with another gain mode: manual
 * (10, 20, ... 80), non-linear automatic (11 ... 81) or linear automatic
 * (12 ... 82); TavLib_GetAutoGainType gives the non-linear one. -1 for 0, 1
 * and every value that is not a display type (13 to 19, 23 to 29, ...,
 * above 82). Need no handle; any thread.
 */
TAV_API int TAV_CALL TavLib_GetManualGainType(unsigned int type);
TAV_API int TAV_CALL TavLib_GetNonLinearAutoGainType(unsigned int type);
TAV_API int TAV_CALL TavLib_GetLinearAutoGainType(unsigned int type);
TAV_API int TAV_CALL TavLib_GetAutoGainType(unsigned int type);

/* ------------------------------------------------------------------------ */
/* Decoding                                                                  */
/* ------------------------------------------------------------------------ */

/**
 * Decodes a raw frame into `out` (`size` bytes) as decode `type`:
 * TAV_DECODE_RAW (the 14-bit counts, circumference-corrected when that is
 * on, 9600 bytes), TAV_DECODE_IMAGE (the frame's image, 9600 bytes), or a
 * display type, an output family plus a gain mode (sizes at the decode
 * types). `frame` must hold a whole raw frame (10240 bytes); `stride` is the
 * row pitch in bytes of the display types (0: rows without gaps; else at
 * least one row; types 0 and 1 ignore it).
 *
 * The first call for a frame builds its image (conversion into hundredths of
 * a kelvin, noise filter, subtraction) and the handle holds it: every later
 * call until TavLib_FinishDecode serves types other than 0 from that image,
 * whatever frame it passes, and neither filters nor subtracts it again;
 * type 0 always reflects the frame passed.
 *
 * Any thread, including the frame callback; calls on one handle are
 * serialised, calls on different handles run in parallel.
 *
 * Results, in the order they are decided:
 * @retval TAV_NULL_POINTER    a null handle, frame or out
 * @retval TAV_INVALID_STATE   the frame carries no telemetry (byte 9601 not 9), nothing done
 * @retval TAV_NO_MEMORY       a working buffer could not be allocated (when the noise
 *                             filter's buffer fails, the image is held unfiltered)
 * @retval TAV_NOT_ENOUGH_SIZE type 0 with `size` below 9600
 * @retval TAV_INVALID_STATE   no image for this frame (the camera has not taken its first
 *                             flat-field correction yet; type 0 still works)
 * @retval TAV_NOT_ENOUGH_SIZE type 1 with `size` below 9600, or a display type with `size`
 *                             below its pixel size, or below (59 x stride + one row)
 * @retval TAV_INVALID_VALUE   a type not in the table, a negative stride or one shorter
 *                             than a row, or a manual gain type while the decode range's
 *                             high is not above its low
 * @retval TAV_NO_MEMORY       an automatic gain type could not allocate its buffer
 * @retval TAV_OK              decoded
 */
TAV_API TavResult TAV_CALL TavLib_Decode(TavDevice *handle, const unsigned char *frame, unsigned char *out,
                                         unsigned int size, int stride, unsigned int type);

/**
 * Ends the current frame: the next TavLib_Decode builds a new image from
 * the frame it is given. A null handle does nothing. Any thread.
 */
TAV_API void TAV_CALL TavLib_FinishDecode(TavDevice *handle);

/* ------------------------------------------------------------------------ */
/* Telemetry and frame dump                                                  */
/* ------------------------------------------------------------------------ */

/**
 * Writes one frame as text to the file `path` (created or truncated) or, for
 * a null path, to the standard output: a heading, a "TELEMETRY" line (the
 * day and time, TIME, TIME_FFC, FCS, FPAT, FPATFC, HOUT and HOUTFC) and the
 * frame's rows of values. `pixels` holds frameWidth x frameHeight 16-bit
 * values in host order (for example decode type 0 or 1), `size` its size in
 * bytes; `telemetry` is the frame's telemetry block (byte 9600 of the raw
 * frame on); `time` is the date-time to print, null for the host's local
 * time now; nonzero `asTemperature` prints each value divided by 100 with two
 * decimals, zero prints the values as integers. Uses only the handle's
 * geometry and takes no lock. Any thread, including a frame callback.
 *
 * @retval TAV_OK              written (write errors are not reported)
 * @retval TAV_INVALID_VALUE   a null handle, pixels or telemetry
 * @retval TAV_NOT_ENOUGH_SIZE `size` below 9600
 * @retval TAV_FILE_IO_ERROR   the file could not be created
 */
TAV_API TavResult TAV_CALL TavLib_DumpFrame(TavDevice *handle, const wchar_t *path, const uint16_t *pixels,
                                            unsigned int size, const unsigned char *telemetry,
                                            const TavDateTime *time, int asTemperature);

/* ------------------------------------------------------------------------ */
/* Recording                                                                 */
/* ------------------------------------------------------------------------ */

/*
 * A recording is a YUV4MPEG2 file (W80 H65, the frame rate, and behind its
 * X tag the library version and the camera's vendor and product IDs) whose
 * FRAME records each hold one raw frame and a time line: the 64-bit
 * millisecond offset from the first frame, the frame number (from 1) and
 * the local date-time, little-endian. Only whole raw frames (10240 bytes)
 * whose first footer word is 0x0009 (telemetry present) are recorded.
 * `path` is a wide-character file name.
 */

/**
 * Opens a recording of a camera handle for an active recording: once
 * TavLib_FileWriteStart has run, every frame that capture delivers is
 * written before the frame callback sees it. Call TavLib_CaptureSetup
 * first: the header carries the frame rate it recorded (0:0 otherwise).
 * Clears the error details.
 *
 * @retval TAV_OK               the recording is open
 * @retval TAV_NULL_POINTER     a null handle
 * @retval TAV_DEVICE_NOT_READY the handle is not ready
 * @retval TAV_INVALID_STATE    a recording is already open, or `handle` is a playback handle
 * @retval TAV_FILE_IO_ERROR    the file cannot be created or written
 * @retval TAV_NO_MEMORY        no memory
 */
TAV_API TavResult TAV_CALL TavLib_FileWriteSetup(TavDevice *handle, const wchar_t *path);

/**
 * Opens a passive recording: the application adds the frames itself with
 * TavLib_FileWritePassiveAdd. `numerator`/`denominator` is the frame rate
 * for the header (for example 259/30); it also becomes the handle's frame
 * rate. A set-up that fails once its rate is accepted leaves the handle's
 * frame rate at 0/0; one refused because a recording is open (also one that
 * another thread opened meanwhile) leaves the rate alone.
 *
 * @retval (TavLib_FileWriteSetup) each result of that call, for the same cases
 * @retval TAV_INVALID_VALUE       a rate value below 0 or above 999999999 (a player could
 *                                 not read it back)
 */
TAV_API TavResult TAV_CALL TavLib_FileWritePassiveSetup(TavDevice *handle, const wchar_t *path,
                                                       int32_t numerator, int32_t denominator);

/**
 * Starts (or restarts) numbering and timing: the next frame written is
 * frame 1 at offset 0. An active recording hooks into the capture receiver
 * here. Clears the error details.
 *
 * @retval TAV_OK               started
 * @retval TAV_NULL_POINTER     a null handle
 * @retval TAV_DEVICE_NOT_READY the handle is not ready
 * @retval TAV_INVALID_STATE    no recording set up, or an active recording on a handle
 *                              without capture set up
 */
TAV_API TavResult TAV_CALL TavLib_FileWriteStart(TavDevice *handle);

/**
 * Ends the recording and closes the file; a record being written is
 * finished first. Clears the error details.
 *
 * @retval TAV_OK               closed
 * @retval TAV_NULL_POINTER     a null handle
 * @retval TAV_DEVICE_NOT_READY the handle is not ready
 * @retval TAV_INVALID_STATE    no recording open (also on a playback handle, whose file is
 *                              left alone)
 * @retval TAV_FILE_IO_ERROR    the close failed (the recording is over all the same)
 */
TAV_API TavResult TAV_CALL TavLib_FileWriteStop(TavDevice *handle);

/**
 * Hands one frame to the recording: `frame` is a raw frame of `length`
 * bytes, only read. It is written when a recording is open, `length` is
 * 10240 and the frame carries telemetry; otherwise it is skipped and the
 * frame counter does not move. Any thread, also a frame callback; records
 * go to the file in the order the calls take the recording's lock.
 *
 * @retval TAV_OK               written or skipped
 * @retval TAV_NULL_POINTER     a null handle or frame
 * @retval TAV_DEVICE_NOT_READY the handle is not ready
 */
TAV_API TavResult TAV_CALL TavLib_FileWritePassiveAdd(TavDevice *handle, const unsigned char *frame,
                                                     int32_t length);

/* ------------------------------------------------------------------------ */
/* Playback                                                                  */
/* ------------------------------------------------------------------------ */

/*
 * A recording opened with TavLib_FileReadSetup is a playback handle: start
 * and stop it with TavLib_CaptureStart and TavLib_CaptureStop. Its own
 * thread delivers the recorded frames (10240 bytes each) to the frame
 * callback, paced by their recorded offsets divided by the speed; at the
 * end of the file it calls the end-of-file callback and waits for a seek
 * or a stop. Time offsets are milliseconds on the recording's scale.
 */

/**
 * Opens the recording at `path` as a new playback handle, written to
 * `*outHandle` on success only. Both callbacks are required; `context` is
 * passed back to them. Any thread.
 *
 * @retval TAV_OK                  opened
 * @retval TAV_FILE_IO_ERROR       the file cannot be opened, or is too short for its first
 *                                 record
 * @retval TAV_INVALID_VALUE       a null `outHandle` or callback
 * @retval TAV_NO_MEMORY           no memory
 * @retval TAV_INVALID_FILE_FORMAT not a recording (header, size)
 */
TAV_API TavResult TAV_CALL TavLib_FileReadSetup(TavDevice **outHandle, const wchar_t *path,
                                               FrameCallback frameCallback, FileEndCallback endCallback,
                                               void *context);

/**
 * Asks the playback thread to pause; the frame it holds then is dropped.
 * TavLib_GetFileReadPaused is 1 at once. Outside the handle's callbacks the
 * call then waits until the thread reports that it holds still (in its
 * pause or at the end of the file), at most about 1 ms (the thread may be
 * inside a frame callback); from the callbacks it returns at once. Does
 * nothing for a null or a camera handle. Any thread, also the playback
 * callbacks.
 */
TAV_API void TAV_CALL TavLib_FileReadPause(TavDevice *handle);

/**
 * Ends a pause: the next record is delivered at once and pacing restarts
 * from it. Outside the handle's callbacks the call waits until the thread
 * reports that it left its pause, at most about 1 ms. At the end of the
 * file it only clears the pause request. Does nothing unless playback runs.
 * Any thread, also the playback callbacks.
 */
TAV_API void TAV_CALL TavLib_FileReadResume(TavDevice *handle);

/**
 * Moves a running playback to the last record whose offset is at or before
 * `timeOffset` (record 0 for any value up to the head offset); the thread
 * delivers it at once, or first after a resume when paused. Also ends the
 * wait at the end of the file, so a seek from the end-of-file callback
 * loops the recording. Any thread, also the playback callbacks. Clears
 * the error details.
 *
 * @retval TAV_OK                  moved
 * @retval TAV_NULL_POINTER        a null handle
 * @retval TAV_DEVICE_NOT_READY    the handle is not ready
 * @retval TAV_INVALID_STATE       playback not running
 * @retval TAV_NO_MEMORY           no memory
 * @retval TAV_FILE_IO_ERROR       file I/O error
 * @retval TAV_INVALID_FILE_FORMAT a damaged record
 * @retval TAV_END_OF_FILE         the target is at or after the last record's offset (the
 *                                 end-of-file callback is then called on the seeking thread)
 */
TAV_API TavResult TAV_CALL TavLib_FileReadSeek(TavDevice *handle, uint64_t timeOffset);

/**
 * Sets the speed factor (default 1.0; 2.0 plays twice as fast; 0 plays
 * without pacing). Negative values and NaN are ignored, as is a null
 * handle. Pacing restarts at the next frame. Any thread.
 */
TAV_API void TAV_CALL TavLib_SetFileReadSpeed(TavDevice *handle, double speed);

/** The speed factor; 0.0 for a null handle. Any thread. */
TAV_API double TAV_CALL TavLib_GetFileReadSpeed(TavDevice *handle);

/*
 * The file getters read one value without a lock (a value read while the
 * playback thread moves on may mix two records) and give 0, or leave `out`
 * untouched, for a null handle. Any thread.
 */

/** The offset of the last whole record. */
TAV_API uint64_t TAV_CALL TavLib_GetFileTimeLength(TavDevice *handle);

/** The offset of record 0. */
TAV_API uint64_t TAV_CALL TavLib_GetFileHeadTimeOffset(TavDevice *handle);

/** The offset of the record last read (by the playback thread or a seek). */
TAV_API uint64_t TAV_CALL TavLib_GetFileCurrentTimeOffset(TavDevice *handle);

/** The frame number of the last whole record. */
TAV_API uint32_t TAV_CALL TavLib_GetFileFrames(TavDevice *handle);

/** The frame number of the record last read. */
TAV_API uint32_t TAV_CALL TavLib_GetFileCurrentFrameNumber(TavDevice *handle);

/** Copies the date-time of record 0 to `out`. */
TAV_API void TAV_CALL TavLib_GetFileHeadDateTime(TavDevice *handle, TavDateTime *out);

/** Copies the date-time of the record last read to `out`. */
TAV_API void TAV_CALL TavLib_GetFileCurrentDateTime(TavDevice *handle, TavDateTime *out);

/** 1 from TavLib_FileReadPause to TavLib_FileReadResume (the request, not the thread's state). */
TAV_API int32_t TAV_CALL TavLib_GetFileReadPaused(TavDevice *handle);

/**
 * The error that ended the playback thread. No callback is called then;
 * stop the playback as usual.
 *
 * @retval TAV_OK                  none did (also for a null handle)
 * @retval TAV_NO_MEMORY           no memory
 * @retval TAV_FILE_IO_ERROR       file I/O error
 * @retval TAV_INVALID_FILE_FORMAT a damaged record; also after a seek met one
 */
TAV_API int32_t TAV_CALL TavLib_GetFileError(TavDevice *handle);

/**
 * Computes a gain window over a stretch of the recording, for decoding with
 * time-based gain (TavLib_SetTimeBasedAGC): every `step`-th record whose
 * offset lies after `from` (with `step` 1: from record 0) and not after
 * `to` is decoded as an image. `linear` nonzero stores the smallest and
 * largest image value; zero stores histogram-equalising bounds (multiples
 * of 1024) and a 32-bin table. The call first waits until the playback
 * thread itself holds still (in its pause, requested by the call, or at the
 * end of the file) and goes on afterwards (a pause of the application's own
 * stays). Set-ups from several threads at once run one after the other,
 * each complete; meanwhile the handle's other playback calls (pause,
 * resume, seek, speed, stop) wait for the one running, the getters do not.
 * Clears the error details. Any application thread.
 *
 * @retval TAV_OK               computed
 * @retval TAV_NULL_POINTER     a null handle
 * @retval TAV_DEVICE_NOT_READY the handle is not ready
 * @retval TAV_INVALID_VALUE    `step` 0, or (non-linear) image values of 64512 and more,
 *                              for which no 16-bit upper bound exists
 * @retval TAV_INVALID_STATE    not a playback handle, recording closed, or called from the
 *                              handle's own callbacks (also the end-of-file callback a
 *                              seek runs)
 * @retval TAV_NO_MEMORY        no memory
 * @retval TAV_FILE_IO_ERROR    file I/O error
 * @retval TAV_NOT_ENOUGH_SIZE  no usable frame in the stretch
 */
TAV_API TavResult TAV_CALL TavLib_FileTimeBasedAGCSetup(TavDevice *handle, int32_t linear, uint32_t step,
                                                       uint64_t from, uint64_t to);

#ifdef __cplusplus
}
#endif

#endif /* TAVRIN_H */
