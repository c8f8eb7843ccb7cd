// The library's own out of memory is the kind the command exits 7 for
// (XMBOX_MODULE_FAULT, "out of memory"), as the module's is: one kind for
// both. Every allocation of a call fails in turn, until a pass in which
// none was failed; each pass answers the right result or that failure.
#include "reader_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

// The allocations of this thread still to succeed before one fails; -1:
// none fails. Other threads (GoogleTest's, the reader's pool) are never
// failed.
thread_local long t_failAfter = -1;
thread_local bool t_failed = false;

}  // namespace

// The replacements pair malloc with free; GCC takes the pairing of its
// own operator new with free for a mismatch where it inlines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void *operator new(std::size_t size) {
    if (t_failAfter >= 0 && t_failAfter-- == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    void *p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t size) { return operator new(size); }
// An allocation that may fail without harm (a sort's scratch buffer) is
// never failed here: its caller goes on without it, as it should.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace xmbox_reader_test {
namespace {

struct Armed {
    explicit Armed(long after) {
        t_failed = false;
        t_failAfter = after;
    }
    ~Armed() { t_failAfter = -1; }
};

xmbox_reader_options OneInstance(const std::string &module) {
    xmbox_reader_options o;
    xmbox_reader_options_init(&o);
    o.module_path = module.c_str();
    o.jobs = 1;
    return o;
}

// An open and a whole reading: every allocation failed in turn.
TEST(OutOfMemory, IsTheModulesKindFromEveryCall) {
    std::string module = ModulePath();
    xmbox_reader_options o = OneInstance(module);
    std::string bytes = ReadFile(SamplePath());
    long passes = 0;
    for (long n = 0;; ++n, ++passes) {
        xmbox_reader *r = nullptr;
        int status;
        uint64_t count = 0;
        bool failed;
        {
            Armed armed(n);
            status = xmbox_reader_open_memory(bytes.data(), bytes.size(), "m", &o, &r);
            if (status == XMBOX_OK) status = xmbox_reader_count(r, &count);
            failed = t_failed;
        }
        std::string message =
            r != nullptr ? xmbox_reader_errmsg(r) : xmbox_reader_errmsg(nullptr);
        xmbox_reader_close(r);
        if (!failed) {
            EXPECT_EQ(status, XMBOX_OK) << message;
            EXPECT_EQ(count, 37u);
            break;
        }
        EXPECT_EQ(status, XMBOX_MODULE_FAULT) << "allocation " << n << ": " << message;
        EXPECT_EQ(xmbox_status_exit_code(status), 7);
        EXPECT_EQ(message, "out of memory") << "allocation " << n;
    }
    EXPECT_GT(passes, 10);
}

}  // namespace
}  // namespace xmbox_reader_test
