// Child processes for the viewers' end-to-end tests: a viewer, a virtual X
// display (Xvfb) and xdotool, each with its output in a log file.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace viewer_test {

// Whether `program` is an executable file in one of the PATH folders.
inline bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Starts `argv` (found on PATH when it has no slash) with the current
    // environment plus `environment` ("NAME=value", overriding), stdin from
    // /dev/null and stdout and stderr into `logPath`. `keepFd` is handed on
    // as file descriptor 3 when not negative.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& logPath, int keepFd = -1) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool overridden = false;
            for (const std::string& mine : environment)
                overridden |= entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
            if (!overridden) env.push_back(entry);
        }
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<char*> envp, args;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argvCopy = argv;
        for (std::string& a : argvCopy) args.push_back(a.data());
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
        const int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) pid_ = -1;
        return pid_ > 0;
    }

    // The exit code once the process has ended within `timeout`; 128 + the
    // signal number for a process ended by a signal; nothing on timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        if (pid_ <= 0) return exitCode_;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exitCode_;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    bool running() { return pid_ > 0 && !wait(std::chrono::milliseconds(0)).has_value(); }

    void signal(int number) {
        if (pid_ > 0) ::kill(pid_, number);
    }

    // Ends the process if it still runs.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!wait(std::chrono::milliseconds(3000))) {
            ::kill(pid_, SIGKILL);
            wait(std::chrono::milliseconds(3000));
        }
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

// A virtual X display of its own for one test.
class XvfbDisplay {
public:
    // Starts Xvfb, which picks a free display number and reports it.
    bool start(const std::string& logPath) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        const bool started = server_.start({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
                                           {}, logPath, fds[1]);
        ::close(fds[1]);
        std::string number;
        if (started) {
            pollfd reader{fds[0], POLLIN, 0};
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
                if (::poll(&reader, 1, 100) <= 0) continue;
                char buffer[32];
                const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
                if (n <= 0) break;
                number.append(buffer, static_cast<size_t>(n));
            }
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) return false;
        name_ = ":" + number.substr(0, number.find('\n'));
        return true;
    }

    const std::string& name() const { return name_; }

private:
    ChildProcess server_;
    std::string name_;
};

}  // namespace viewer_test
