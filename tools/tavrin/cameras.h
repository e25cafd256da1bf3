// The commands that talk to a camera: list, get, set, run, config, active,
// record and snapshot.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "decode_options.h"

namespace tavcli {

struct CameraOptions {
    bool plugVirtual = false;            // --virtual: plug a synthetic-scene camera first
    std::optional<std::string> replay;   // --replay FILE: plug a camera that streams a recording
    std::optional<std::string> camera;   // --camera N|SERIAL
};

int runList(const CameraOptions& options, bool json, Console& console);

enum class CommandKind { Get, Set, Run };
int runCommand(const CameraOptions& options, CommandKind kind, const std::string& module, const std::string& command,
               const std::vector<std::string>& words, Console& console);
int runConfig(const CameraOptions& options, const std::optional<std::string>& value, Console& console);
int runActive(const CameraOptions& options, Console& console);

struct RecordOptions {
    std::string out;
    std::optional<double> seconds;
    std::optional<uint64_t> frames;
    int rate = 0;
};
int runRecord(const CameraOptions& options, const RecordOptions& record, Console& console);

struct SnapshotOptions {
    std::string out;
    DecodeOptions decode;
    double timeoutSeconds = 10.0;
};
int runSnapshot(const CameraOptions& options, const SnapshotOptions& snapshot, Console& console);

// Parses a number in decimal or 0x hex between `low` and `high`; a usage
// error naming `what` otherwise.
long long parseInteger(const std::string& text, long long low, long long high, const std::string& what);

}  // namespace tavcli
