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
 * - Functions that can fail return a result code (TavResult, 0 on success).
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
 * (or on the seeking thread when a seek runs into the end). Playback then
 * waits for a seek or a stop; a seek from inside this callback loops the
 * recording.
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

/** The detail byte of the handle's last firmware error (result 10); 0 for a null handle. */
TAV_API uint8_t TAV_CALL TavLib_GetFirmwareError(TavDevice *handle);

/** The sign-extended detail byte of the handle's last sensor error (result 11); 0 for a null handle. */
TAV_API int32_t TAV_CALL TavLib_GetSensorError(TavDevice *handle);

/* ------------------------------------------------------------------------ */
/* Library and device identity, stream properties                            */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Finding and opening cameras                                               */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Camera commands and configuration                                         */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Live capture (also starts and stops playback on a playback handle)        */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Decode settings                                                           */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Decoding                                                                  */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Telemetry and frame dump                                                  */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Recording                                                                 */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Playback                                                                  */
/* ------------------------------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* TAVRIN_H */
