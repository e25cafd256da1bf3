// The V4L2 backend's device list: the uvcvideo video-capture nodes of
// /sys/class/video4linux in numeric order, each with a stable device path
// made from the USB identity, so that a camera keeps its path across a
// restart or a re-plug into the same port.
#include <linux/videodev2.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/v4l2/v4l2_objects.h"
#include "platform/v4l2/v4l2_status.h"

namespace tavrin::platform::v4l2 {

namespace {

constexpr size_t kSerialCharacters = 64;

struct NodeEntry {
    std::string nodeName;      // "video0"
    std::string devicePath;    // "/dev/video0"
    std::string friendlyName;  // the class node's "name", UTF-8
    std::string stablePath;    // what the library knows the camera by
    std::string usbDirectory;  // the USB device in sysfs
    int interfaceNumber = 0;   // the VideoControl interface
};

std::string trimmed(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' ')) --end;
    return text.substr(0, end);
}

std::string attribute(Kernel& kernel, const std::string& path) {
    std::string value;
    if (!kernel.readFile(path, value)) return std::string();
    return trimmed(value);
}

// The number of a "videoN" name, or -1 for any other name.
long nodeNumber(const std::string& name) {
    if (name.size() <= 5 || name.compare(0, 5, "video") != 0) return -1;
    long number = 0;
    for (size_t i = 5; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])) || number > 100000000) return -1;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

std::string parentDirectory(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Letters, digits and ".-_" pass; anything else (separators, spaces,
// control characters) becomes '_', so a serial cannot change the path's
// shape.
std::string pathSafe(const std::string& text, size_t limit) {
    std::string safe;
    for (char c : text) {
        if (safe.size() == limit) break;
        const auto u = static_cast<unsigned char>(c);
        safe += (std::isalnum(u) || c == '.' || c == '-' || c == '_') ? c : '_';
    }
    return safe;
}

// "usb-7a56-2310-serial-0123abcd-if00", or with "port-1-2.3" in place of
// the serial when the camera has none: never the video node's number or
// the bus's device number, which change when the camera comes back.
std::string stablePath(const std::string& vendor, const std::string& product, const std::string& serial,
                       const std::string& port, int interfaceNumber) {
    char interfacePart[16];
    std::snprintf(interfacePart, sizeof interfacePart, "-if%02x", interfaceNumber & 0xFF);
    std::string path = "usb-" + pathSafe(vendor, 4) + "-" + pathSafe(product, 4);
    if (!serial.empty()) {
        path += "-serial-" + pathSafe(serial, kSerialCharacters);
    } else {
        path += "-port-" + pathSafe(port, kSerialCharacters);
    }
    return path + interfacePart;
}

enum class NodeCheck { Camera, NotACamera, Denied };

// Whether the node is a uvcvideo video-capture node that streams. The
// driver's metadata nodes and other drivers' nodes are not.
NodeCheck checkNode(Kernel& kernel, const std::string& devicePath) {
    const int fd = kernel.openNode(devicePath);
    if (fd < 0) return fd == -EACCES || fd == -EPERM ? NodeCheck::Denied : NodeCheck::NotACamera;
    v4l2_capability capability{};
    const int result = kernel.ioctl(fd, VIDIOC_QUERYCAP, &capability);
    kernel.closeNode(fd);
    if (result < 0) return NodeCheck::NotACamera;
    if (std::strncmp(reinterpret_cast<const char*>(capability.driver), "uvcvideo", sizeof capability.driver) != 0) {
        return NodeCheck::NotACamera;
    }
    const uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps : capability.capabilities;
    const uint32_t needed = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    return (caps & needed) == needed ? NodeCheck::Camera : NodeCheck::NotACamera;
}

// UTF-8 to a wide string; a byte that does not begin a well-formed
// character becomes U+FFFD.
std::wstring wideFromUtf8(const std::string& text) {
    std::wstring wide;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        uint32_t code = 0;
        size_t extra = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F;
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F;
            extra = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07;
            extra = 3;
        } else {
            wide += L'\uFFFD';
            ++i;
            continue;
        }
        bool valid = true;
        for (size_t k = 1; valid && k <= extra; ++k) {
            if (i + k >= text.size()) {
                valid = false;
                break;
            }
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            code = code << 6 | (next & 0x3F);
        }
        static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (!valid || code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            wide += L'\uFFFD';
            ++i;
            continue;
        }
        wide += static_cast<wchar_t>(code);
        i += extra + 1;
    }
    return wide;
}

class V4l2PropertyBag final : public Counted<PropertyBag> {
public:
    V4l2PropertyBag(std::wstring friendlyName, std::wstring devicePath)
        : friendlyName_(std::move(friendlyName)), devicePath_(std::move(devicePath)) {}

    Status readString(const wchar_t* name, std::wstring& value) override {
        value.clear();
        if (name == nullptr) return kBadPointer;
        try {
            if (std::wcscmp(name, L"FriendlyName") == 0) {
                value = friendlyName_;
                return kOk;
            }
            if (std::wcscmp(name, L"DevicePath") == 0) {
                value = devicePath_;
                return kOk;
            }
        } catch (...) {
            return kOutOfMemory;
        }
        return kInvalidArgument;  // no such property
    }

private:
    const std::wstring friendlyName_;
    const std::wstring devicePath_;
};

class V4l2Moniker final : public Counted<Moniker> {
public:
    V4l2Moniker(Kernel& kernel, NodeEntry entry) : kernel_(kernel), entry_(std::move(entry)) {}

    Status bindToFilter(CaptureFilter** filter) override {
        if (filter == nullptr) return kBadPointer;
        *filter = nullptr;
        std::string descriptors;
        std::vector<ExtensionUnit> units;
        try {
            // A camera whose descriptors cannot be read has no extension
            // unit the library could find: a filter without topology nodes.
            if (kernel_.readFile(entry_.usbDirectory + "/descriptors", descriptors)) {
                units = parseExtensionUnits(descriptors, entry_.interfaceNumber);
            }
        } catch (...) {
            return kOutOfMemory;
        }
        const int fd = kernel_.openNode(entry_.devicePath);
        if (fd < 0) return statusFromStreamErrno(-fd);
        std::shared_ptr<CameraNode> node;
        try {
            node = std::make_shared<CameraNode>(kernel_, fd, entry_.devicePath, std::move(units));
        } catch (...) {
            kernel_.closeNode(fd);
            return kOutOfMemory;
        }
        *filter = new (std::nothrow) V4l2CaptureFilter(std::move(node));
        return *filter != nullptr ? kOk : kOutOfMemory;
    }

    Status bindToPropertyBag(PropertyBag** bag) override {
        if (bag == nullptr) return kBadPointer;
        *bag = nullptr;
        try {
            *bag = new V4l2PropertyBag(wideFromUtf8(entry_.friendlyName), wideFromUtf8(entry_.stablePath));
        } catch (...) {
            return kOutOfMemory;
        }
        return kOk;
    }

private:
    Kernel& kernel_;
    const NodeEntry entry_;
};

class V4l2DeviceList final : public Counted<DeviceList> {
public:
    V4l2DeviceList(Kernel& kernel, std::vector<NodeEntry> entries) : kernel_(kernel), entries_(std::move(entries)) {}

    void reset() override {
        std::lock_guard<std::mutex> guard(mutex_);
        position_ = 0;
    }

    Status next(Moniker** moniker) override {
        if (moniker == nullptr) return kBadPointer;
        *moniker = nullptr;
        std::lock_guard<std::mutex> guard(mutex_);
        if (position_ >= entries_.size()) return kFalse;
        try {
            *moniker = new V4l2Moniker(kernel_, entries_[position_]);
        } catch (...) {
            return kOutOfMemory;
        }
        ++position_;
        return kOk;
    }

private:
    Kernel& kernel_;
    const std::vector<NodeEntry> entries_;
    std::mutex mutex_;
    size_t position_ = 0;  // mutex_
};

// The entry of class node `name`, when it is a camera: false otherwise.
bool readEntry(Kernel& kernel, const std::string& name, NodeEntry& entry) {
    const std::string classNode = std::string(kVideoClassDirectory) + "/" + name;
    std::string interfaceDirectory;
    if (!kernel.realPath(classNode + "/device", interfaceDirectory)) return false;
    const std::string usbDirectory = parentDirectory(interfaceDirectory);
    if (usbDirectory.empty()) return false;
    const std::string vendor = attribute(kernel, usbDirectory + "/idVendor");
    const std::string product = attribute(kernel, usbDirectory + "/idProduct");
    if (vendor.empty() || product.empty()) return false;  // not a USB device
    const std::string interfaceText = attribute(kernel, interfaceDirectory + "/bInterfaceNumber");
    int interfaceNumber = 0;
    if (std::sscanf(interfaceText.c_str(), "%x", &interfaceNumber) != 1) return false;

    entry.nodeName = name;
    entry.devicePath = std::string(kDeviceDirectory) + "/" + name;
    entry.friendlyName = attribute(kernel, classNode + "/name");
    entry.usbDirectory = usbDirectory;
    entry.interfaceNumber = interfaceNumber;
    entry.stablePath = stablePath(vendor, product, attribute(kernel, usbDirectory + "/serial"),
                                  baseName(usbDirectory), interfaceNumber);
    return true;
}

}  // namespace

Status createV4l2DeviceList(DeviceList** list) {
    if (list == nullptr) return kBadPointer;
    *list = nullptr;
    Kernel& k = kernel();
    try {
        std::vector<std::string> names;
        // No class directory: the machine has no video device at all.
        if (!k.listDirectory(kVideoClassDirectory, names)) return kFalse;
        std::vector<std::pair<long, std::string>> numbered;
        for (const std::string& name : names) {
            const long number = nodeNumber(name);
            if (number >= 0) numbered.emplace_back(number, name);
        }
        std::sort(numbered.begin(), numbered.end());

        std::vector<NodeEntry> entries;
        size_t denied = 0;
        for (const auto& [number, name] : numbered) {
            NodeEntry entry;
            if (!readEntry(k, name, entry)) continue;
            const NodeCheck check = checkNode(k, entry.devicePath);
            if (check == NodeCheck::Denied) ++denied;
            if (check != NodeCheck::Camera) continue;
            entries.push_back(std::move(entry));
        }
        // Cameras the user may not open are reported only when they are all
        // there is, so that a missing group membership reads as such.
        if (entries.empty()) return denied > 0 ? kAccessDenied : kFalse;
        *list = new V4l2DeviceList(k, std::move(entries));
    } catch (...) {
        return kOutOfMemory;
    }
    return kOk;
}

}  // namespace tavrin::platform::v4l2
