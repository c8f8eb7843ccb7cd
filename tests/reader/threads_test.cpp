// Readers in several threads at once, each on its own mailbox with its own
// input buffer (option 112, one setting of the process that VwLocalUp
// reads): each gives its mailbox's sequential rows, and each module
// instance reads in the buffer size its reader asked for. Built under
// ThreadSanitizer by the tsan preset.
#include "reader/reader_core.h"
#include "reader_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace xmbox_reader_test {
namespace {

using xmbox::internal::ReaderCore;
using xmbox::internal::ReaderSettings;
using xmbox::internal::Source;
using xmbox::internal::Summary;

// A mailbox in memory that notes the largest read the module asks for.
class MeasuredSource : public Source {
  public:
    MeasuredSource(const std::string &bytes, std::atomic<size_t> *largest)
        : Source(bytes.size(), "measured"), bytes_(bytes), largest_(largest) {}
    int ReadAt(uint64_t offset, void *buffer, size_t size, size_t *got) override {
        size_t seen = largest_->load();
        while (size > seen && !largest_->compare_exchange_weak(seen, size)) {
        }
        *got = 0;
        if (offset >= bytes_.size()) return 0;
        *got = std::min<size_t>(size, bytes_.size() - static_cast<size_t>(offset));
        std::memcpy(buffer, bytes_.data() + offset, *got);
        return 0;
    }

  private:
    const std::string &bytes_;
    std::atomic<size_t> *largest_;
};

// Mailbox k: its own messages, sizes and encoded words, a few hundred KiB.
std::string GeneratedMailbox(int k) {
    std::string box;
    for (int i = 0; i < 900 + 97 * k; ++i) {
        box += "From m" + std::to_string(i) + "@example.org Mon Jan  1 00:00:00 2024\n";
        box += "Subject: " + std::string(i % 7 == k % 7 ? "=?ISO-8859-1?Q?=E9t=E9?= " : "") +
               "mailbox " + std::to_string(k) + " message " + std::to_string(i) + "\n";
        box += "From: Sender " + std::to_string(i % 13) + " <s@example.org>\n";
        box += "Date: Mon, 1 Jan 2024 00:00:" + std::to_string(i % 60) + " +0000\n\n";
        box += std::string(static_cast<size_t>(50 + (i * 37 + k * 11) % 400), 'a' + k) + "\n\n";
    }
    return box;
}

std::vector<Row> CoreRows(ReaderCore &core) {
    std::vector<Row> rows;
    Summary s;
    while (core.Next(&s))
        rows.push_back(Row(s.number, s.start, s.end, s.subject, s.from, s.date));
    return rows;
}

TEST(Threads, EightReadersWithTheirOwnBuffers) {
    constexpr int kReaders = 8;
    const uint32_t kib[kReaders] = {1, 2, 3, 5, 8, 16, 32, 64};
    std::vector<std::string> boxes;
    std::vector<std::vector<Row>> expected;
    for (int k = 0; k < kReaders; ++k) {
        boxes.push_back(GeneratedMailbox(k));
        ASSERT_GT(boxes.back().size(), kib[k] * 1024u * 2);
        xmbox::Reader reader = xmbox::Reader::openMemory(boxes.back().data(),
                                                         boxes.back().size(), "box", Options());
        expected.push_back(Rows(reader));
    }
    std::vector<std::vector<Row>> got(kReaders);
    std::vector<std::atomic<size_t>> largest(kReaders);
    std::vector<std::string> failures(kReaders);
    std::vector<std::thread> threads;
    std::atomic<int> waiting{kReaders};
    for (int k = 0; k < kReaders; ++k) {
        threads.emplace_back([&, k] {
            try {
                ReaderSettings settings;
                settings.modulePath = ModulePath();
                settings.bufferKib = kib[k];
                --waiting;
                while (waiting.load() > 0) std::this_thread::yield();
                // The whole mailbox once, then many readers that come and go
                // while the others start theirs: the module's first read
                // asks for a whole buffer of the size its reader set.
                for (int round = 0; round < 300; ++round) {
                    std::atomic<size_t> seen{0};
                    ReaderCore core(std::make_unique<MeasuredSource>(boxes[k], &seen),
                                    settings);
                    if (round == 0) {
                        got[k] = CoreRows(core);
                    } else {
                        Summary s;
                        core.Next(&s);
                    }
                    size_t first = seen.load();
                    if (largest[k].load() < first) largest[k] = first;
                    if (first != kib[k] * 1024u) {
                        failures[k] = "round " + std::to_string(round) + " read " +
                                      std::to_string(first) + " bytes at once";
                        return;
                    }
                }
            } catch (const std::exception &e) {
                failures[k] = e.what();
            }
        });
    }
    for (std::thread &t : threads) t.join();
    for (int k = 0; k < kReaders; ++k) {
        EXPECT_EQ(failures[k], "") << k;
        EXPECT_EQ(got[k], expected[k]) << "reader " << k;
        EXPECT_EQ(largest[k].load(), kib[k] * 1024u) << "reader " << k;
    }
}

// The public API in threads too: each thread its own reader, iterating and
// copying out.
TEST(Threads, ReadersOfOneFileInManyThreads) {
    std::vector<Row> expected;
    std::vector<std::string> messages;
    {
        xmbox::Reader reader = xmbox::Reader::open(SamplePath(), Options());
        expected = Rows(reader);
        for (uint64_t n = 1; n <= expected.size(); ++n)
            messages.push_back(reader.messageBytes(n));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 6; ++k) {
        threads.emplace_back([&, k] {
            xmbox::ReaderOptions o = Options();
            o.bufferKib = static_cast<uint32_t>(1 + k);
            xmbox::Reader reader = xmbox::Reader::open(SamplePath(), o);
            xmbox::Message m;
            size_t i = 0;
            while (reader.next(m)) {
                if (i >= expected.size() || RowOf(m) != expected[i] ||
                    reader.messageBytes(m.number) != messages[i])
                    ++wrong;
                ++i;
            }
            if (i != expected.size()) ++wrong;
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace xmbox_reader_test
