/*
 * tavrin virtual camera: simulated video input devices and the camera
 * firmware behind them, for tests, demos and for trying the kit without
 * hardware.
 *
 * The virtual devices are platform state, like the operating system's own
 * device list: they are global to the process, the library never plugs one
 * on its own, and TavLib_GetDevices finds them exactly as it finds cameras.
 * A plugged thermal camera answers the extension-unit controls 1 to 12 as
 * the real firmware does; a plain webcam has no extension unit and is passed
 * over by the library.
 *
 * Conventions
 * - A device is named by the id that TavVirtual_Plug gives (1, 2, ...). A
 *   device that restarts (configuration bit 15) keeps its id; one that is
 *   unplugged loses it.
 * - Functions that can fail return a TavResult: 0; 3 for an id that names no
 *   device; 20 for a null pointer; 21 for a value out of range; 2 out of
 *   memory.
 * - Platform statuses (the `status` arguments and the request log) are
 *   signed 32-bit values in the HRESULT convention: 0 success, negative a
 *   failure, e.g. 0x80070015 "not ready", 0x800700EA "more data",
 *   0x80004005 "unspecified failure".
 * - Every function may be called from any thread at any time, also while
 *   the library talks to the devices; each takes effect at once, between two
 *   requests of the library.
 */
#ifndef TAVRIN_VIRTUAL_H
#define TAVRIN_VIRTUAL_H

#include "tavrin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Devices                                                                   */
/* ------------------------------------------------------------------------ */

/** Kinds of virtual device. */
enum {
    TAV_VIRTUAL_THERMAL_CAMERA = 0, /**< the thermal camera, with its extension unit */
    TAV_VIRTUAL_WEBCAM = 1          /**< a plain webcam: a video input device without one */
};

/** What a plugged device is. TavVirtual_DefaultCamera fills one with defaults. */
typedef struct TavVirtualCamera {
    int32_t kind;               /**< TAV_VIRTUAL_THERMAL_CAMERA or TAV_VIRTUAL_WEBCAM */
    uint16_t vendorID;          /**< identity block, bytes 0-1 */
    uint16_t productID;         /**< bytes 2-3; 0x2310 gets its clock written at opening */
    uint16_t releaseNumber;     /**< bytes 4-5 */
    uint16_t firmwareVersion;   /**< bytes 6-7; below 0x0100 the library refuses the camera */
    uint8_t serialNumber[8];    /**< bytes 8-15; all zero: made from the device id */
    uint8_t identityTail[8];    /**< bytes 16-23, not interpreted by the library */
    const wchar_t *devicePath;  /**< "DevicePath"; null: made from the identity (unique per id) */
    const wchar_t *friendlyName;/**< "FriendlyName"; null: "Virtual thermal camera" or "Virtual webcam" */
    uint32_t nodeCount;         /**< topology nodes, at most 32 */
    uint32_t extensionUnitNode; /**< the extension unit's node index (thermal camera only) */
} TavVirtualCamera;

/**
 * Fills `camera` with a thermal camera: vendor 0x7A56, product 0x2310,
 * release 0x0001, firmware 0x0102, serial made from the id, three nodes with
 * the extension unit at node 2, default path and name. Nothing for null.
 */
TAV_API void TAV_CALL TavVirtual_DefaultCamera(TavVirtualCamera *camera);

/**
 * Plugs a device in (it appears at the end of the device list) and gives
 * its id in `*id`. The strings are copied. 20 for a null argument, 21 for an
 * unknown kind, a node count of 0 or above 32, an extension unit outside the
 * nodes, or a path or name of more than 1023 characters.
 */
TAV_API TavResult TAV_CALL TavVirtual_Plug(const TavVirtualCamera *camera, int32_t *id);

/**
 * Unplugs a device (also one that is restarting). Its platform objects stay
 * valid for whoever holds them, but every request to the camera fails from
 * now on (0x8007048F "device not connected").
 */
TAV_API TavResult TAV_CALL TavVirtual_Unplug(int32_t id);

/** 1 while the device is plugged in and not restarting, else 0 (also for an unknown id). */
TAV_API int32_t TAV_CALL TavVirtual_IsPlugged(int32_t id);

/**
 * Unplugs every device and clears every fault and setting, so that the next
 * device is id 1 again; for test fixtures. Objects still held keep working
 * as those of unplugged devices.
 */
TAV_API void TAV_CALL TavVirtual_Reset(void);

/**
 * The number of the virtual platform objects alive now (device lists,
 * monikers, property bags, capture filters, control and topology
 * interfaces, handle providers), over all devices. A test that has released
 * everything it opened sees 0: a leaked or doubly released reference shows.
 */
TAV_API uint32_t TAV_CALL TavVirtual_LiveObjects(void);

/* ------------------------------------------------------------------------ */
/* Capture filters                                                           */
/* ------------------------------------------------------------------------ */

/**
 * Gives the capture filter of a plugged device in `*filter`, with one
 * reference that the caller gives back with TavVirtual_ReleaseCaptureFilter
 * (e.g. to call TavLib_GetDeviceByCaptureFilter). 3 when the device is not
 * plugged in; the bind fault of TavVirtual_SetFault does not apply here.
 */
TAV_API TavResult TAV_CALL TavVirtual_GetCaptureFilter(int32_t id, TavCaptureFilter **filter);

/** Gives back one reference to a virtual capture filter; nothing for null. */
TAV_API void TAV_CALL TavVirtual_ReleaseCaptureFilter(TavCaptureFilter *filter);

/** The current reference count of a virtual capture filter; 0 for null. */
TAV_API uint32_t TAV_CALL TavVirtual_FilterReferences(TavCaptureFilter *filter);

/**
 * Makes the device's capture filters answer the handle-provider interface
 * of an outside component (`enabled` 1) giving `device` and `status`, or
 * stop answering it (`enabled` 0). The provider does not own `device`.
 */
TAV_API TavResult TAV_CALL TavVirtual_SetHandleProvider(int32_t id, int32_t enabled,
                                                        TavDevice *device, int32_t status);

/* ------------------------------------------------------------------------ */
/* Topology and faults of the platform objects                               */
/* ------------------------------------------------------------------------ */

/**
 * Sets the type GUID (16 bytes, standard layout) of one topology node; a
 * node of the device-specific type {941C7AC0-C559-11D0-8A2B-00A0C9255AC1}
 * that is not the extension unit does not know the command property set
 * (0x80070492). 21 for a node outside the topology.
 */
TAV_API TavResult TAV_CALL TavVirtual_SetNodeType(int32_t id, uint32_t node, const uint8_t type[16]);

/**
 * Scripts the extension unit's answer to the probe (a read of control 1
 * without a data buffer): the next `notReadyAnswers` probes answer
 * 0x80070015 "not ready", the later ones `finalStatus` (0x800700EA "more
 * data" by default; 0, or any failure that makes the node not qualify).
 */
TAV_API TavResult TAV_CALL TavVirtual_SetProbe(int32_t id, uint32_t notReadyAnswers,
                                               int32_t finalStatus);

/** Points at which a device's platform objects can be made to fail. */
enum {
    TAV_VIRTUAL_FAULT_BIND_FILTER = 1,   /**< the moniker's bind to the capture filter */
    TAV_VIRTUAL_FAULT_PROPERTY_BAG = 2,  /**< the moniker's bind to its properties */
    TAV_VIRTUAL_FAULT_DEVICE_PATH = 3,   /**< reading "DevicePath" */
    TAV_VIRTUAL_FAULT_FRIENDLY_NAME = 4, /**< reading "FriendlyName" */
    TAV_VIRTUAL_FAULT_KS_CONTROL = 5,    /**< the filter's control interface */
    TAV_VIRTUAL_FAULT_TOPOLOGY = 6,      /**< the filter's topology interface */
    TAV_VIRTUAL_FAULT_NODE_COUNT = 7,    /**< reading the number of nodes */
    TAV_VIRTUAL_FAULT_NODE_TYPE = 8      /**< reading a node's type (every node) */
};

/**
 * Makes the operation at `point` answer `status` from now on (a failure
 * status), or work again (`status` 0). 21 for an unknown point or a status
 * that is not a failure.
 */
TAV_API TavResult TAV_CALL TavVirtual_SetFault(int32_t id, int32_t point, int32_t status);

/**
 * Makes the creation of the device list answer `status` (a failure), or
 * work again (0). 21 for a status that is not a failure or 0.
 */
TAV_API TavResult TAV_CALL TavVirtual_SetDeviceListFault(int32_t status);

/* ------------------------------------------------------------------------ */
/* Firmware                                                                  */
/* ------------------------------------------------------------------------ */

/**
 * Makes the next `count` requests to extension-unit control `control`
 * (1-12, either direction, with a data buffer) answer `status` (any status,
 * success included) without reaching the firmware. Faults given for a
 * control earlier and not used up are replaced. 21 for another control.
 */
TAV_API TavResult TAV_CALL TavVirtual_FailRequests(int32_t id, uint32_t control, uint32_t count,
                                                   int32_t status);

/**
 * From now on every camera command (read, write, run) answers the
 * "still working" pair (1, 1) to its first `polls` status reads.
 */
TAV_API TavResult TAV_CALL TavVirtual_SetBusyPolls(int32_t id, uint32_t polls);

/**
 * Adds one answer to the device's script: the next status read of a command
 * (controls 4, 5, 8 or 10) that finds the script not empty answers this
 * status and detail byte and takes it off. (1, 1) is "still working"; a
 * status of 0 completes the command with its value; any other pair ends
 * the command without effect. The script goes before the busy polls.
 */
TAV_API TavResult TAV_CALL TavVirtual_QueueStatus(int32_t id, uint8_t status, uint8_t detail);

/**
 * Sets the value that the firmware holds for command code `code` (what a
 * read of that code answers; writes replace it), `length` bytes, at most 32.
 */
TAV_API TavResult TAV_CALL TavVirtual_SetCommandValue(int32_t id, uint16_t code,
                                                      const uint8_t *bytes, uint32_t length);

/**
 * Copies the value held for `code` to `bytes` (at most `capacity` bytes)
 * and gives its length in `*length` (0 for a code never written).
 */
TAV_API TavResult TAV_CALL TavVirtual_GetCommandValue(int32_t id, uint16_t code, uint8_t *bytes,
                                                      uint32_t capacity, uint32_t *length);

/**
 * The number of camera commands that the firmware has completed with
 * status 0 (reads, writes and runs), in `*count`.
 */
TAV_API TavResult TAV_CALL TavVirtual_GetCompletedCommands(int32_t id, uint32_t *count);

/** Sets the stream-active flag byte (control 2). */
TAV_API TavResult TAV_CALL TavVirtual_SetStreamActive(int32_t id, uint8_t flag);

/** Sets the configuration word (control 11) without a restart. */
TAV_API TavResult TAV_CALL TavVirtual_SetConfigWord(int32_t id, uint16_t value);

/** The configuration word as the camera holds it, in `*value`. */
TAV_API TavResult TAV_CALL TavVirtual_GetConfigWord(int32_t id, uint16_t *value);

/**
 * How the device restarts when bit 15 of its configuration word is written:
 * it leaves the device list at once and comes back `delayMilliseconds`
 * later (500 by default; negative: it never comes back), with the same
 * identity, path and id, or, when `replacementSerial` (8 bytes) is not
 * null, with that serial number, playing another camera put in its place.
 * The stored word keeps the written value without bit 15.
 */
TAV_API TavResult TAV_CALL TavVirtual_SetRestart(int32_t id, int32_t delayMilliseconds,
                                                 const uint8_t *replacementSerial);

/** The number of restarts the device has begun, in `*count`. */
TAV_API TavResult TAV_CALL TavVirtual_GetRestarts(int32_t id, uint32_t *count);

/**
 * The last clock block (control 12, 8 bytes) written to the device, in
 * `block` (zeros when none), and the number of clock writes in `*writes`
 * (either may be null).
 */
TAV_API TavResult TAV_CALL TavVirtual_GetClock(int32_t id, uint8_t block[8], uint32_t *writes);

/* ------------------------------------------------------------------------ */
/* Request log                                                               */
/* ------------------------------------------------------------------------ */

/**
 * One kernel-streaming property request that reached a device's control
 * interface, as it came in and as the device answered it.
 */
typedef struct TavVirtualRequest {
    uint64_t tickMilliseconds;  /**< monotonic milliseconds when the request came in */
    uint32_t propertyLength;    /**< length of the property the library passed (32) */
    uint8_t set[16];            /**< the property set GUID bytes */
    uint32_t control;           /**< the property id: the extension-unit control */
    uint32_t flags;             /**< 0x10000001 for a read, 0x10000002 for a write */
    uint32_t node;              /**< the node id */
    uint32_t reserved;          /**< the node property's last word */
    int32_t write;              /**< 1 when flags asks to set */
    int32_t hasBuffer;          /**< 1 when a data buffer was given */
    uint32_t length;            /**< the data length given */
    uint8_t data[64];           /**< a write: the bytes sent; a read: the bytes answered (first 64) */
    int32_t status;             /**< the device's answer */
} TavVirtualRequest;

/**
 * The number of requests in the device's log. The log keeps the last 16384
 * requests, across restarts.
 */
TAV_API uint32_t TAV_CALL TavVirtual_GetRequestCount(int32_t id);

/** Copies request `index` (0 the oldest kept) of the log; 21 past the end. */
TAV_API TavResult TAV_CALL TavVirtual_GetRequest(int32_t id, uint32_t index,
                                                 TavVirtualRequest *request);

/** Empties the device's request log. */
TAV_API TavResult TAV_CALL TavVirtual_ClearRequests(int32_t id);

/* ------------------------------------------------------------------------ */
/* Streaming                                                                 */
/* ------------------------------------------------------------------------ */

/*
 * A plugged camera streams while a capture graph built from it runs
 * (TavLib_CaptureSetup, TavLib_CaptureStart): on a delivery thread of its
 * own it hands one frame after the other to the library, each from the
 * camera's own buffer (the library's frame callback receives that very
 * memory). Frames come at the stream's rate (259/30, about 8.63 frames per
 * second, unless changed) from one of three sources: the synthetic scene
 * (what every thermal camera streams when plugged, seeded with its id),
 * frames the caller supplies, or a recording file played in a loop.
 * Changes take effect at the next frame, also while the camera streams.
 * Stopping the graph waits for a delivery in progress; unplugging (or a
 * restart) ends the stream, and TavVirtual_Unplug waits for a delivery in
 * progress unless it is called from inside one. The stream-active flag of
 * the firmware (TavVirtual_SetStreamActive) is a separate setting: the
 * camera does not change it when a graph runs.
 *
 * Raw frames of the thermal camera: 80 x 60 pixel words and 4 footer lines
 * of 80 words, every word big-endian, 10240 bytes; pixel values are 14-bit
 * counts. The first footer line starts with the telemetry marker 0x0009 and
 * holds TIME (words 1-2, the camera's millisecond clock), FCS (bits 12-13 of
 * word 3), FPAT (word 24, sensor temperature in 0.01 K), HOUT (word 26,
 * housing temperature), FPATFC (29), TIME_FFC (30-31) and HOUTFC (32), the
 * values at the last flat-field correction.
 */

/** Sources of a stream. */
enum {
    TAV_VIRTUAL_SOURCE_SCENE = 0,     /**< the synthetic scene */
    TAV_VIRTUAL_SOURCE_FRAMES = 1,    /**< frames the caller supplied */
    TAV_VIRTUAL_SOURCE_RECORDING = 2  /**< a recording file, in a loop */
};

/**
 * The synthetic scene: a room at about 22 degrees C with a gentle gradient,
 * a person at about 34 degrees C walking to and fro across the picture, a
 * small hot object (60 degrees C, 4 x 4 pixels) near the top, and a few
 * counts of noise, turned into counts the way the camera's sensor responds
 * given the frame's own telemetry (so the library decodes it back to those
 * temperatures). The camera clock runs in real milliseconds from power-on;
 * the sensor temperature drifts slowly; a flat-field correction is taken
 * 1 s after power-on and then every `ffcIntervalMilliseconds`. Equal
 * settings, frame numbers and clock times give equal frames.
 * TavVirtual_DefaultScene fills one with defaults.
 */
typedef struct TavVirtualScene {
    uint32_t seed;                    /**< noise, motion and the hot object's place */
    uint32_t ffcIntervalMilliseconds; /**< 180000 (3 minutes); 0: only the correction at power-on */
    int32_t warmUp;                   /**< 1: the camera was just switched on (clock from 0, sensor warming up,
                                           no image before the first correction); 0: it has been on for 10
                                           minutes (clock from 600000) */
    int32_t telemetry;                /**< 1: footer with the marker and the telemetry words; 0: footer all zero */
} TavVirtualScene;

/** Fills `scene` with the defaults and `seed`: corrections every 3 minutes, no warm-up, telemetry on. */
TAV_API void TAV_CALL TavVirtual_DefaultScene(TavVirtualScene *scene, uint32_t seed);

/**
 * Plugs in a thermal camera with the defaults of TavVirtual_DefaultCamera
 * that streams the synthetic scene with `seed` at 259/30: what an
 * application needs for a first try without hardware. Gives its id.
 * 20 for a null `id`.
 */
TAV_API TavResult TAV_CALL TavVirtual_PlugSceneCamera(uint32_t seed, int32_t *id);

/**
 * Plugs in a thermal camera with the defaults of TavVirtual_DefaultCamera
 * that streams the recording at `path` in a loop, paced by the recorded
 * time offsets (TavVirtual_SetStreamRecording). Gives its id; on a failure
 * nothing is plugged. 20 for a null argument, 23 the file cannot be read,
 * 24 it is not a recording.
 */
TAV_API TavResult TAV_CALL TavVirtual_PlugReplayCamera(const wchar_t *path, int32_t *id);

/** Makes the camera stream the synthetic scene `scene` (copied). 21 for a warmUp or telemetry not 0 or 1. */
TAV_API TavResult TAV_CALL TavVirtual_SetStreamScene(int32_t id, const TavVirtualScene *scene);

/**
 * Makes the camera stream `count` frames of `frameLength` bytes each, taken
 * back to back from `frames` (copied now): in order, then again from the
 * first when `loop` is 1, or once when it is 0 (the stream then delivers
 * nothing more until the source changes). Any length is delivered as it is
 * (the library does not check it). 21 for a count or length of 0, more than
 * 1048576 bytes per frame or 256 MiB in all.
 */
TAV_API TavResult TAV_CALL TavVirtual_SetStreamFrames(int32_t id, const unsigned char *frames, uint32_t frameLength,
                                                      uint32_t count, int32_t loop);

/**
 * Makes the camera stream the recording at `path` (a wide-character name):
 * after its one header line (ended by a line feed), records of a 6-byte
 * FRAME tag, 10240 frame bytes and a 160-byte time line; the frame bytes of
 * one record after the other are streamed, and at the end of the file, at a
 * partial record or at a damaged tag, the recording starts again from its
 * first record. `paced` 1 keeps the recorded time offsets between frames
 * (one frame period of the stream's rate after the last record before the
 * first again); 0 streams at the stream's rate. The file is checked now and
 * read while streaming. 23 the file cannot be opened or read, 24 it does
 * not begin with a "YUV4MPEG2" line of at most 1024 characters followed by
 * one whole record with its FRAME tag; the source is unchanged then.
 */
TAV_API TavResult TAV_CALL TavVirtual_SetStreamRecording(int32_t id, const wchar_t *path, int32_t paced);

/**
 * Sets the stream's rate to `numerator` / `denominator` frames per second
 * (259 / 30 by default); a `numerator` of 0 streams as fast as the
 * receiver takes the frames. A stream that falls behind by more than a
 * frame starts its schedule again instead of catching up. 21 for a
 * denominator of 0 with a non-zero numerator, or a rate above 100000 fps.
 */
TAV_API TavResult TAV_CALL TavVirtual_SetStreamRate(int32_t id, uint32_t numerator, uint32_t denominator);

/** What a camera's stream has done; TavVirtual_GetStreamInfo fills it. */
typedef struct TavVirtualStreamInfo {
    int32_t streaming;                /**< 1 while a running graph delivers the camera's frames */
    uint64_t framesDelivered;         /**< frames handed to a receiver since the camera was plugged in */
    const unsigned char *lastFrame;   /**< the camera's buffer that held the last delivered frame: an address
                                           to compare with what a frame callback received, not to read */
    int32_t lastLength;               /**< that frame's length in bytes */
    int32_t lastTimesCleared;         /**< 1 when the receiver cleared the last sample's times */
    int32_t lastSyncPoint;            /**< 1 when it marked the last sample a sync point */
    int32_t lastDiscontinuity;        /**< 1 when it marked the last sample a discontinuity */
} TavVirtualStreamInfo;

/** Fills `info` for the camera. */
TAV_API TavResult TAV_CALL TavVirtual_GetStreamInfo(int32_t id, TavVirtualStreamInfo *info);

/**
 * Writes the synthetic frame that `scene` gives for frame number
 * `frameIndex` (the noise's sequence) at camera clock `clockMilliseconds`
 * into `frame` (at least 10240 bytes): what a streaming camera delivers,
 * without a camera. 20 for a null pointer, 6 for a `size` below 10240.
 */
TAV_API TavResult TAV_CALL TavVirtual_RenderSceneFrame(const TavVirtualScene *scene, uint32_t frameIndex,
                                                       uint32_t clockMilliseconds, unsigned char *frame,
                                                       uint32_t size);

/** Points at which the capture graph can be made to fail. */
enum {
    /* The graph's own objects, for every graph built from now on (id 0). */
    TAV_VIRTUAL_GRAPH_CREATE = 1,            /**< creating the filter graph */
    TAV_VIRTUAL_GRAPH_CREATE_GRABBER = 2,    /**< creating the sample grabber filter */
    TAV_VIRTUAL_GRAPH_GRABBER_INTERFACE = 3, /**< asking the grabber filter for its grabber interface */
    TAV_VIRTUAL_GRAPH_SET_CALLBACK = 4,      /**< setting the grabber's receiver */
    TAV_VIRTUAL_GRAPH_CREATE_RENDERER = 5,   /**< creating the null renderer */
    TAV_VIRTUAL_GRAPH_CONNECT_RENDERER = 6,  /**< connecting the grabber to the renderer */
    TAV_VIRTUAL_GRAPH_MEDIA_CONTROL = 7,     /**< asking a graph for its media control (start and stop) */
    /* A device's part (its id). */
    TAV_VIRTUAL_GRAPH_ADD_FILTER = 8,        /**< adding its capture filter to a graph */
    TAV_VIRTUAL_GRAPH_ENUM_PINS = 9,         /**< listing its capture filter's pins */
    TAV_VIRTUAL_GRAPH_CONNECT = 10,          /**< connecting its capture pin */
    TAV_VIRTUAL_GRAPH_RUN = 11,              /**< running a graph with it: a failure, or 1 "false" (the graph
                                                  still changes state, and streams all the same) */
    TAV_VIRTUAL_GRAPH_STOP = 12              /**< stopping a graph with it: a failure, and the stream goes on
                                                  (until a stop succeeds or the graph is released) */
};

/**
 * Makes the operation at `point` answer `status` from now on, or work again
 * (`status` 0). Points 1 to 7 belong to no device and take `id` 0; points 8
 * to 12 take the id of a device. `status` is a failure, or 1 for
 * TAV_VIRTUAL_GRAPH_RUN. 21 for an unknown point, an id of the wrong kind
 * (0 for a device point, non-zero for the others) or a status not allowed
 * there; 3 for a device id that names no device.
 */
TAV_API TavResult TAV_CALL TavVirtual_SetGraphFault(int32_t id, int32_t point, int32_t status);

#ifdef __cplusplus
}
#endif

#endif /* TAVRIN_VIRTUAL_H */
