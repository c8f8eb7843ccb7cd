// The iteration's summaries handed over in batches, each one's work (the
// records a host reads, the rows it formats) done in the reading's
// threads, and the batches handed out strictly in order.
//
// The caller fills a batch from the iteration (the merger, in the caller's
// thread, moves the summaries out of the chunks: numbers known, renderings
// again done, the selection's verdicts taken), closes it at BatchLimits'
// count of messages or of bytes, and hands its work to a worker; it fills
// the next while the workers work, up to a fixed number of batches in
// flight. So the caller itself only merges and, once a batch is done,
// takes what its work made; a batch it waits for whose work no worker has
// begun it works on itself. The work is the workers' when they have no
// chunk to read (WorkerPool::PostIdle): with few jobs, the workers read
// and the caller makes most rows, as it would alone; with many, the
// workers make them. In a sequential reading the work
// is run in the caller, as the batch is filled.
//
// A failure of the iteration (a module fault, a mailbox cut under the
// reading, a cancel) ends the batch being filled: its messages, those
// before the failure, are handed out, then the failure. A failure of a
// batch's work is that batch's: the batches before it are handed out,
// then the failure, none of its rows and none after. Either failure
// stays: every later call answers it, until Clear.
//
// The bound. Batches alive at once are at most the batches in flight, the
// one handed out, and as many again let go and waiting to be freed in a
// worker (the caller frees one itself once as many wait); each holds at most
// BatchLimits::rows summaries and about BatchLimits::bytes of them (the
// last one taken passes the bytes by at most its own size), and what its
// work made of them, a like amount. Holdings counts them.
#ifndef XMBOX_READER_PARALLEL_ROW_BATCHES_H
#define XMBOX_READER_PARALLEL_ROW_BATCHES_H

#include "reader/parallel/chunk_reader.h"
#include "reader/summary_reader.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace xmbox::internal {

// A batch's messages at most, and the bytes of their summaries after which
// it closes: 64 KiB, a few hundred messages, far below a chunk's, and
// still many rows for one task of a worker.
inline constexpr size_t kBatchRows = 512;
inline constexpr uint64_t kBatchBytes = 64 << 10;

// The batches filled ahead of the one handed out, for a reading by jobs
// threads: one a thread and two, so that every thread can have one to
// work on while the caller fills another and takes a third; one for the
// sequential reading.
size_t BatchesInFlight(uint32_t jobs);

struct BatchLimits {
    size_t rows = kBatchRows;
    uint64_t bytes = kBatchBytes;
    size_t inFlight = 1;
};

// The room a summary takes, as the batches count it.
uint64_t SummaryBytes(const Summary &s);

// A batch of the iteration's summaries, in order, numbers set.
struct RowBatch {
    explicit RowBatch(std::shared_ptr<Holdings> holdings) : holdings_(std::move(holdings)) {}
    ~RowBatch() {
        if (counted_) holdings_->RemoveBatch(bytes);
    }
    RowBatch(const RowBatch &) = delete;
    RowBatch &operator=(const RowBatch &) = delete;
    // Counted in the holdings from now until the batch is let go.
    void Count() {
        counted_ = true;
        holdings_->AddBatch(bytes);
    }

    std::vector<Summary> summaries;
    uint64_t bytes = 0;  // SummaryBytes of them all
    // The iteration's failure right after its summaries.
    std::exception_ptr failure;
    // What its work made of it (the records of an API, its rows), and the
    // work's failure.
    std::shared_ptr<void> made;
    std::exception_ptr workFailure;

  private:
    std::shared_ptr<Holdings> holdings_;
    bool counted_ = false;
};

class RowBatches {
  public:
    // The iteration's next summary, false after the last; throws Failure.
    using Source = std::function<bool(Summary *)>;
    // The work of a batch: thread-safe, run for several batches at once;
    // throws to fail the batch.
    using Work = std::function<void(RowBatch &)>;
    // Runs a task in the reading's threads, or in place where there are
    // none.
    using Runner = std::function<void(std::function<void()>)>;

    RowBatches(const BatchLimits &limits, std::shared_ptr<Holdings> holdings);
    // Waits for the work in flight: none runs once the batches are gone.
    ~RowBatches();
    RowBatches(const RowBatches &) = delete;
    RowBatches &operator=(const RowBatches &) = delete;

    void SetLimits(const BatchLimits &limits);
    const BatchLimits &limits() const { return limits_; }

    // The next batch in order, its work done; null after the last.
    // Throws the failure that comes before it (see the header's comment).
    std::shared_ptr<RowBatch> Next(const Source &source, const Work &work, const Runner &run);
    // For a caller that goes on a message at a time: the next summary of
    // the batches filled ahead, their work set aside; false when none is
    // left and the iteration is to be read on. Throws as Next.
    bool NextOne(Summary *out);
    // The batches filled ahead are taken back as summaries (NextOne's):
    // the next batch is made of them, with the work given then.
    void TakeBack();
    // Lets go of a batch handed out: freed by a task of run, when this is
    // the last hold, unless as many batches as the batches in flight wait
    // to be freed already; then here.
    void LetGo(std::shared_ptr<RowBatch> batch, const Runner &run);
    // Lets go of a batch handed out, in the caller: its summaries, their
    // room kept, are filled again by the next batch.
    void Recycle(std::shared_ptr<RowBatch> batch);
    // Drops what was filled ahead and any failure: the iteration starts
    // again.
    void Clear();
    // The batch whose work failed, once Next has answered its failure:
    // what the work made of it, until Clear.
    std::shared_ptr<RowBatch> failed() const { return failed_; }

  private:
    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        std::atomic<size_t> freeing{0};  // batches let go, waiting to be freed
    };
    struct Slot {
        std::shared_ptr<RowBatch> batch;
        // Its work is taken: by a worker, or by the caller that waits for
        // it before a worker came to it.
        std::atomic<bool> taken{false};
        bool done = false;  // under Shared::lock
    };

    // Fills a batch from the source and hands its work on.
    void Fill(const Source &source, const Work &work, const Runner &run);
    void Wait(Slot &slot);
    // The slot's work is not wanted: not begun, or waited for.
    void Forgo(Slot &slot);
    // Does the slot's work unless a worker took it first, and marks it done.
    static void DoWork(Slot &slot, const Work &work, Shared &shared);
    // A batch of the summaries taken back, its work done in place.
    std::shared_ptr<RowBatch> FromTakenBack(const Work &work);

    BatchLimits limits_;
    std::shared_ptr<Holdings> holdings_;
    std::shared_ptr<Shared> shared_;
    std::deque<std::shared_ptr<Slot>> slots_;
    bool ended_ = false;  // the source said there is no more, or failed
    std::deque<Summary> takenBack_;
    std::exception_ptr failure_;  // after the summaries taken back
    std::exception_ptr stuck_;    // answered by every call from now on
    std::shared_ptr<RowBatch> failed_;
    std::vector<Summary> spare_;  // Recycle's
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_PARALLEL_ROW_BATCHES_H
