// The directories a test process makes under its build's work folder are
// removed when the process ends: every test is a process of its own, and
// what each leaves would pile up run after run (hundreds of MiB a run, on
// CI machines whose disks are small). XMBOX_KEEP_TEST_DIRS=1 keeps them,
// to look at what a failing test wrote.
#ifndef XMBOX_TESTS_SUPPORT_WORK_DIRECTORIES_H
#define XMBOX_TESTS_SUPPORT_WORK_DIRECTORIES_H

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace xmbox_test_support {

class WorkDirectories {
  public:
    static void RemoveAtExit(const std::filesystem::path &dir) {
        WorkDirectories &all = Instance();
        std::lock_guard<std::mutex> hold(all.mutex_);
        all.dirs_.push_back(dir);
    }

    WorkDirectories(const WorkDirectories &) = delete;
    WorkDirectories &operator=(const WorkDirectories &) = delete;

  private:
    WorkDirectories() = default;

    // A child forked by a test (a command run, a death test) that leaves
    // through exit() runs this too: only the process that made the
    // directories removes them.
    ~WorkDirectories() {
        const char *keep = std::getenv("XMBOX_KEEP_TEST_DIRS");
        if (ProcessId() != owner_ || (keep != nullptr && *keep != '\0' && *keep != '0')) return;
        for (const std::filesystem::path &dir : dirs_) {
            std::error_code ignored;  // a file still open on Windows stays
            std::filesystem::remove_all(dir, ignored);
        }
    }

    static WorkDirectories &Instance() {
        static WorkDirectories all;
        return all;
    }

    static long ProcessId() {
#ifdef _WIN32
        return _getpid();
#else
        return getpid();
#endif
    }

    long owner_ = ProcessId();
    std::mutex mutex_;
    std::vector<std::filesystem::path> dirs_;
};

}  // namespace xmbox_test_support

#endif  // XMBOX_TESTS_SUPPORT_WORK_DIRECTORIES_H
