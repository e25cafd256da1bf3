// The link between the test source filter (a COM in-process server DLL)
// and the test program that loaded it. COM loads the DLL into the test
// process, so the filter reaches the virtual cameras of that process
// through these functions, which the test program hands over once with
// TavTestSource_Attach (the DLL's one export besides the COM entries) and
// takes back with TavTestSource_Attach(nullptr). A filter instance names
// its camera by the DevicePath of its property bag.
#pragma once

#include <cstdint>

extern "C" {

// Receives one frame on the bridge's delivery thread: the bytes are lent
// for the call.
typedef void (*TavTestSourceFrameSink)(void* context, const uint8_t* bytes, int32_t length);

struct TavTestSourceBridge {
    // Opens the camera at `devicePath` as it is now: a status (HRESULT
    // convention) and, on success, a session the other calls take.
    int32_t (*open)(const wchar_t* devicePath, void** session);
    void (*close)(void* session);
    // One kernel-streaming property request to the camera's extension-unit
    // control, as IKsControl::KsProperty takes it.
    int32_t (*property)(void* session, const void* property, uint32_t propertyLength, void* data,
                        uint32_t dataLength, uint32_t* bytesReturned);
    // Whether the camera is still there (kOk) or has gone since the session
    // opened (a failure status).
    int32_t (*present)(void* session);
    // The camera's topology.
    int32_t (*nodeCount)(void* session, uint32_t* count);
    int32_t (*nodeType)(void* session, uint32_t node, uint8_t type[16]);
    // Starts the camera's stream, every frame to `sink` at the camera's own
    // rate until stopStream, which returns once no frame is being handed
    // over.
    int32_t (*startStream)(void* session, TavTestSourceFrameSink sink, void* context);
    void (*stopStream)(void* session);
};

typedef void(__cdecl* TavTestSourceAttachFunction)(const TavTestSourceBridge* bridge);
}

// {5C1A33E0-7B0D-4E6A-9F52-3D8C1E7A2B41}: the class of the test source filter.
#define TAV_TEST_SOURCE_CLSID_STRING L"{5C1A33E0-7B0D-4E6A-9F52-3D8C1E7A2B41}"
#define TAV_TEST_SOURCE_CLSID_INIT \
    {0x5c1a33e0, 0x7b0d, 0x4e6a, {0x9f, 0x52, 0x3d, 0x8c, 0x1e, 0x7a, 0x2b, 0x41}}
