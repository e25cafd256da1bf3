// Progress of a long command on the message stream: on a terminal one line
// rewritten in place (at most ten times a second); elsewhere a plain line
// each second, so logs and pipes get whole lines.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "console.h"

namespace tavcli {

class Progress {
public:
    Progress(Console& console, std::string label, uint64_t total = 0)
        : console_(console), label_(std::move(label)), total_(total), start_(Clock::now()), last_(start_) {}

    // `text` says what is done so far; `done` counts towards the total.
    void update(uint64_t done, const std::string& text, bool force = false) {
        const auto now = Clock::now();
        const auto interval = console_.errIsTerminal ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
        if (!force && now - last_ < interval) return;
        last_ = now;
        std::string line = label_ + "  ";
        if (total_ > 0 && console_.errIsTerminal) {
            constexpr int kWidth = 24;
            const uint64_t shown = done < total_ ? done : total_;
            const int filled = static_cast<int>(shown * kWidth / total_);
            char bar[96];
            std::snprintf(bar, sizeof bar, "[%.*s%.*s] %3d%%  ", filled, "########################", kWidth - filled,
                          "........................", static_cast<int>(shown * 100 / total_));
            line += bar;
        }
        line += text;
        if (console_.errIsTerminal) {
            console_.err << '\r' << line << "\x1b[K" << std::flush;
            shown_ = true;
        } else {
            console_.err << line << '\n' << std::flush;
        }
    }

    // Ends the line on a terminal.
    void finish() {
        if (shown_) console_.err << '\n' << std::flush;
        shown_ = false;
    }

    double elapsedSeconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

private:
    using Clock = std::chrono::steady_clock;
    Console& console_;
    std::string label_;
    uint64_t total_;
    Clock::time_point start_, last_;
    bool shown_ = false;
};

}  // namespace tavcli
