// A file of the fuzz input's bytes, per process, in memory-backed storage
// where the system has it.
#pragma once

#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>

namespace tavfuzz {

inline const std::string& scratchPath() {
    static const std::string path = [] {
        const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(folder) + "/tavrin-fuzz-" + std::to_string(getpid()) + ".y4m";
    }();
    return path;
}

inline std::wstring scratchWidePath() {
    const std::string& narrow = scratchPath();
    return std::wstring(narrow.begin(), narrow.end());
}

inline bool writeScratch(const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(scratchPath().c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace tavfuzz
