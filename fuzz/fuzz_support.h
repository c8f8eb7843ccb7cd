// What the fuzz targets share: stopping loudly on a broken invariant.
#ifndef XMBOX_FUZZ_FUZZ_SUPPORT_H
#define XMBOX_FUZZ_FUZZ_SUPPORT_H

#include <cstdio>
#include <cstdlib>

// An invariant that does not hold is a finding: print it and abort, so the
// fuzzer keeps the input that broke it.
#define FUZZ_CHECK(condition)                                                         \
    do {                                                                              \
        if (!(condition)) {                                                           \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, \
                         #condition);                                                 \
            std::abort();                                                             \
        }                                                                             \
    } while (0)

#endif
