// The DirectShow and kernel-streaming interfaces the DirectShow backend
// calls, and the few declarations the toolchain's headers lack: the
// topology interface of a kernel-streaming filter and the class ids of the
// Sample Grabber and the Null Renderer (their values are in the toolchain's
// strmiids library). Private to library/platform/dshow/ (and to the test
// source filter that implements the same interfaces).
#pragma once

#include <windows.h>

#include <dshow.h>
#include <ks.h>
#include <ksproxy.h>
#include <qedit.h>

extern "C" {
// {C1F400A0-3F08-11D3-9F0B-006008039E37}
extern const CLSID CLSID_SampleGrabber;
// {C1F400A4-3F08-11D3-9F0B-006008039E37}
extern const CLSID CLSID_NullRenderer;
}

// IKsTopologyInfo {720D4AC0-7533-11D0-A5D6-28DB04C10000}: the nodes and
// connections of a kernel-streaming filter's topology, as its proxy
// reports them.
struct KsTopologyConnection {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
};

inline constexpr GUID kIidKsTopologyInfo = {0x720d4ac0, 0x7533, 0x11d0, {0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00}};

struct IKsTopologyInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_NumCategories(DWORD* numCategories) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Category(DWORD index, GUID* category) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NumConnections(DWORD* numConnections) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ConnectionInfo(DWORD index, KsTopologyConnection* connectionInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NodeName(DWORD nodeId, WCHAR* nodeName, DWORD bufSize,
                                                   DWORD* nameLen) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NumNodes(DWORD* numNodes) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NodeType(DWORD nodeId, GUID* nodeType) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateNodeInstance(DWORD nodeId, REFIID iid, void** object) = 0;
};

// The interface of an outside component that stands behind a capture
// filter and already holds a device handle for it.
inline constexpr GUID kIidHandleProvider = {0x7042a180, 0xd00c, 0x4178, {0xbf, 0x13, 0x08, 0xcb, 0xd0, 0x2c, 0x84, 0x19}};

struct TavDevice;
struct IDeviceHandleProvider : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ProvideDevice(TavDevice** device) = 0;
};
