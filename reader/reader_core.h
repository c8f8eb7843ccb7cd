// One open mailbox: the module loaded for it, its source, the reading in
// order, and the copying out of its messages. What both APIs are made of.
//
// Two readings share what they learn of the windows: the iteration
// (summaries, rendered) and a cursor of the module's index alone, which
// finds the messages to copy out that the iteration does not hold.
#ifndef XMBOX_READER_READER_CORE_H
#define XMBOX_READER_READER_CORE_H

#include "reader/input/source.h"
#include "reader/module/host_io.h"
#include "reader/module/module.h"
#include "reader/parallel/parallel_reading.h"
#include "reader/parallel/row_batches.h"
#include "reader/progress.h"
#include "reader/select/select.h"
#include "reader/summary_reader.h"
#include "reader/text/render.h"
#include "reader/windows.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace xmbox::internal {

struct ReaderSettings {
    std::string modulePath;    // empty: the default place
    uint32_t bufferKib = 0;    // 0: kReadingBufferKib, and the module's own for a trace
    uint64_t windowBytes = 0;  // 0: kModuleReach
    uint32_t jobs = 0;         // instances reading at once; 0: one a core, 1: sequential
    uint64_t chunkBytes = 0;   // the step of the cuts (cuts.h); 0: the reader's choice
    uint64_t firstCut = 0;     // a testing aid: cuts there and every chunkBytes on (cuts.h)
    uint64_t chunkRows = 0;    // a testing aid: the most messages a chunk's instance reads
    bool keepRuns = false;
    bool anyInput = false;  // no check of the input's first line
    // Header fields to read of each message, and "date-utc" (headers.h).
    std::vector<std::string> fields;
    xmbox_progress_fn progress = nullptr;
    void *progressUser = nullptr;
    uint64_t maxSpool = 0;  // the most a spool may take (Intake::maxSpool)
};

// The module's input buffer (host option 112) for the readings, when none
// is given. With the module's own 2 KiB every 2 KiB of mailbox cost a host
// read and two more host calls. A seek outside the buffer refills it
// whole: when split copies each message out, that happens about once a
// buffer's worth of messages.
inline constexpr uint32_t kReadingBufferKib = 1024;

class IndexCursor;

// How a split writes its files: the one record of its options.
struct SplitSettings {
    bool force = false;         // replace files that exist
    bool maildir = false;       // deliver into a Maildir instead
    bool skipExisting = false;  // keep the files that exist, write the others
    uint32_t digits = 6;        // of the file names, at least
    uint64_t start = 1;         // the first message's file number
    // Each file's data on disk before its name (file_batch.h); off, a
    // crash can leave files short under their names.
    bool sync = true;
    // The messages to write (each under its own number); none: all.
    std::optional<FilterTerms> filter;
};

// How ExtractWith writes a message.
enum ExtractFlags : unsigned {
    kWithSeparator = 1,  // its separator line first, as it was read
    kMboxQuoted = 2,     // its bytes re-quoted as mboxrd (mbox.h)
};

// The file a message is written to by a split: digits at least (numbers
// that need more get them), so that the names sort in message order.
std::string MessageFileName(uint64_t number, uint32_t digits = 6);

class ReaderCore {
  public:
    // Loads the module (Failure XMBOX_MODULE) for the source.
    ReaderCore(std::unique_ptr<Source> source, const ReaderSettings &settings);
    ~ReaderCore();

    Source &source() { return *source_; }
    // The header fields asked for, lowercase, as HeaderValues::fields
    // holds them.
    const std::vector<std::string> &FieldNames() const { return headers_.names(); }

    // The next summary; false after the last. After NextBatch, the
    // message after the last one of the batch handed out.
    bool Next(Summary *out);
    // The iteration's next batch (row_batches.h), with work done on it in
    // the reading's threads (in the caller's where it reads in order);
    // null after the last. The batches of one call on hold the work given
    // then; after Next, the batch begins at the message after the one it
    // gave. rows: a batch's messages at most (0: kBatchRows).
    std::shared_ptr<RowBatch> NextBatch(const RowBatches::Work &work, size_t rows = 0);
    // Lets go of a batch handed out: freed in the reading's threads, where
    // there are any, when this was the last hold.
    void LetGo(std::shared_ptr<RowBatch> batch);
    // The batches filled ahead go back to being read a message at a time,
    // or into batches made with another work.
    void TakeBackBatches();
    // The batch whose work failed, after NextBatch answered it.
    std::shared_ptr<RowBatch> FailedBatch() const { return batches_.failed(); }
    // What the batches hold, now and at most so far.
    const Holdings &batchHoldings() const { return *batchHoldings_; }
    // Moves the iteration to a reading from offset, read as a separator
    // line, with `before` messages ahead and charset in force. Throws
    // Failure (XMBOX_RANGE) for an offset past the end.
    void StartAt(uint64_t offset, uint64_t before, uint32_t charset);
    // Throws Failure (XMBOX_RANGE) unless the mailbox has message number,
    // reading as far as needed.
    void Locate(uint64_t number);
    // The number of messages, reading to the end with the index cursor.
    uint64_t Count();
    // Message number (from 1) to out.
    void Extract(uint64_t number, OutputFile &out);
    // The lines from offset start up to end to out.
    void ExtractRange(uint64_t start, uint64_t end, OutputFile &out);
    // Into a file named only once complete.
    void ExtractFile(uint64_t number, const std::string &path, bool force);
    // Into directory (made where missing) as NNNNNN.eml, a name that is
    // never followed (output_path.h).
    void ExtractToDirectory(uint64_t number, const std::string &directory, bool force);
    void ExtractRangeFile(uint64_t start, uint64_t end, const std::string &path, bool force);
    // Every message into a directory, or a Maildir.
    void Split(const std::string &directory, const SplitSettings &settings);
    // Every routine call of a reading from the start, a line each.
    void Trace(WriteTarget out);
    // Every header field of message number, decoded for a person to read
    // (headers.h's ShowFields).
    std::vector<ShownField> ShowHeaders(uint64_t number);

    // The iteration gives the messages of a selection from now on,
    // reading again from the first (null: every message). The set is
    // checked against the mailbox first (Failure XMBOX_RANGE naming a part
    // outside it); Selection's failures for the rest.
    void Select(const FilterTerms *terms);
    // The number of messages a filter selects.
    uint64_t CountSelected(const FilterTerms &terms);
    // The messages a filter selects, in order, as one mbox (mbox.h).
    void WriteMbox(const FilterTerms &terms, OutputFile &out);
    // The same into a file named only once complete (extract_file's rules).
    void WriteMboxFile(const FilterTerms &terms, const std::string &path, bool force);
    // Message number to out as ExtractFlags say.
    void ExtractWith(uint64_t number, unsigned flags, OutputFile &out);

  private:
    friend class IndexCursor;
    [[noreturn]] void OutOfRange(uint64_t number, uint64_t count) const;
    // The iteration's next message of the selection, read on: the
    // batches filled ahead left aside.
    bool NextSelected(Summary *out);
    // The iteration's next message, whatever the selection says.
    bool ReadNext(Summary *out);
    // Throws Failure (XMBOX_RANGE) for a byte range outside the mailbox.
    void CheckRange(uint64_t start, uint64_t end) const;
    // Throws the fault that killed the module, once one has.
    void CheckAlive() const;
    template <typename Op>
    auto Run(Op &&op);
    void RecordSpan(size_t index, const WindowSpan &span);
    // Moves the index cursor to the window holding message number, read far
    // enough for it to be whole: answers its number in the window.
    uint64_t Find(uint64_t number);
    // Message number, the local'th of the session's window, to out.
    void CopyOut(Session &session, uint64_t number, uint64_t local, OutputFile &out,
                 bool withProgress);
    // Throws unless a copy that answered status reached its end: the
    // module ran out of memory for a line, or the mailbox was cut under
    // the reading. what names the copy in the message.
    void CheckCopied(Session &session, uint16_t status, const std::string &what);
    // The bytes a copy of message number gives, written nowhere.
    uint64_t CopiedSize(Session &session, uint64_t number, uint64_t local, bool withProgress);

    // The parallel reading's side (parallel_reading.h), where wanted; of
    // setup_, or of another setup (a selection's).
    std::unique_ptr<ParallelReading> MakeParallelReading(bool summaries);
    std::unique_ptr<ParallelReading> MakeParallelReading(const ReadingSetup &setup,
                                                         bool summaries);
    // Message number, read as far as needed by a reading of the index
    // alone: its chunk keeps it until the next call.
    ChunkRef &ParallelFind(uint64_t number);
    // Find or ParallelFind, as the reader reads.
    void FindAny(uint64_t number);

    // Checks a selection's set against the mailbox, reading as far as it
    // needs, and resolves its "$".
    void CheckSet(MessageSet &set);
    // A selection made and its set checked (failures name the mailbox).
    std::unique_ptr<Selection> MakeSelection(const FilterTerms &terms,
                                             const std::vector<std::string> &fields);
    // The reading setup of a selection: its request and its judging.
    ReadingSetup SetupFor(const Selection &selection) const;
    // A message a selection chose, while the session that indexed it
    // holds it as its local'th.
    struct Selected {
        uint64_t number;
        Session *session;
        uint64_t local;
        uint64_t separator, start, end;  // its separator line, first header, end
    };
    // Every message a selection (set checked) chooses, in order, read
    // with the index alone, in parallel where the reader reads so. Throws
    // a kTooCostly verdict as a Failure (XMBOX_USAGE) at its message.
    void ForEachSelected(const Selection &selection,
                         const std::function<void(const Selected &)> &act);
    [[noreturn]] void TooCostly(const Selection &selection, uint32_t which,
                                uint64_t number) const;
    // Where message number's separator line and bytes are.
    void PlaceOf(uint64_t number, uint64_t *separator, uint64_t *start);

    Module module_;
    std::unique_ptr<Source> source_;
    ReaderSettings settings_;
    WindowPlan plan_;
    ProgressRelay progress_;
    HeaderRequest headers_;
    ReadingSetup setup_;

    // What the iteration gives (Select), and the setup its readings read
    // with; past the set's last message it gives no more. Before the
    // readings: their threads judge with the selection until they are
    // gone, so it goes after them.
    std::unique_ptr<Selection> selection_;
    ReadingSetup iterationSetup_;

    // The iteration: in order by one instance, or by several at once
    // (parallel_reading.h) where the mailbox holds more than one chunk.
    ParallelSettings parallel_;
    bool parallelWanted_ = false;
    std::unique_ptr<ParallelReading> parallelIteration_;
    std::unique_ptr<ParallelReading> locator_;  // of the copying out
    ChunkRef located_;
    uint64_t locatedNumber_ = 0;
    Renderer renderer_;
    std::unique_ptr<SummaryReader> iteration_;
    // The iteration in batches, whose work runs in the parallel
    // iteration's threads: let go first, it waits for that work.
    std::shared_ptr<Holdings> batchHoldings_;
    RowBatches batches_;
    size_t iterationWindow_ = 0;
    uint64_t iterationBase_ = 0;
    uint64_t iterationBefore_ = 0;
    uint32_t carried_;
    bool iterationDone_ = false;
    // Moved by StartAt: its windows are not the mailbox's from the start,
    // and its numbers are the caller's.
    bool resumed_ = false;
    // Past the selection's last message: the iteration gives no more.
    bool selectionDone_ = false;

    std::unique_ptr<IndexCursor> cursor_;
    // The windows read to their end, in order from the first.
    std::vector<WindowSpan> spans_;

    // The fault that killed the module, sticky.
    int faultStatus_ = 0;
    std::string faultMessage_;
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_READER_CORE_H
