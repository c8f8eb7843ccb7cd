// One module instance reading one chunk of a window: an input object over
// the whole window, exactly as the sequential reading presents it, with
// the reading started at the chunk's cut (VwSetData and VwStreamSeek)
// instead of at the window's base. It reads until the message that ends at
// or past the next chunk's cut, or until it has read as many messages as
// it may hold, noting of each message what the merger needs to take it for
// the sequential reading's (parallel_reading.h).
#ifndef XMBOX_READER_PARALLEL_CHUNK_READER_H
#define XMBOX_READER_PARALLEL_CHUNK_READER_H

#include "reader/module/session.h"
#include "reader/summary_reader.h"
#include "reader/text/render.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace xmbox::internal {

// A message as one chunk's reading found it.
struct ChunkMessage {
    uint64_t begin = 0;  // file offset of the line the module read it from
    uint32_t end32 = 0;  // its end, as an offset of the window
    uint64_t local = 0;  // its number in the instance's index, from 1
    // The module asked for a byte at or past the window's end (short of
    // the file's end) while reading it.
    bool reached = false;
    // The character set in force at its begin in this reading, whether a
    // selection came while it was read, and the set in force after it.
    uint32_t setBefore = 0;
    bool selected = false;
    uint32_t setAfter = 0;
    // Its fields' runs are kept: no selection came in this reading before
    // it. Then firstRunInherited has bit f set when field f's first run
    // came before any selection of the message, under setBefore.
    bool runsKept = false;
    uint8_t firstRunInherited = 0;
    Summary summary;  // start and end at file offsets; number not set
};

// What the chunks of one reading hold at once, counted from every thread:
// module instances alive and the messages their readers keep, now and at
// most so far, and the messages read in all; and the batches of rows
// filled and not yet let go (row_batches.h), with their summaries' bytes.
// The reading's bound (parallel_reading.h) is stated in these.
class Holdings {
  public:
    void AddInstance() { Raise(&instances_, &mostInstances_, 1); }
    void RemoveInstance() { instances_.fetch_sub(1, std::memory_order_relaxed); }
    void AddRows(uint64_t n) {
        Raise(&rows_, &mostRows_, n);
        read_.fetch_add(n, std::memory_order_relaxed);
    }
    void RemoveRows(uint64_t n) { rows_.fetch_sub(n, std::memory_order_relaxed); }
    void AddBatch(uint64_t bytes) {
        Raise(&batches_, &mostBatches_, 1);
        Raise(&batchBytes_, &mostBatchBytes_, bytes);
    }
    void RemoveBatch(uint64_t bytes) {
        batches_.fetch_sub(1, std::memory_order_relaxed);
        batchBytes_.fetch_sub(bytes, std::memory_order_relaxed);
    }

    uint64_t instances() const { return instances_.load(std::memory_order_relaxed); }
    uint64_t rows() const { return rows_.load(std::memory_order_relaxed); }
    uint64_t mostInstances() const { return mostInstances_.load(std::memory_order_relaxed); }
    uint64_t mostRows() const { return mostRows_.load(std::memory_order_relaxed); }
    // Messages read by every instance, those read for nothing included.
    uint64_t rowsRead() const { return read_.load(std::memory_order_relaxed); }
    uint64_t batches() const { return batches_.load(std::memory_order_relaxed); }
    uint64_t mostBatches() const { return mostBatches_.load(std::memory_order_relaxed); }
    uint64_t mostBatchBytes() const { return mostBatchBytes_.load(std::memory_order_relaxed); }

  private:
    static void Raise(std::atomic<uint64_t> *now, std::atomic<uint64_t> *most, uint64_t n) {
        uint64_t value = now->fetch_add(n, std::memory_order_relaxed) + n;
        uint64_t seen = most->load(std::memory_order_relaxed);
        while (value > seen &&
               !most->compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
        }
    }

    std::atomic<uint64_t> instances_{0}, rows_{0}, mostInstances_{0}, mostRows_{0}, read_{0};
    std::atomic<uint64_t> batches_{0}, mostBatches_{0}, batchBytes_{0}, mostBatchBytes_{0};
};

class ChunkReader : public SummaryRoutines {
  public:
    // The chunk of the window at windowBase that starts at start and
    // whose reading pauses once a message ends at or past stop
    // (UINT64_MAX: read to the window's end), or once it has read
    // mostRows messages (at least 1). summaries: render the fields; else
    // the module's index alone. setAtStart: the sequential reading's set
    // in force at start, where the caller knows it (a message of that
    // reading begins there); kUnknownCharset where it does not, and the
    // chunk renders under the default set and keeps runs until its first
    // selection. cancel, when set, ends the reading at the next message.
    // holdings counts the instance and its messages while the reader
    // lives.
    ChunkReader(const ReadingSetup &setup, uint64_t windowBase, uint64_t start, uint64_t stop,
                uint64_t mostRows, bool summaries, uint32_t setAtStart,
                const std::atomic<bool> *cancel, std::shared_ptr<Holdings> holdings);
    ~ChunkReader() override;

    // Reads up to the pause. Throws Failure.
    void ReadToStop();

    uint64_t start() const { return start_; }
    uint64_t stop() const { return stop_; }
    std::vector<ChunkMessage> &messages() { return messages_; }
    // Where the message after the last one read begins.
    uint64_t next() const { return nextBegin_; }
    // The module met the window's end: no message follows the last.
    bool ended() const { return ended_; }
    // The reading paused for its count of messages, short of its stop.
    bool full() const { return !ended_ && nextBegin_ < stop_ && messages_.size() >= mostRows_; }
    // Whether the reading stopped at the cancel before its pause.
    bool cancelled() const { return cancelled_; }
    Session &session() { return *session_; }
    InputView &view() { return view_; }

    void Charset(uint32_t id) override;
    uint16_t Break(uint32_t kind, uint32_t zero) override;

  private:
    bool KeepsRuns() const override { return row_.runsKept; }
    void FirstRun(int field) override;
    void Read();
    void CompleteHeaders();

    // Counted in holdings_ from its constructor to its destructor: the
    // reader's first member, so that its instance is counted from before
    // the session is made to after it is gone.
    struct Counted {
        explicit Counted(std::shared_ptr<Holdings> h) : holdings(std::move(h)) {
            if (holdings) holdings->AddInstance();
        }
        ~Counted() {
            if (holdings) holdings->RemoveInstance();
        }
        std::shared_ptr<Holdings> holdings;
    };

    Counted counted_;
    ReadingSetup setup_;
    uint64_t base_, start_, stop_, mostRows_;
    bool summaries_;
    const std::atomic<bool> *cancel_;
    InputView view_;
    Renderer ownRenderer_;
    std::unique_ptr<Session> session_;
    std::vector<ChunkMessage> messages_;
    // The header work of the messages read, and the selection's verdict
    // on them, done here in the chunk's thread: messages_[0, headersDone_)
    // have had it.
    HeaderReader headerReader_;
    Judge judge_;
    size_t headersDone_ = 0;

    ChunkMessage row_;
    uint64_t nextBegin_;
    // The set in force is the sequential reading's: the chunk began with
    // it, or a selection came in its reading.
    bool setKnown_ = false;
    bool paused_ = false, ended_ = false, cancelled_ = false;
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_PARALLEL_CHUNK_READER_H
