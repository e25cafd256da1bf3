// A file of the fuzz input's bytes, per process, in memory-backed storage
// where the system has it.
#pragma once

#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tavfuzz {

inline void removeScratch();

// Files of workers that are gone (a forking run ends its workers with a
// signal, so they cannot remove their own).
inline void removeStaleScratch(const char* folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        int pid = 0;
        if (std::sscanf(name.c_str(), "tavrin-fuzz-%d.y4m", &pid) != 1 || pid <= 0) continue;
        if (kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove(entry.path(), error);
    }
}

// One file per process (each worker of a forking run is a process of its
// own), removed when the process exits.
inline const std::string& scratchPath() {
    static const std::string path = [] {
        const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        removeStaleScratch(folder);
        std::atexit(&removeScratch);
        return std::string(folder) + "/tavrin-fuzz-" + std::to_string(getpid()) + ".y4m";
    }();
    return path;
}

inline void removeScratch() { std::remove(scratchPath().c_str()); }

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
