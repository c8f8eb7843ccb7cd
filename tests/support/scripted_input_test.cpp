/*
 * Checks the two scripted host objects by calling their HostIO slots directly, as the module
 * would. Most input tests go through the Read helper, set a script first, and then compare the
 * bytes, the counts and the text of the log. Where an object must object to a call, the gtest
 * failure it raises is itself the expected result and is caught by EXPECT_NONFATAL_FAILURE. The
 * last three tests do the same for CapturingOutput.
 */
#include "support/scripted_input.h"

#include "support/capturing_output.h"
#include "support/recording_host.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>

namespace xmbox_test {
namespace {

// What the module sees of a read: the answer, the count and the bytes.
struct ReadResult {
    int32_t answer;
    uint32_t count;
    std::string bytes;
};

// Performs one read and keeps what it left behind. `preset` is the count before the call, so a
// read that stores no count is recognised by the preset coming back.
ReadResult Read(ScriptedInput &in, uint32_t size, uint32_t preset = 0xCCCCCCCCu) {
    std::string buffer(size, '\0');
    uint32_t count = preset;
    int32_t answer = in.io()->read(in.io(), buffer.data(), size, &count);
    // A count larger than the buffer, such as the untouched preset, yields no bytes instead of a
    // range beyond what was read.
    uint32_t kept = count <= size ? count : 0;
    return {answer, count, buffer.substr(0, kept)};
}

TEST(ScriptedInput, ReadsTheBytesThenNothing) {
    ScriptedInput in("abcdef");
    ReadResult r = Read(in, 4);
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.bytes, "abcd");
    EXPECT_EQ(Read(in, 4).bytes, "ef");
    // The end of the input is an answer of 0 with a count of 0, not a failure, and it is counted
    // and logged like other reads.
    ReadResult end = Read(in, 4);
    EXPECT_EQ(end.answer, 0);
    EXPECT_EQ(end.count, 0u);
    EXPECT_EQ(in.Count(IoSlot::kRead), 3u);
    EXPECT_TRUE(LinesMatch({"read(4) = 0 -> 4", "read(4) = 0 -> 2", "read(4) = 0 -> 0"},
                           in.LogLines()));
}

TEST(ScriptedInput, ShortReadsFollowTheirCycle) {
    ScriptedInput in("0123456789abcdefghij");
    in.ShortReads({1, 7, 3});
    std::vector<uint32_t> counts;
    std::string all;
    // The read that delivers nothing ends the loop, so its count is not collected.
    for (ReadResult r = Read(in, 8); r.count != 0; r = Read(in, 8)) {
        counts.push_back(r.count);
        all += r.bytes;
    }
    // The first five reads take 1 + 7 + 3 + 1 + 7 = 19 of the 20 bytes; the sixth has a limit of 3
    // but only one byte left.
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 7, 3, 1, 7, 1}));
    EXPECT_EQ(all, "0123456789abcdefghij");
}

TEST(ScriptedInput, ShortReadsOfOneSize) {
    ScriptedInput in("0123456789");
    in.ShortReads(3);
    EXPECT_EQ(Read(in, 8).bytes, "012");
    // The request for 2 is below the limit of 3, so the request decides.
    EXPECT_EQ(Read(in, 2).bytes, "34");
    in.ShortReads(0);
    EXPECT_EQ(Read(in, 8).bytes, "56789");
}

TEST(ScriptedInput, ScribblesBeyondTheCount) {
    ScriptedInput in("ab");
    unsigned char buffer[6];
    std::memset(buffer, 0, sizeof buffer);
    uint32_t count = 0;
    in.io()->read(in.io(), buffer, sizeof buffer, &count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(buffer[1], 'b');
    // The input holds 2 bytes, so the read delivers indexes 0 and 1 and marks the other four.
    for (int i = 2; i < 6; ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
    in.ScribbleBeyondCount(false);
    // Going back to the start makes the second read deliver the same 2 bytes, and the cleared
    // buffer shows whether the rest was touched.
    in.MoveTo(0);
    std::memset(buffer, 0, sizeof buffer);
    in.io()->read(in.io(), buffer, sizeof buffer, &count);
    EXPECT_EQ(buffer[2], 0);
}

TEST(ScriptedInput, ScribblesOnlyWhatEarlierReadsLeft) {
    ScriptedInput in("abcdefgh");
    in.ScribbleOnlyStale(true);
    unsigned char buffer[8];
    std::memset(buffer, 0, sizeof buffer);
    uint32_t count = 0;
    in.ShortReads(3);
    in.io()->read(in.io(), buffer, sizeof buffer, &count);  // a new buffer: all of it
    for (int i = 3; i < 8; ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
    in.ShortReads(0);
    in.MoveTo(0);
    // Delivers all 8 bytes, so nothing is filled, and the mark kept for this buffer rises from 3
    // to 8.
    in.io()->read(in.io(), buffer, sizeof buffer, &count);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 8), "abcdefgh");
    // Cleared so that an 0xEE found here later must come from the next read.
    buffer[7] = 0;
    // From position 6 with a limit of 1 the read delivers just "g", which leaves seven bytes of
    // the full read behind it.
    in.MoveTo(6);
    in.ShortReads(1);
    in.io()->read(in.io(), buffer, sizeof buffer, &count);
    EXPECT_EQ(buffer[0], 'g');
    for (int i = 1; i < 7; ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
    EXPECT_EQ(buffer[7], 0xEE);  // the read before delivered all 8: stale
    // Puts a byte where a full scribble would overwrite it; the limit of 1 is still in force, so
    // the next read again delivers one byte.
    buffer[5] = 0;
    in.MoveTo(0);
    in.io()->read(in.io(), buffer, sizeof buffer, &count);
    EXPECT_EQ(buffer[5], 0);  // the last read delivered 1: nothing stale there
}

TEST(ScriptedInput, KeepsCountsWithoutTheLog) {
    ScriptedInput in("ab");
    in.KeepLog(false);
    Read(in, 4);
    EXPECT_EQ(in.Count(IoSlot::kRead), 1u);
    EXPECT_TRUE(in.log().empty());
}

TEST(ScriptedInput, GeneratorPresentsMoreThanFourGiB) {
    // Three bytes over 5 GiB, so offsets need more than 32 bits while no input is stored.
    const uint64_t size = (5ull << 30) + 3;
    // Mixes the upper half of the offset into each byte, so an offset cut to 32 bits would give
    // other bytes: 1, 2, 3 instead of 0, 3, 2.
    ScriptedInput in(size, [](uint64_t offset, uint8_t *buffer, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            buffer[i] = static_cast<uint8_t>(((offset + i) >> 32) ^ (offset + i));
    });
    // Needed before the calls below, since both 64-bit slots are null by default.
    in.Offer64(true);
    HostIO *io = in.io();
    EXPECT_EQ(io->seek64(io, 0, 0x100000001ull), 0);
    ReadResult r = Read(in, 3);
    // The length is given because the first byte is zero and would end a plain C string.
    EXPECT_EQ(r.bytes, std::string("\x00\x03\x02", 3));  // bytes 1, 2, 3 xor 1
    uint32_t low = 0;
    uint64_t full = 0;
    io->tell(io, &low);
    io->tell64(io, &full);
    // The read of 3 moved the position from 0x100000001 to 0x100000004, and the narrow tell keeps
    // only its low 32 bits.
    EXPECT_EQ(low, 4u);
    EXPECT_EQ(full, 0x100000004ull);
    // One byte before the end, a request for 8 delivers 1 and the next delivers 0.
    in.MoveTo(size - 1);
    EXPECT_EQ(Read(in, 8).count, 1u);
    EXPECT_EQ(Read(in, 8).count, 0u);
}

struct WideCase {
    const char *label;
    // The getInfo answer and the two slots are set separately, so a case can make them disagree.
    bool info, seek64, tell64;
};
// Lets gtest print the label when a case fails.
std::ostream &operator<<(std::ostream &out, const WideCase &c) { return out << c.label; }

class ScriptedInputWide : public ::testing::TestWithParam<WideCase> {};

TEST_P(ScriptedInputWide, OffersOrWithholdsThePair) {
    ScriptedInput in;
    in.SetInfo64(GetParam().info);
    in.SetSlots64(GetParam().seek64, GetParam().tell64);
    HostIO *io = in.io();
    EXPECT_EQ(io->getInfo(io, HOSTIO_INFO_64BIT, nullptr) == 0, GetParam().info);
    EXPECT_NE(io->getInfo(io, 7, nullptr), 0);  // no other code is known
    EXPECT_EQ(io->seek64 != nullptr, GetParam().seek64);
    EXPECT_EQ(io->tell64 != nullptr, GetParam().tell64);
    // The narrow slots stay in place whatever is done to the wide ones.
    EXPECT_TRUE(io->seek != nullptr && io->tell != nullptr && io->read != nullptr);
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Combinations, ScriptedInputWide,
                         ::testing::Values(WideCase{"none", false, false, false},
                                           WideCase{"all", true, true, true},
                                           WideCase{"info_only", true, false, false},
                                           WideCase{"no_seek64", true, false, true},
                                           WideCase{"no_tell64", true, true, false},
                                           WideCase{"slots_only", false, true, true}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(ScriptedInput, ByDefaultWithholdsThePair) {
    ScriptedInput in;
    EXPECT_NE(in.io()->getInfo(in.io(), HOSTIO_INFO_64BIT, nullptr), 0);
    EXPECT_EQ(in.io()->seek64, nullptr);
    EXPECT_EQ(in.io()->tell64, nullptr);
}

TEST(ScriptedInput, FailsTheNthReadOnce) {
    ScriptedInput in("abcdef");
    in.FailRead(2);
    EXPECT_EQ(Read(in, 2).bytes, "ab");
    // The preset of 77 differs from any count a 2-byte read could store, so finding it again
    // proves that nothing was written.
    ReadResult failed = Read(in, 2, 77);
    EXPECT_NE(failed.answer, 0);
    EXPECT_EQ(failed.count, 77u);        // no count stored
    EXPECT_EQ(Read(in, 2).bytes, "cd");  // the failure did not move the host
    EXPECT_EQ(in.LogLines()[1], "read(2) = 1 -> nothing");
}

TEST(ScriptedInput, FailsFromTheNthReadOnWithABogusCount) {
    ScriptedInput in("abcdef");
    // The bogus count of 2 is believable for a request of 4; only the answer shows that the read
    // failed.
    in.FailRead(1, FaultMode::kPersistent, 2);
    for (int i = 0; i < 3; ++i) {
        ReadResult r = Read(in, 4, 0);
        EXPECT_NE(r.answer, 0);
        EXPECT_EQ(r.count, 2u);
    }
    // Clears a fault that is already firing. The failed reads left the position at 0, so the next
    // read starts with "a".
    in.FailRead(0);
    EXPECT_EQ(Read(in, 4).bytes, "abcd");
}

TEST(ScriptedInput, FailsTheNthSeekCountingBothWidths) {
    ScriptedInput in("abcdef");
    in.Offer64(true);
    HostIO *io = in.io();
    // The narrow seek below uses the first step of the countdown and the wide one the second, so
    // the wide one fails.
    in.FailSeek(2);
    EXPECT_EQ(io->seek(io, 0, 3), 0);
    EXPECT_NE(io->seek64(io, 0, 5), 0);
    // The failed seek to 5 leaves the position where the first seek put it.
    EXPECT_EQ(in.position(), 3u);
    EXPECT_EQ(io->seek64(io, 0, 5), 0);
    EXPECT_EQ(in.position(), 5u);
    in.FailSeek(1, FaultMode::kPersistent);
    EXPECT_NE(io->seek(io, 0, 1), 0);
    EXPECT_NE(io->seek(io, 0, 1), 0);
    EXPECT_NE(io->seek(io, 1, 0), 0) << "only origin 0 is known";
    EXPECT_TRUE(LinesMatch({"seek(0, 3) = 0", "seek64(0, 5) = 1", "seek64(0, 5) = 0",
                            "seek(0, 1) = 1", "seek(0, 1) = 1", "seek(1, 0) = 1"},
                           in.LogLines()));
    // Failed seeks are counted as well, under the slot that was called rather than as one total.
    EXPECT_EQ(in.Count(IoSlot::kSeek), 4u);
    EXPECT_EQ(in.Count(IoSlot::kSeek64), 2u);
}

TEST(ScriptedInput, TellCanStoreNothing) {
    ScriptedInput in("abcdef");
    in.Offer64(true);
    in.MoveTo(4);
    HostIO *io = in.io();
    // 99 is not the position, so it shows whether a tell stored something.
    uint32_t low = 99;
    uint64_t full = 99;
    io->tell(io, &low);
    io->tell64(io, &full);
    EXPECT_EQ(low, 4u);
    EXPECT_EQ(full, 4u);
    in.TellStoresNothing(true);
    // One answer serves both tells, and it is independent of whether they store a position.
    in.SetTellAnswer(-3);
    low = 99;
    full = 99;
    EXPECT_EQ(io->tell(io, &low), -3);
    io->tell64(io, &full);
    EXPECT_EQ(low, 99u);
    EXPECT_EQ(full, 99u);
    EXPECT_TRUE(LinesMatch({"tell() = 0 -> 4", "tell64() = 0 -> 4", "tell() = -3 -> nothing",
                            "tell64() = -3 -> nothing"},
                           in.LogLines()));
}

TEST(ScriptedInput, CanBeMovedBetweenCalls) {
    ScriptedInput in("abcdef");
    in.OnCall([&](IoSlot slot) {
        // The count already includes the running read, so this fires inside the second read and
        // sends it back from position 3 to 0.
        if (slot == IoSlot::kRead && in.Count(IoSlot::kRead) == 2) in.MoveTo(0);
    });
    EXPECT_EQ(Read(in, 3).bytes, "abc");
    EXPECT_EQ(Read(in, 3).bytes, "abc");
    // The hook leaves the third read alone, so this move holds and only "f" remains.
    in.MoveTo(5);
    EXPECT_EQ(Read(in, 3).bytes, "f");
}

TEST(ScriptedInput, LogsGetInfoAndRefusesWritesAndUnusedSlots) {
    ScriptedInput in;
    int dummy = 0;
    in.io()->getInfo(in.io(), HOSTIO_INFO_64BIT, nullptr);
    // A data pointer changes the log line but not the answer.
    in.io()->getInfo(in.io(), HOSTIO_INFO_64BIT, &dummy);
    EXPECT_TRUE(LinesMatch({"getInfo(24) = 1", "getInfo(24, data) = 1"}, in.LogLines()));
    uint32_t written = 0;
    // The macro passes only if the statement raises exactly one nonfatal failure containing this
    // text, and it keeps that failure from failing the test.
    EXPECT_NONFATAL_FAILURE(in.io()->write(in.io(), "x", 1, &written), "wrote to its input");
    EXPECT_NONFATAL_FAILURE(in.io()->unused1(), "unused HostIO slot");
    EXPECT_NONFATAL_FAILURE(in.io()->unused7(), "unused HostIO slot");
    EXPECT_EQ(ScriptedInput::From(in.io()), &in);
    in.ClearLog();
    EXPECT_TRUE(in.log().empty());
    EXPECT_EQ(in.Count(IoSlot::kGetInfo), 0u);
}

TEST(CapturingOutput, KeepsWhatItTakes) {
    CapturingOutput out;
    HostIO *io = out.io();
    uint32_t written = 0;
    // The second write from here takes 3 bytes: of "body\n" only "bod" is kept, and the third
    // write is whole again.
    out.ShortWrite(2, 3);
    io->write(io, "From a\n", 7, &written);
    EXPECT_EQ(written, 7u);
    io->write(io, "body\n", 5, &written);
    EXPECT_EQ(written, 3u);
    io->write(io, "end\n", 4, &written);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(out.bytes(), "From a\nbodend\n");
    // The lengths asked for and the lengths taken are recorded apart, and differ only at the short
    // write.
    EXPECT_EQ(out.writeLengths(), (std::vector<uint32_t>{7, 5, 4}));
    EXPECT_EQ(out.writesTaken(), (std::vector<uint32_t>{7, 3, 4}));
}

TEST(CapturingOutput, ShortWritesFromThenOn) {
    CapturingOutput out;
    HostIO *io = out.io();
    // Starts at 99 so that the 0 seen afterwards must have been stored by the write.
    uint32_t written = 99;
    out.ShortWrite(1, 0, FaultMode::kPersistent);
    out.SetWriteAnswer(-1);
    EXPECT_EQ(io->write(io, "ab", 2, &written), -1);
    EXPECT_EQ(written, 0u);
    io->write(io, "cd", 2, &written);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(out.bytes(), "");
    // Writes that take nothing still count.
    EXPECT_EQ(out.writes(), 2u);
}

// Each refusal is matched by a piece of its message, so rewording those messages breaks this test.
TEST(CapturingOutput, RefusesEverySlotButWrite) {
    CapturingOutput out;
    HostIO *io = out.io();
    uint32_t n = 0;
    uint64_t wide = 0;
    char byte;
    EXPECT_NONFATAL_FAILURE(io->read(io, &byte, 1, &n), "read from an output");
    EXPECT_NONFATAL_FAILURE(io->seek(io, 0, 0), "moved an output");
    EXPECT_NONFATAL_FAILURE(io->tell(io, &n), "position");
    EXPECT_NONFATAL_FAILURE(io->getInfo(io, 24, nullptr), "information");
    EXPECT_NONFATAL_FAILURE(io->seek64(io, 0, 0), "moved an output");
    EXPECT_NONFATAL_FAILURE(io->tell64(io, &wide), "position");
}

}  // namespace
}  // namespace xmbox_test
