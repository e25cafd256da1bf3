// The test source filter, installed for the suites that run over the
// DirectShow backend (TAVRIN_TEST_OVER_DSHOW): every virtual camera on the
// bus is a video input device of the system, whose capture filter is the
// test source filter (source_filter.cpp) playing that camera.
//
// install() loads the filter's DLL into this process and attaches the
// bridge to this process's virtual cameras, registers the filter's class
// (InprocServer32, the DLL beside the test program) and hides the virtual
// cameras from the virtual backend's own list. The devices themselves are
// registered under the video input category, one instance key per plugged
// camera (FriendlyName, CLSID, DevicePath), at the moment the system
// device enumerator is made: this process registers a class object of its
// own for the enumerator's class, which brings the instance keys in step
// with the bus (a camera plugged since: a new key; unplugged or
// restarting: its key gone) and then hands out the system's enumerator.
// So every device list the backend makes sees the bus as it is, the way a
// real system's list follows its hot-plugs.
//
// The instance keys are in the Wine prefix's registry, shared by every
// process of the prefix: the suites over this backend run one at a time
// (ctest RESOURCE_LOCK), and each enumeration drops keys left by another.
#pragma once

namespace tavrin_test {

class TestSourceFilter {
public:
    TestSourceFilter() = default;
    ~TestSourceFilter() { uninstall(); }
    TestSourceFilter(const TestSourceFilter&) = delete;
    TestSourceFilter& operator=(const TestSourceFilter&) = delete;

    // False (with a test failure) when the DLL or the registry cannot be set up.
    bool install();
    void uninstall();

    // Brings the registered devices in step with the bus now.
    static void synchronise();

private:
    bool installed_ = false;
    unsigned long classRegistration_ = 0;
};

}  // namespace tavrin_test
