// A character device for tests of outputs that are written in place. As
// root it is a null device node of the test's own, so that the system's
// /dev/null is never at stake; a plain user gets /dev/null itself, which
// it could not replace anyway. POSIX only.
#ifndef XMBOX_TESTS_SUPPORT_NULL_DEVICE_H
#define XMBOX_TESTS_SUPPORT_NULL_DEVICE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace xmbox_test {

// The device's path, or "" with *why set when this system can make or
// open no such node (the test is then skipped).
inline std::string NullDevice(const std::string &dir, std::string *why) {
    if (geteuid() != 0) return "/dev/null";
    std::string device = dir + "/null";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        *why = std::string("cannot make a device node here: ") + std::strerror(errno);
        return "";
    }
    int fd = open(device.c_str(), O_WRONLY);
    if (fd < 0) {
        *why = "device nodes cannot be opened here (nodev)";
        return "";
    }
    close(fd);
    return device;
}

}  // namespace xmbox_test

#endif  // XMBOX_TESTS_SUPPORT_NULL_DEVICE_H
