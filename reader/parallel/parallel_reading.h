// reader/parallel: every core on one mailbox. The cuts at guessed
// separator lines (cuts.h), the chunk readers (chunk_reader.h), the merge
// into the sequential reading's messages (this header), the split that
// copies each chunk's messages in its own thread (parallel_split.h), the
// batches of rows made in the workers (row_batches.h) and the worker pool
// (worker_pool.h).
//
// The reading of one mailbox by several module instances at once, each in
// a thread of a pool, merged into exactly what the sequential reading
// (summary_reader.h, one instance a window) gives.
//
// How. The windows are the sequential reading's (windows.h), one after
// the other. A window is cut into chunks at guessed separator lines
// (cuts.h); a chunk is read by an instance of its own over the window's
// very input object (the same base, the same end), started at the cut
// with VwSetData and VwStreamSeek, until its first message that ends at or
// past the next cut, or until it has read ChunkRows messages
// (chunk_reader.h). The merger takes the window's messages from a trusted
// chunk, first chunk 0; after each message, which ends where the next
// begins, it looks at the chunk whose cut is the last at or before that
// offset: when that chunk began a message there too, the merger goes on
// with that chunk's messages from there; otherwise it takes the trusted
// chunk's next message and looks again after it. When the trusted chunk's
// messages are all taken, short of the window's end, the merger reads on
// itself: a chunk of its own, started where the last message taken ended
// and read as far as the next cut (or ChunkRows messages), becomes the
// trusted one.
//
// Why the result is the sequential reading's:
// 1. The module carries nothing from one message to the next that changes
//    how a later one is read: it reads a message from whatever line its
//    input stands at (the first line is not examined), and the message
//    count and item counter it keeps only number messages and fields.
//    Its input buffer changes only when it asks the host: a refill asks
//    for the byte it needs next and no other, so the bytes it is handed,
//    the end of input it meets and whether it ever asks for a byte at or
//    past the window's end are those of the input, whatever it held
//    before. So two instances over one input object that begin a message
//    at the same offset read the same from there on: the same messages,
//    ends, codes, selections, and per message the same answer to "did it
//    ask for a byte at or past the window's end while reading it".
// 2. Every chunk of a window reads the window's own input object: the
//    same bytes, the same end of input, and the module's own end of input
//    (2^32 - 1 bytes past the base, where no host call is made) at the
//    same place. They differ from the sequential instance only in where
//    they start.
// 3. Chunk 0 starts at the window's base, where the sequential instance
//    does. If the trusted chunk's messages are the sequential ones, and
//    chunk k began a message where the trusted one's message ended (a
//    message of the sequential reading begins there), then by 1 and 2
//    chunk k's messages from there on are the sequential ones too. The
//    merger's own chunk begins a message exactly where the trusted one's
//    last message ended, so it is such a chunk by construction: a chunk
//    cut at the point where the two readings meet. By induction every
//    message the merger takes is the sequential reading's, in order, and
//    none is left out: the trusted chunk, or the merger's own after it,
//    reads on as long as no switch comes, up to the window's end if need
//    be (a Content-Length that covers every later cut only costs the
//    speed-up). Guessed cuts that fall inside a body, a separator line or
//    a CR LF pair, or a chunk without any separator, only make chunks
//    whose readings never meet the trusted one; they are dropped. Which
//    chunks are read ahead, how far each reads, and where the cuts fall
//    (the step narrows where messages are small and many) decide only
//    which of these equal readings a message is taken from.
// 4. What the merger adds is what the sequential reading knows from the
//    messages before: the numbers (the windows before, then its own
//    count), and whether the window's end had been asked for by any
//    message so far (the "or" of the per-message answers of 1), from which
//    the window's rule (WindowTally, WindowPlan) decides which messages
//    are whole and where the next window begins, as the sequential reading
//    does with the same values. A window as large as the module's reach is
//    never asked past its end, in any chunk (2).
// 5. The host side carries the character set in force: a field renders
//    as a function of the set in force when it begins and of its codes
//    and selections (render.h: a selection or a field's edge ends a
//    segment; nothing else crosses). The module selects at the section's
//    declaration and before every encoded word's codes, and nowhere else.
//    So a chunk's message, read from the sync point on, renders as the
//    sequential one once a selection has come in the chunk's reading; the
//    messages before that were rendered under the chunk's own set in
//    force, the default set for a chunk that had no selection yet. The
//    merger knows the sequential set (after each message: its last
//    selection's, else the one before), and where the two differ it
//    renders again, from the runs the chunk kept of every message before
//    its first selection, the fields whose first codes came before any
//    selection of the message. A switch to a chunk that had a selection
//    before the sync point under another set, and kept no runs, is not
//    made: the trusted chunk's messages are taken on (3 holds either
//    way). The merger's own chunk starts with the sequential set in force
//    selected, as a window starts with its carried set: its messages
//    render as the sequential ones from the first, and keep no runs.
// Windows, then, stay sequential: a window's chunks start once the window
// before is merged to its end, one wait every 4 GiB. Chunks of a width of
// their own ([cut, cut + reach)) would not do: their input would end
// elsewhere than the window's, and near that end the module reads
// otherwise (a Content-Length skip is cut off at the end of input, and
// taken when it lands exactly there), and the window's rule could not be
// answered.
//
// The bound. No instance reads more than ChunkRows messages (a few
// thousand: far more than a chunk of ordinary mail holds), so none holds
// more rows, or a larger index in the module, however long the reading
// runs on without a switch; the step of the cuts narrows where chunks
// meet that count, so that they do not stop short. The instances alive at
// once are at most MostInstances (MostInstancesCopying in a split): the
// chunks read ahead, the merger's own, those dropped while a worker still
// reads them, those waiting to be freed in a worker (the merger frees a
// chunk itself once as many wait), and those of the few messages held for
// the window's rule. Each holds its rows, a buffer of a sixteenth of a
// chunk and the module's state for the line it is at, so the memory is a
// fixed multiple of the chunk size times the jobs, beyond what the
// sequential reading itself holds for one message's longest line.
// The iteration in batches (row_batches.h) adds the summaries moved out of
// the chunks into batches, and what the workers make of them: at most
// BatchesInFlight(jobs) batches, the one handed out and as many waiting to
// be freed, each of at most
// kBatchRows messages and about kBatchBytes of them, again a fixed
// multiple of the jobs. Holdings counts all three, for the tests.
//
// The cost where the cuts never meet the reading (chains of
// Content-Lengths that each jump over the other's separators): a miss,
// the trusted chunk passing its stop with no chunk taking over, gives up
// the chunks read ahead; the merger reads on alone, as one instance does,
// and each cut after it is tried by a probe that reads a few messages
// only. The first probe that meets the reading brings the chunks read
// ahead back, twice as many at each switch. Each message is then read
// about once, as in the sequential reading, in about its time.
//
// At most as many chunks as the threads are read ahead of the merger; the
// merger runs in the caller's thread, which alone gets the progress calls.
#ifndef XMBOX_READER_PARALLEL_PARALLEL_READING_H
#define XMBOX_READER_PARALLEL_PARALLEL_READING_H

#include "reader/parallel/chunk_reader.h"
#include "reader/parallel/cuts.h"
#include "reader/parallel/worker_pool.h"
#include "reader/summary_reader.h"
#include "reader/windows.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace xmbox::internal {

struct ParallelSettings {
    uint32_t jobs = 2;        // threads, and instances reading at once
    uint64_t chunkBytes = 0;  // 0: DefaultChunkBytes
    uint64_t firstCut = 0;    // a testing aid: CutPlan's firstCut
    uint64_t chunkRows = 0;  // a testing aid: the most messages an instance reads; 0: ChunkRows
};

// The step of the cuts of a mailbox of size bytes read under plan.
uint64_t ChunkStep(const ParallelSettings &settings, uint64_t size, const WindowPlan &plan);
// The most messages one instance reads, for cuts of step bytes: far more
// than a chunk of ordinary mail holds, so that only chunks of many small
// messages reach it.
uint64_t ChunkRows(const ParallelSettings &settings, uint64_t step);
// The most module instances alive at once in a reading with jobs threads,
// and in one whose messages are also copied out (parallel_split.h). Each
// holds at most ChunkRows messages and a buffer of a sixteenth of a chunk.
uint64_t MostInstances(uint32_t jobs);
uint64_t MostInstancesCopying(uint32_t jobs);

// A chunk of a window in flight: made and read by a worker (or by the
// merger, when it reads on), then the merger's.
struct Chunk {
    size_t index = 0;  // of the cut at or before its start
    uint64_t start = 0, stop = UINT64_MAX;
    uint64_t mostRows = 0;  // the messages its reader may read
    std::unique_ptr<ChunkReader> reader;
    std::exception_ptr failure;  // of its making or its reading
    // Read: set under ParallelReading's lock, and looked at without it
    // once the merger has learned from the chunk.
    std::atomic<bool> done{false};
    bool learned = false;  // the merger's: its density taken into the step
    std::atomic<bool> cancel{false};
};

// A message of a chunk, which it keeps alive.
struct ChunkRef {
    std::shared_ptr<Chunk> chunk;
    size_t index = 0;
    ChunkMessage &message() const { return chunk->reader->messages()[index]; }
};

// The sequential reading's decision of which messages of a window are
// whole, taken message by message as SummaryReader takes it.
class WindowGate {
  public:
    WindowGate(const WindowPlan &plan, uint64_t base, uint64_t before, uint32_t carried);
    // The window's next message, with the set in force after it: appends
    // to whole what is now known whole.
    void Message(const ChunkRef &ref, uint32_t setAfter, std::deque<ChunkRef> *whole);
    // At the window's end, with the set in force then: appends the rest
    // known whole, and answers the window's span (Failure as
    // WindowPlan::Span).
    WindowSpan End(uint32_t setNow, std::deque<ChunkRef> *whole, const std::string &name);
    // After End: the set the next window starts with.
    uint32_t carried() const { return carried_; }

  private:
    const WindowPlan &plan_;
    uint64_t base_, before_;
    bool last_;
    WindowTally tally_;
    bool reached_ = false;
    ChunkRef held_;
    bool hasHeld_ = false, dropping_ = false;
    uint32_t atBreak_, heldBefore_, droppedBefore_ = 0, carried_;
};

class ParallelReading {
  public:
    // Told each window's span as the window is merged to its end, by
    // window number.
    using SpanSink = std::function<void(size_t, const WindowSpan &)>;

    // summaries: render the fields; else the module's index alone (for
    // finding and copying out messages).
    ParallelReading(const ReadingSetup &setup, const ParallelSettings &settings,
                    SpanSink onSpan, bool summaries);
    ~ParallelReading();

    // The next summary of the sequential reading; false after the last.
    // Throws Failure.
    bool Next(Summary *out);
    // The next message of the sequential reading, as the chunk that read
    // it (its session holds it as message ref.message().local), and its
    // number; false after the last. Throws Failure.
    bool NextWhole(ChunkRef *out, uint64_t *number);
    // Messages given so far.
    uint64_t given() const { return given_; }
    // Runs a task in the reading's threads, after those posted before; an
    // urgent one (freeing) before every task not yet started.
    void Post(std::function<void()> task, bool urgent = false) {
        pool_.Post(std::move(task), urgent);
    }
    // Runs a task in the reading's threads when they have nothing else to
    // do (WorkerPool::PostIdle).
    void PostIdle(std::function<void()> task) { pool_.PostIdle(std::move(task)); }
    // Lets go of a chunk, freed in a worker when this was the last hold.
    void Retire(std::shared_ptr<Chunk> chunk);
    // The instances and messages its chunks hold, now and at most so far:
    // within MostInstances, each with at most chunkRows() messages.
    std::shared_ptr<const Holdings> holdings() const { return holdings_; }
    uint64_t chunkRows() const { return rowsEach_; }
    // Messages the merger read itself, where no chunk read ahead took over.
    uint64_t rowsReadOn() const { return readOn_; }

  private:
    void OpenWindow(uint64_t base, uint64_t before, uint32_t carried);
    void CloseWindow();
    // Moves the merge on: a message of the window, or its end.
    void Advance();
    // The window's next message of the sequential reading; an empty ref
    // at the window's end.
    ChunkRef Take();
    // After a message ending at offset: goes on with the chunk that began
    // a message there too, when one did.
    void MaybeSwitch(uint64_t offset);
    // The trusted chunk's messages are all taken, short of the window's
    // end, and no chunk took over: the merger reads on from there.
    void ReadOn();
    // No chunk took over where the trusted one passed its stop, in the
    // region of cut `region`: fewer chunks are read ahead.
    void Missed(size_t region);
    // Renders the fields again that the message began under the chunk's
    // own set, under the sequential set in force then (setNow_).
    void Rerender(ChunkMessage &m);
    std::shared_ptr<Chunk> ChunkNumbered(size_t k);
    void Dispatch(size_t upTo);
    // Makes the chunk's reader and reads it to its pause, in the calling
    // thread; a failure is the chunk's. setAtStart as ChunkReader's.
    void Read(Chunk &chunk, uint64_t base, uint32_t setAtStart);
    // Waits until the chunk is read; the first time, takes how many
    // messages it met into the step of the cuts to come.
    void Settle(Chunk &chunk);
    // The chunk is passed: no message of it is wanted any more.
    void Drop(std::shared_ptr<Chunk> chunk);

    // First: every reader counts itself in it, to its end.
    std::shared_ptr<Holdings> holdings_;
    // Chunks retired to the workers and not yet freed: a few at most.
    std::shared_ptr<std::atomic<size_t>> freeing_;
    ReadingSetup setup_;
    ParallelSettings settings_;
    SpanSink onSpan_;
    bool summaries_;
    uint64_t step_;
    uint64_t rowsEach_;     // ChunkRows
    size_t mostAhead_;      // chunks read ahead of the merger, at most
    size_t ahead_;          // and now: fewer after a miss
    bool probing_ = false;  // since a miss: the chunks read ahead are probes
    uint64_t readOn_ = 0;   // rowsReadOn

    // The window being merged, and where the next one begins.
    size_t windowIndex_ = 0;
    uint64_t windowBase_ = 0;
    bool windowOpen_ = false, done_ = false;
    uint64_t nextBase_, nextBefore_ = 0;
    uint32_t nextCarried_ = Renderer::kDefaultCharset;
    std::unique_ptr<CutPlan> cuts_;
    std::unique_ptr<WindowGate> gate_;
    std::map<size_t, std::shared_ptr<Chunk>> chunks_;  // dispatched, not dropped
    size_t nextDispatch_ = 0;
    std::shared_ptr<Chunk> trusted_;
    size_t position_ = 0;  // the trusted chunk's next message
    uint32_t setNow_;      // the sequential set in force after the last message taken
    std::deque<ChunkRef> whole_;
    uint64_t given_ = 0;
    bool told_ = false;          // the progress was told of whole_.front()
    Renderer renderer_;          // for the renderings again
    HeaderReader headerReader_;  // for the look at texts rendered again

    std::mutex lock_;
    std::condition_variable finished_;
    WorkerPool pool_;  // last: joined before the rest is destroyed
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_PARALLEL_PARALLEL_READING_H
