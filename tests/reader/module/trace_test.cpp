// The trace's text quoting of routine 19's names.
#include "reader/module/trace.h"

#include <gtest/gtest.h>

namespace xmbox::internal {
namespace {

TEST(TraceQuote, EscapesQuoteBackslashAndNonPrinting) {
    EXPECT_EQ(TraceQuote("MBOX Section"), "\"MBOX Section\"");
    EXPECT_EQ(TraceQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(TraceQuote("\x01~\x7F\xFF"), "\"\\x01~\\x7f\\xff\"");
}

}  // namespace
}  // namespace xmbox::internal
