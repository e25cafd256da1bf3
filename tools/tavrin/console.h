// What a command talks to: the two output streams, whether the progress
// stream is a terminal, and the stop request that Ctrl-C raises.
#pragma once

#include <atomic>
#include <ostream>
#include <stdexcept>
#include <string>

#include "tavrin.h"

namespace tavcli {

struct Console {
    std::ostream& out;         // what the command reports (tables, JSON, values)
    std::ostream& err;         // messages and progress
    bool errIsTerminal = false;
};

// Set from the SIGINT handler (or by a test); commands that run for long
// look at it between frames and end cleanly.
std::atomic<bool>& stopRequested();

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the library failed, or a file or camera did
inline constexpr int kExitUsage = 2;    // the command line is wrong

// Ends a command: its message is printed after "tavrin: " and the program
// exits with `code`.
class CommandError : public std::runtime_error {
public:
    CommandError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

inline CommandError usageError(const std::string& message) { return CommandError(kExitUsage, message); }
inline CommandError failure(const std::string& message) { return CommandError(kExitFailure, message); }

// A failed library call: `what` it was doing, the result's message and code,
// and the handle's platform, firmware and sensor details when it has any.
CommandError libraryError(const std::string& what, TavResult result, TavDevice* handle = nullptr);

// A file name as the library takes it: the UTF-8 name decoded to wide
// characters (a byte that is not UTF-8 stands for itself).
std::wstring widePath(const std::string& path);

}  // namespace tavcli
