// The virtual camera source: --virtual plugs a camera streaming the
// synthetic scene, --replay one streaming a recording in a loop at its
// recorded pace. The camera joins the end of the device list, so a camera
// that was already plugged in stays the first one.
#include "virtual_source.h"

#include <cstdint>

#include "tavrin_virtual.h"

namespace viewer {
namespace {

// The scene's seed: every run shows the same scene.
constexpr uint32_t kSceneSeed = 1;

// File names arrive as UTF-8; the library takes wide names. Bytes that are
// not UTF-8 stand for themselves.
std::wstring widen(const std::string& text) {
    std::wstring wide;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int extra = -1;  // continuation bytes of a valid lead byte
        uint32_t code = 0;
        if (lead < 0x80) {
            extra = 0;
            code = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            extra = 1;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            extra = 2;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            extra = 3;
            code = lead & 0x07u;
        }
        bool valid = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        valid = valid && code >= smallest[extra] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (!valid) {
            wide.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        wide.push_back(static_cast<wchar_t>(code));
        i += static_cast<size_t>(extra) + 1;
    }
    return wide;
}

}  // namespace

VirtualSource::~VirtualSource() { unplug(); }

bool VirtualSource::plug(const ViewerOptions& options, std::string& error) {
    if (!options.virtualCamera) return true;
    int32_t id = 0;
    TavResult result;
    if (options.replayFile.empty()) {
        result = TavVirtual_PlugSceneCamera(kSceneSeed, &id);
    } else {
        const std::wstring path = widen(options.replayFile);
        result = TavVirtual_PlugReplayCamera(path.c_str(), &id);
    }
    if (result != TAV_OK) {
        if (result == TAV_FILE_IO_ERROR) {
            error = "cannot read the recording " + options.replayFile;
        } else if (result == TAV_INVALID_FILE_FORMAT) {
            error = options.replayFile + " is not a recording";
        } else {
            error = std::string("cannot plug a virtual camera: ") + TavLib_GetErrorMessage(result);
        }
        return false;
    }
    id_ = id;
    return true;
}

void VirtualSource::unplug() {
    if (id_ != 0) TavVirtual_Unplug(id_);
    id_ = 0;
}

}  // namespace viewer
