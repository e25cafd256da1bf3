// A ready handle with the camera's geometry and identity, for recorder tests
// before live cameras can be opened through enumeration: what camera
// opening leaves in a handle, made directly.
#pragma once

#include <gtest/gtest.h>

#include "core/device_handle.h"
#include "tavrin.h"

namespace tavtest {

class CameraHandle {
public:
    explicit CameraHandle(uint16_t vendor = 0x1234, uint16_t product = 0x5678) {
        EXPECT_EQ(tavrin::createHandle(&handle_), TAV_OK);
        handle_->ready = 1;
        handle_->frameWidth = 80;
        handle_->frameHeight = 60;
        handle_->footerLines = 4;
        handle_->telemetryDataLines = 3;
        handle_->pixelCount = 4800;
        handle_->imageBytes = 9600;
        handle_->identity.vendorID = vendor;
        handle_->identity.productID = product;
    }
    ~CameraHandle() { TavLib_Release(handle_); }
    CameraHandle(const CameraHandle&) = delete;
    CameraHandle& operator=(const CameraHandle&) = delete;

    // Releases the handle now (TavLib_Release), as an application would.
    void release() {
        TavLib_Release(handle_);
        handle_ = nullptr;
    }

    TavDevice* get() const { return handle_; }
    TavDevice* operator->() const { return handle_; }
    operator TavDevice*() const { return handle_; }  // NOLINT: used where the API takes a handle

private:
    TavDevice* handle_ = nullptr;
};

}  // namespace tavtest
