#include "reader/reader_core.h"

#include "reader/errors.h"
#include "reader/module/trace.h"
#include "reader/output/file_batch.h"
#include "reader/output/maildir.h"
#include "reader/output/mbox.h"
#include "reader/output/output_path.h"
#include "reader/output/pending_file.h"
#include "reader/parallel/parallel_split.h"
#include "reader/select/message_bytes.h"
#include "reader/system/directory.h"
#include "reader/system/interrupt.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace xmbox::internal {

namespace fs = std::filesystem;

// ---------------------------------------------------------- the cursor

// A reading of the module's index alone (no summaries rendered), window by
// window, that pauses where the library wants to copy out.
class IndexCursor : public RoutineHandler {
  public:
    explicit IndexCursor(const ReadingSetup &setup) : setup_(setup), view_(*setup.source) {}

    // Starts reading the window at base, the index'th, with `before`
    // messages ahead of it.
    void MoveTo(size_t index, uint64_t base, uint64_t before) {
        session_.reset();
        index_ = index;
        base_ = base;
        before_ = before;
        last_ = setup_.plan->LastAt(base);
        count_ = 0;
        lastEnd_ = 0;
        places_.clear();
        tally_ = WindowTally{};
        ended_ = paused_ = pauseEach_ = false;
        setup_.plan->Present(view_, base);
        session_ = std::make_unique<Session>(*setup_.module, view_, *this, setup_.bufferKib);
        session_->Open({SO_BREAK, SO_MESSAGE_REFERENCE});
    }
    bool open() const { return session_ != nullptr; }
    size_t index() const { return index_; }
    uint64_t base() const { return base_; }
    uint64_t before() const { return before_; }
    uint64_t count() const { return count_; }
    bool ended() const { return ended_; }
    Session &session() { return *session_; }
    void PauseEach(bool each) { pauseEach_ = each; }

    // One reading: until a pause or the end of the window.
    void Step() {
        paused_ = false;
        session_->Read();
        view_.ThrowIfFailed();
        if (setup_.progress != nullptr && setup_.progress->TakeStop())
            throw Failure(XMBOX_CANCELLED, view_.name(), "cancelled");
        if (!paused_) ended_ = true;
    }
    // Throws once the window's reading has ended where the mailbox was
    // found short: what it counted is not the mailbox. (A message found
    // there is the copy's to judge: CheckCopied.)
    void ThrowIfCut() const {
        if (ended_) view_.ThrowIfCut();
    }
    // Reads until `target` messages of the window are indexed, or its end.
    void ReadUntil(uint64_t target) {
        pauseAt_ = target;
        while (!ended_ && count_ < target) Step();
        pauseAt_ = UINT64_MAX;
    }
    // The messages of the window known to be whole so far.
    uint64_t Whole() const {
        if (last_) return count_;
        if (ended_) return setup_.plan->Whole(base_, tally_);
        return setup_.plan->WholeSoFar(base_, tally_);
    }
    WindowSpan Span() const { return setup_.plan->Span(base_, before_, tally_, view_.name()); }

    // Where the window's local'th message is, while it is among the last
    // few indexed: its separator line (the end of the one before, or the
    // window's base), its first header and its end, as file offsets.
    struct Place {
        uint64_t separator = 0, start = 0, end = 0;
    };
    bool PlaceOf(uint64_t local, Place *place) const {
        if (local == 0 || local > count_ || count_ - local >= places_.size()) return false;
        *place = places_[places_.size() - 1 - (count_ - local)];
        return true;
    }

    void MessageReference(const uint32_t *words) override {
        lastStart_ = words[2];
        lastEnd_ = words[3];
    }
    uint16_t Break(uint32_t kind, uint32_t) override {
        if (kind == BREAK_END_OF_INPUT) {
            ended_ = true;
            return 0;
        }
        Place place;
        place.separator = places_.empty() ? base_ : places_.back().end;
        place.start = base_ + lastStart_;
        place.end = base_ + lastEnd_;
        if (places_.size() == kPlacesKept) places_.pop_front();
        places_.push_back(place);
        ++count_;
        tally_.Message(lastEnd_, view_.reachedLimit());
        bool stop = setup_.progress != nullptr &&
                    !setup_.progress->Found(base_ + lastEnd_, before_ + count_);
        if (pauseEach_ || count_ >= pauseAt_ || stop) {
            paused_ = true;
            return 1;  // a pause: the reading returns, to go on later
        }
        return 0;
    }
    uint32_t CopyProgress(uint32_t percent) override {
        return setup_.progress == nullptr || setup_.progress->Copied(percent) ? 0 : 1;
    }

  private:
    // A reading that copies each message out after its pause is at most a
    // message or two past the one it copies.
    static constexpr size_t kPlacesKept = 8;

    ReadingSetup setup_;
    InputView view_;
    std::unique_ptr<Session> session_;
    size_t index_ = 0;
    uint64_t base_ = 0, before_ = 0;
    bool last_ = false;
    uint64_t count_ = 0;
    uint64_t pauseAt_ = UINT64_MAX;
    uint32_t lastStart_ = 0, lastEnd_ = 0;
    std::deque<Place> places_;  // of the last messages indexed
    WindowTally tally_;
    bool ended_ = false, paused_ = false, pauseEach_ = false;
};

// -------------------------------------------------------------- reader

namespace {

// Threads beyond a few dozen only add chunks in flight.
constexpr uint32_t kMostJobs = 64;

uint32_t DefaultJobs() {
    unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<uint32_t>(cores, 1, kMostJobs);
}

}  // namespace

ReaderCore::ReaderCore(std::unique_ptr<Source> source, const ReaderSettings &settings)
    : source_(std::move(source)),
      settings_(settings),
      plan_(source_->size(), settings.windowBytes),
      progress_(settings.progress, settings.progressUser, source_->size()),
      headers_(settings.fields),
      batchHoldings_(std::make_shared<Holdings>()),
      batches_(BatchLimits{}, batchHoldings_),
      iterationBase_(source_->start()),
      carried_(Renderer::kDefaultCharset) {
    LoadChosenModule(settings_.modulePath, &module_);
    setup_.module = &module_;
    setup_.source = source_.get();
    setup_.plan = &plan_;
    setup_.bufferKib = settings_.bufferKib != 0 ? settings_.bufferKib : kReadingBufferKib;
    setup_.keepRuns = settings_.keepRuns;
    // The interrupt stops every reading at its next message or line, with
    // a callback or without.
    progress_.WatchInterrupt(&sys::Interrupted);
    setup_.progress = &progress_;
    setup_.headers = headers_.empty() ? nullptr : &headers_;
    iterationSetup_ = setup_;
    parallel_.jobs = settings_.jobs != 0 ? settings_.jobs : DefaultJobs();
    parallel_.chunkBytes = settings_.chunkBytes;
    parallel_.firstCut = settings_.firstCut;
    parallel_.chunkRows = settings_.chunkRows;
    // One chunk is read as well by one instance.
    parallelWanted_ =
        parallel_.jobs > 1 && source_->size() > ChunkStep(parallel_, source_->size(), plan_);
}

ReaderCore::~ReaderCore() = default;

void ReaderCore::CheckAlive() const {
    if (faultStatus_ != 0) throw Failure(faultStatus_, "", faultMessage_);
}

// Every operation: a module fault kills the instances, and the reader
// answers it from then on.
template <typename Op>
auto ReaderCore::Run(Op &&op) {
    CheckAlive();
    if (sys::Interrupted()) throw Failure(XMBOX_CANCELLED, source_->name(), "cancelled");
    try {
        return op();
    } catch (const Failure &f) {
        if (f.status() == XMBOX_MODULE_FAULT && f.kept()) {
            faultStatus_ = f.status();
            faultMessage_ = f.what();
            iteration_.reset();
            parallelIteration_.reset();
            located_ = ChunkRef{};
            locator_.reset();
            cursor_.reset();
        }
        progress_.TakeStop();
        throw;
    }
}

void ReaderCore::OutOfRange(uint64_t number, uint64_t count) const {
    if (number == 0) {
        throw Failure(XMBOX_RANGE, source_->name(),
                      "message 0 is out of range (messages are numbered from 1)");
    }
    throw Failure(XMBOX_RANGE, source_->name(),
                  "message " + std::to_string(number) + " is out of range (it has " +
                      std::to_string(count) + (count == 1 ? " message)" : " messages)"));
}

void ReaderCore::RecordSpan(size_t index, const WindowSpan &span) {
    if (index == spans_.size()) spans_.push_back(span);
}

std::unique_ptr<ParallelReading> ReaderCore::MakeParallelReading(bool summaries) {
    return MakeParallelReading(setup_, summaries);
}

std::unique_ptr<ParallelReading> ReaderCore::MakeParallelReading(const ReadingSetup &setup,
                                                                 bool summaries) {
    return std::make_unique<ParallelReading>(
        setup, parallel_,
        [this](size_t index, const WindowSpan &span) { RecordSpan(index, span); }, summaries);
}

ChunkRef &ReaderCore::ParallelFind(uint64_t number) {
    if (number == 0) OutOfRange(0, 0);
    if (located_.chunk && locatedNumber_ == number) return located_;
    located_ = ChunkRef{};
    // A message before the last one found is found by reading again from
    // the start, as fast as the first time.
    if (!locator_ || locator_->given() >= number) {
        locator_.reset();
        locator_ = MakeParallelReading(false);
    }
    ChunkRef ref;
    uint64_t found = 0;
    while (locator_->NextWhole(&ref, &found)) {
        if (found == number) {
            located_ = std::move(ref);
            locatedNumber_ = found;
            return located_;
        }
        locator_->Retire(std::move(ref.chunk));
    }
    OutOfRange(number, locator_->given());
}

void ReaderCore::FindAny(uint64_t number) {
    if (parallelWanted_) {
        ParallelFind(number);
    } else {
        Find(number);
    }
}

bool ReaderCore::Next(Summary *out) {
    return Run([&] { return batches_.NextOne(out) || NextSelected(out); });
}

std::shared_ptr<RowBatch> ReaderCore::NextBatch(const RowBatches::Work &work, size_t rows) {
    return Run([&] {
        // Batches are filled ahead only where threads work on them.
        bool threads = parallelWanted_ && !resumed_;
        BatchLimits limits;
        if (rows != 0) limits.rows = rows;
        limits.inFlight = threads ? BatchesInFlight(parallel_.jobs) : 1;
        batches_.SetLimits(limits);
        return batches_.Next([this](Summary *s) { return NextSelected(s); }, work,
                             [this](std::function<void()> task) {
                                 if (parallelIteration_) {
                                     parallelIteration_->PostIdle(std::move(task));
                                 } else {
                                     task();
                                 }
                             });
    });
}

void ReaderCore::LetGo(std::shared_ptr<RowBatch> batch) {
    // Freeing a batch's summaries and records is work the caller, which
    // the next batch waits for, need not do itself; read in order, the
    // summaries are filled again.
    if (!parallelIteration_) {
        batches_.Recycle(std::move(batch));
        return;
    }
    batches_.LetGo(std::move(batch), [this](std::function<void()> task) {
        parallelIteration_->Post(std::move(task), true);
    });
}

void ReaderCore::TakeBackBatches() {
    Run([&] { batches_.TakeBack(); });
}

bool ReaderCore::NextSelected(Summary *out) {
    for (;;) {
        if (selectionDone_ || !ReadNext(out)) return false;
        if (!selection_) return true;
        const MessageSet &set = selection_->set();
        if (out->number > set.Bound()) {
            // No message after it is in the set.
            selectionDone_ = true;
            return false;
        }
        if (!set.Contains(out->number)) continue;
        if (out->verdict == Verdict::kTooCostly)
            TooCostly(*selection_, out->costly, out->number);
        if (out->verdict == Verdict::kIn) return true;
    }
}

bool ReaderCore::ReadNext(Summary *out) {
    if (parallelWanted_ && !resumed_) {
        if (!parallelIteration_) {
            parallelIteration_ = MakeParallelReading(iterationSetup_, true);
        }
        return parallelIteration_->Next(out);
    }
    while (!iterationDone_) {
        if (!iteration_) {
            iteration_ = std::make_unique<SummaryReader>(
                iterationSetup_, renderer_, iterationBase_, iterationBefore_, carried_);
        }
        if (iteration_->Next(out)) return true;
        WindowSpan span = iteration_->span();
        if (!resumed_) RecordSpan(iterationWindow_, span);
        carried_ = iteration_->carriedOut();
        // The last window stays open: its messages copy out from it.
        if (span.last) {
            iterationDone_ = true;
            break;
        }
        ++iterationWindow_;
        iterationBase_ = span.nextBase;
        iterationBefore_ += span.whole;
        iteration_.reset();
    }
    return false;
}

void ReaderCore::StartAt(uint64_t offset, uint64_t before, uint32_t charset) {
    Run([&] {
        if (offset > source_->size()) {
            throw Failure(XMBOX_RANGE, source_->name(),
                          "offset " + std::to_string(offset) + " is out of range (it has " +
                              std::to_string(source_->size()) + " bytes)");
        }
        // Each message after offset takes at least a byte of it: numbers
        // up to before + that many must not wrap.
        uint64_t most = source_->size() - offset;
        if (before > UINT64_MAX - most) {
            throw Failure(XMBOX_RANGE, source_->name(),
                          std::to_string(before) + " messages before offset " +
                              std::to_string(offset) +
                              " are too many: the numbers of the messages after it would "
                              "pass " +
                              std::to_string(UINT64_MAX));
        }
        batches_.Clear();
        iteration_.reset();
        parallelIteration_.reset();
        // What comes before the first line (a byte order mark, empty
        // lines) is no message's: a reading from there reads from the
        // first line. From the start with nothing ahead it is the reading
        // from the start, in parallel where the reader reads so; any
        // other is resumed, and read in order.
        uint64_t first = source_->start();
        iterationBase_ = std::max(offset, first);
        iterationWindow_ = 0;
        iterationBefore_ = before;
        carried_ = charset;
        iterationDone_ = false;
        selectionDone_ = false;
        resumed_ = !(offset <= first && before == 0 && charset == Renderer::kDefaultCharset);
    });
}

uint64_t ReaderCore::Find(uint64_t number) {
    if (number == 0) OutOfRange(0, 0);
    if (!cursor_) cursor_ = std::make_unique<IndexCursor>(setup_);
    IndexCursor &c = *cursor_;
    size_t window = spans_.size();
    for (size_t i = 0; i < spans_.size(); ++i) {
        if (number > spans_[i].before && number <= spans_[i].before + spans_[i].whole) {
            window = i;
            break;
        }
    }
    if (window < spans_.size()) {
        const WindowSpan &s = spans_[window];
        if (!c.open() || c.index() != window) c.MoveTo(window, s.base, s.before);
    } else if (!spans_.empty() && spans_.back().last) {
        OutOfRange(number, spans_.back().before + spans_.back().whole);
    } else if (!c.open() || c.index() < spans_.size()) {
        // The first window no reading has finished.
        uint64_t base = spans_.empty() ? source_->start() : spans_.back().nextBase;
        uint64_t before = spans_.empty() ? 0 : spans_.back().before + spans_.back().whole;
        c.MoveTo(spans_.size(), base, before);
    }
    for (;;) {
        uint64_t local = number - c.before();
        // Short of the file's end, a message shows whole once the next one
        // has been read.
        c.ReadUntil(local == UINT64_MAX ? local : local + 1);
        if (local <= c.Whole()) return local;
        c.ThrowIfCut();
        WindowSpan span = c.Span();
        RecordSpan(c.index(), span);
        if (span.last) OutOfRange(number, span.before + span.whole);
        c.MoveTo(c.index() + 1, span.nextBase, span.before + span.whole);
    }
}

void ReaderCore::Locate(uint64_t number) {
    Run([&] { FindAny(number); });
}

uint64_t ReaderCore::Count() {
    return Run([&] {
        if (spans_.empty() || !spans_.back().last) {
            try {
                FindAny(UINT64_MAX);
            } catch (const Failure &f) {
                if (f.status() != XMBOX_RANGE) throw;
            }
        }
        return spans_.back().before + spans_.back().whole;
    });
}

void ReaderCore::CheckCopied(Session &session, uint16_t status, const std::string &what) {
    if (status == STATUS_NO_MEMORY) {
        // The stream stays usable: other messages still copy out.
        throw Failure(XMBOX_MODULE_FAULT, source_->name(),
                      what +
                          ": the module ran out of memory copying it (a line too long for "
                          "its buffer)",
                      false);
    }
    // Only a mailbox that shrank can have ended a copy early: the module
    // tells where its copy stopped.
    InputView &view = session.input();
    if (view.cutAt() == UINT64_MAX) return;
    SaveData stopped = session.Remember();
    if (view.base() + stopped.savedPosition >= view.cutAt()) {
        throw Failure(XMBOX_INPUT, source_->name(),
                      what + ": the mailbox changed or ended while it was being read");
    }
}

void ReaderCore::CopyOut(Session &session, uint64_t number, uint64_t local, OutputFile &out,
                         bool withProgress) {
    ExtractRequest request{};
    request.output = out.io();
    request.messageNumber = static_cast<uint32_t>(local - 1);
    uint16_t detail = 0;
    uint16_t status = session.Extract(request, withProgress, &detail);
    // Copies in the parallel split's threads tell no progress, and leave
    // the relay alone.
    if (withProgress && progress_.TakeStop())
        throw Failure(XMBOX_CANCELLED, source_->name(), "cancelled");
    session.input().ThrowIfFailed();
    out.Flush();
    out.ThrowIfFailed();
    if (status == STATUS_BAD_MESSAGE) {
        throw Failure(XMBOX_RANGE, source_->name(),
                      "message " + std::to_string(local) + " of the window is not indexed");
    }
    CheckCopied(session, status, "message " + std::to_string(number));
}

namespace {

// Copies out of a session paused in the middle of its reading, and puts
// the reading back where it paused, whatever the copy did.
template <typename Copy>
void CopyWhilePaused(Session &session, bool paused, Copy &&copy) {
    if (!paused) {
        copy();
        return;
    }
    SaveData point = session.Remember();
    try {
        copy();
    } catch (const Failure &f) {
        if (f.status() != XMBOX_MODULE_FAULT) session.Return(point);
        throw;
    }
    session.Return(point);
}

}  // namespace

void ReaderCore::Extract(uint64_t number, OutputFile &out) {
    Run([&] {
        if (iteration_ && !resumed_ && number > iteration_->before() &&
            number - iteration_->before() <= iteration_->given()) {
            // The message the iteration just gave, or one before it in the
            // same window: no reading again.
            SummaryReader &it = *iteration_;
            CopyWhilePaused(it.session(), !it.ended(), [&] {
                CopyOut(it.session(), number, number - it.before(), out, progress_.wanted());
            });
            return;
        }
        if (parallelWanted_) {
            ChunkRef &ref = ParallelFind(number);
            ChunkReader &r = *ref.chunk->reader;
            CopyWhilePaused(r.session(), !r.ended(), [&] {
                CopyOut(r.session(), number, ref.message().local, out, progress_.wanted());
            });
            return;
        }
        uint64_t local = Find(number);
        IndexCursor &c = *cursor_;
        CopyWhilePaused(c.session(), !c.ended(),
                        [&] { CopyOut(c.session(), number, local, out, progress_.wanted()); });
    });
}

void ReaderCore::ExtractFile(uint64_t number, const std::string &path, bool force) {
    Run([&] {
        // Refused before anything is read.
        if (number == 0) OutOfRange(0, 0);
        OutputPlan plan = PlanOutput(path, force);
        FindAny(number);
        PendingFile file(plan);
        Extract(number, file.output());
        file.Commit();
    });
}

namespace {

void MakeDirectory(const std::string &directory) {
    if (directory.empty()) throw Failure(XMBOX_USAGE, "", "the directory path is empty");
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) throw Failure(XMBOX_OUTPUT, directory, "cannot be created: " + ec.message());
    if (!fs::is_directory(directory, ec)) {
        throw Failure(XMBOX_OUTPUT, directory, "is not a directory");
    }
}

// The directory made where missing, and opened: its links are followed,
// as a path that was given; the names made in it never are.
void OpenOutputDirectory(const std::string &directory, sys::Directory *dir) {
    MakeDirectory(directory);
    if (int e = dir->Open(directory))
        throw Failure(XMBOX_OUTPUT, directory, "cannot be written: " + ErrnoText(e));
}

}  // namespace

void ReaderCore::ExtractToDirectory(uint64_t number, const std::string &directory, bool force) {
    Run([&] {
        if (number == 0) OutOfRange(0, 0);
        sys::Directory dir;
        OpenOutputDirectory(directory, &dir);
        const std::string name = MessageFileName(number);
        // Refused before anything is read, and looked at again when named.
        NameUse use = UseOfName(dir, name, force, false, nullptr);
        FindAny(number);
        PendingFile file(dir, name, use);
        Extract(number, file.output());
        file.Commit();
    });
}

void ReaderCore::CheckRange(uint64_t start, uint64_t end) const {
    uint64_t size = source_->size();
    if (start > end) {
        throw Failure(XMBOX_RANGE, source_->name(),
                      "range " + std::to_string(start) + " to " + std::to_string(end) +
                          " is backwards: its end comes before its start");
    }
    if (start > size) {
        throw Failure(XMBOX_RANGE, source_->name(),
                      "range " + std::to_string(start) + " to " + std::to_string(end) +
                          " is out of range (it has " + std::to_string(size) + " bytes)");
    }
}

namespace {

// The end of the line that holds the byte at offset, with its line end (a
// CR's LF included): where a copy that reads that line whole stops.
uint64_t LastLineEnd(Source &source, uint64_t offset) {
    std::vector<char> block(64 * 1024);
    bool afterCr = false;
    for (uint64_t at = offset;;) {
        size_t got = 0;
        if (source.ReadAt(at, block.data(), block.size(), &got) != 0 || got == 0) return at;
        for (size_t i = 0; i < got; ++i) {
            if (afterCr) return at + i + (block[i] == '\n' ? 1 : 0);
            if (block[i] == '\n') return at + i + 1;
            afterCr = block[i] == '\r';
        }
        at += got;
    }
}

}  // namespace

void ReaderCore::ExtractRange(uint64_t start, uint64_t end, OutputFile &out) {
    Run([&] {
        CheckRange(start, end);
        const uint64_t rangeStart = start, rangeEnd = end;
        uint64_t size = source_->size();
        // Past the end the copy stops at the end of input all the same.
        end = std::min(end, size);
        InputView view(*source_);
        if (plan_.single()) {
            plan_.Present(view, 0);
        } else {
            // A mailbox larger than one input is read from an input that
            // starts at the range and goes as far as the module reaches,
            // whatever the windows of the reading: the range's last line is
            // copied whole, as from the whole file.
            view.SetWindow(start, std::min(size, start + kModuleReach));
            if (end > view.limit() || (view.limit() < size && start < end &&
                                       LastLineEnd(*source_, end - 1) > view.limit())) {
                throw Failure(XMBOX_RANGE, source_->name(),
                              "range " + std::to_string(start) + " to " + std::to_string(end) +
                                  " is larger than the module can read as one input");
            }
            end -= start;
            start = 0;
        }
        IndexCursor handler(setup_);
        Session session(module_, view, handler, setup_.bufferKib);
        session.Open({});
        ExtractRequest request{};
        request.output = out.io();
        request.flags = EXTRACT_BY_RANGE;
        request.rangeStart = static_cast<uint32_t>(start);
        request.rangeEnd = static_cast<uint32_t>(end);
        uint16_t detail = 0;
        uint16_t status = session.Extract(request, progress_.wanted(), &detail);
        if (progress_.TakeStop()) throw Failure(XMBOX_CANCELLED, source_->name(), "cancelled");
        view.ThrowIfFailed();
        out.Flush();
        out.ThrowIfFailed();
        CheckCopied(session, status,
                    "range " + std::to_string(rangeStart) + " to " + std::to_string(rangeEnd));
    });
}

void ReaderCore::ExtractRangeFile(uint64_t start, uint64_t end, const std::string &path,
                                  bool force) {
    Run([&] {
        // A range outside the mailbox is refused before any file is made.
        CheckRange(start, end);
        PendingFile file(PlanOutput(path, force));
        ExtractRange(start, end, file.output());
        file.Commit();
    });
}

std::string MessageFileName(uint64_t number, uint32_t digits) {
    char name[48];
    std::snprintf(name, sizeof name, "%0*llu.eml", static_cast<int>(std::min(digits, 20u)),
                  static_cast<unsigned long long>(number));
    return name;
}

namespace {

// Takes a copy of a message as far as its header block goes, and lets the
// rest go by.
class HeaderCatch {
  public:
    static int Write(void *user, const void *data, size_t size) {
        static_cast<HeaderCatch *>(user)->Take(static_cast<const char *>(data), size);
        return 0;
    }
    const std::string &bytes() const { return bytes_; }

  private:
    void Take(const char *data, size_t size) {
        if (full_) return;
        size_t room = kMostHeaderBytes + 1 - bytes_.size();
        bytes_.append(data, std::min(size, room));
        // An empty line ends the block (the last line end and the next
        // byte are looked at again); one byte more than the most a block
        // takes tells that it was cut.
        for (; scanned_ < bytes_.size() && !full_; ++scanned_) {
            char c = bytes_[scanned_];
            bool lineEnd = c == '\n' || c == '\r';
            bool crlf = c == '\n' && scanned_ > 0 && bytes_[scanned_ - 1] == '\r';
            if (lineEnd && !crlf) full_ = lineStart_;
            if (!crlf) lineStart_ = lineEnd;
        }
        full_ = full_ || bytes_.size() > kMostHeaderBytes;
    }

    std::string bytes_;
    size_t scanned_ = 0;
    bool lineStart_ = true, full_ = false;
};

// A copy on its way to out, its header block caught on the way.
class HeaderTee {
  public:
    explicit HeaderTee(OutputFile &out) : out_(out) {}
    WriteTarget target() { return {&HeaderTee::Write, this}; }
    const std::string &header() const { return caught_.bytes(); }

  private:
    static int Write(void *user, const void *data, size_t size) {
        auto *self = static_cast<HeaderTee *>(user);
        HeaderCatch::Write(&self->caught_, data, size);
        Append(self->out_, data, size);
        return self->out_.error();
    }

    OutputFile &out_;
    HeaderCatch caught_;
};

// Where a message goes in a Maildir, by the fields of its header block.
MaildirPlace PlaceOfMessage(const std::string &header) {
    HeaderBlock block;
    block.Parse(header, true);
    std::string status, xStatus;
    size_t s = block.Last("status"), x = block.Last("x-status");
    if (s < block.size()) block.Value(s, &status);
    if (x < block.size()) block.Value(x, &xStatus);
    return MaildirPlaceOf(s < block.size() ? &status : nullptr,
                          x < block.size() ? &xStatus : nullptr);
}

void CheckSplitSettings(const std::string &directory, const SplitSettings &s) {
    if (directory.empty()) throw Failure(XMBOX_USAGE, "", "the directory path is empty");
    if (s.force && s.skipExisting)
        throw Failure(XMBOX_USAGE, "", "replacing files and keeping them do not go together");
    if (s.maildir && (s.digits != 6 || s.start != 1)) {
        throw Failure(XMBOX_USAGE, "",
                      "a Maildir's files have names of their own: they are not numbered");
    }
    if (s.digits == 0 || s.digits > 20)
        throw Failure(XMBOX_USAGE, "", "file names take 1 to 20 digits");
}

// How the files of a split copied by threads at once reach the disk. A
// sync costs about a flush of the disk's cache, which syncs asked for
// together can share: a few hundred files held unnamed in all (each holds
// a descriptor), and four waits at once, shared among the threads. (On
// this project's benchmark machine a --jobs 1 split of 64 MiB took 7 s in
// batches of 32 waited for one by one, 3.7 s in batches of 512 waited for
// by four threads, 1.2 s without the syncs: bench/README.md.)
Durability DurabilityFor(uint32_t threads, bool sync) {
    threads = std::max<uint32_t>(threads, 1);
    Durability d;
    d.sync = sync;
    d.batch = std::max<size_t>(256 / threads, 1);
    d.waiters = std::max<size_t>(4 / threads, 1);
    return d;
}

int CountBytes(void *user, const void *, size_t size) {
    *static_cast<uint64_t *>(user) += size;
    return 0;
}

}  // namespace

uint64_t ReaderCore::CopiedSize(Session &session, uint64_t number, uint64_t local,
                                bool withProgress) {
    uint64_t size = 0;
    OutputFile counter(WriteTarget{&CountBytes, &size}, "");
    CopyOut(session, number, local, counter, withProgress);
    return size;
}

void ReaderCore::Split(const std::string &directory, const SplitSettings &settings) {
    Run([&] {
        CheckSplitSettings(directory, settings);
        // The messages to write, their set checked before anything is made.
        std::unique_ptr<Selection> chosen =
            MakeSelection(settings.filter ? *settings.filter : FilterTerms{}, {});
        const Selection &selection = *chosen;
        std::unique_ptr<Maildir> box;
        uint64_t mark = 0;
        sys::Directory dir;
        if (settings.maildir) {
            Maildir::Existing existing = settings.force          ? Maildir::Existing::kReplace
                                         : settings.skipExisting ? Maildir::Existing::kKeep
                                                                 : Maildir::Existing::kRefuse;
            box = std::make_unique<Maildir>(directory, existing);
            mark = MailboxMark(*source_);
        } else {
            OpenOutputDirectory(directory, &dir);
            // What a killed split left behind.
            RemoveStaleParts(dir);
        }
        // Copies message number, the local'th of the session's index, into
        // its file, which batch names once its data is on disk.
        auto writeOne = [&](uint64_t number, Session &session, uint64_t local,
                            bool withProgress, FileBatch &batch) {
            if (box) {
                // Under the message's own name, in new/ or in cur/ as its
                // fields say: the header block is caught on its way.
                std::string name = MessageMaildirName(mark, number);
                if (!box->Wanted(
                        name, [&] { return CopiedSize(session, number, local, withProgress); }))
                    return;
                Maildir::Delivery delivery = box->Begin(name);
                OutputFile &file = delivery.file->output();
                HeaderTee tee(file);
                OutputFile teed(tee.target(), file.name());
                CopyOut(session, number, local, teed, withProgress);
                file.Flush();
                file.ThrowIfFailed();
                box->Deliver(number, delivery, PlaceOfMessage(tee.header()), batch);
                return;
            }
            uint64_t fileNumber = settings.start - 1 + number;
            if (fileNumber < number)
                throw Failure(XMBOX_USAGE, "", "the file numbers pass the largest number");
            std::string name = MessageFileName(fileNumber, settings.digits);
            // A name that exists is refused when the file is named, with no
            // look before: one system call fewer a file.
            NameUse use = NameUse::kNew;
            if (settings.force || settings.skipExisting) {
                use = UseOfName(dir, name, settings.force, settings.skipExisting, [&] {
                    return CopiedSize(session, number, local, withProgress);
                });
            }
            if (use == NameUse::kKeep) return;
            auto file = std::make_unique<PendingFile>(dir, name, use);
            CopyOut(session, number, local, file->output(), withProgress);
            // The files made anew are told, for a parallel split to take
            // back; a file replaced is not.
            batch.Add(number, std::move(file), dir, [use](PendingFile &f) {
                f.Name();
                return use == NameUse::kNew ? f.path() : std::string();
            });
        };
        if (parallelWanted_) {
            const MessageSet &set = selection.set();
            auto wanted = [&](const ChunkRef &ref, uint64_t number) {
                if (number > set.Bound()) return -1;
                if (!set.Contains(number)) return 0;
                const Summary &m = ref.message().summary;
                if (m.verdict == Verdict::kTooCostly) TooCostly(selection, m.costly, number);
                return m.verdict == Verdict::kIn ? 1 : 0;
            };
            // Copies one at a time (a Maildir's) sync as the sequential
            // split does; copies side by side wait for the disk side by side.
            Durability durability =
                DurabilityFor(settings.maildir ? 1 : parallel_.jobs, settings.sync);
            // A Maildir's deliveries are renames from one folder into
            // another, which the file system makes one at a time whoever
            // asks: copies side by side only wait for each other there.
            SplitInParallel(MakeParallelReading(SetupFor(selection), false), parallel_.jobs,
                            writeOne, durability, settings.maildir, wanted);
            return;
        }
        FileBatch batch(DurabilityFor(1, settings.sync), nullptr);
        try {
            ForEachSelected(selection, [&](const Selected &m) {
                batch.Write(m.number,
                            [&] { writeOne(m.number, *m.session, m.local, true, batch); });
            });
        } catch (...) {
            // A failed read or a cancel keeps the whole files written.
            batch.NameAll();
            throw;
        }
        batch.NameAll();
    });
}

std::vector<ShownField> ReaderCore::ShowHeaders(uint64_t number) {
    return Run([&] {
        // The message's copy, which begins with its first header, is
        // where a reading of the index alone finds its header block.
        HeaderCatch caught;
        OutputFile out(WriteTarget{&HeaderCatch::Write, &caught}, "");
        Extract(number, out);
        HeaderBlock block;
        block.Parse(caught.bytes(), true);
        return ShowFields(block);
    });
}

// ------------------------------------------------------------ selections

void ReaderCore::CheckSet(MessageSet &set) {
    if (set.all()) return;
    if (!set.NamesLast()) {
        // The highest message a part says is there, looked for alone: a
        // set of the first few does not read the mailbox to its end.
        try {
            FindAny(set.Highest());
            set.CheckedWithoutCount();
            return;
        } catch (const Failure &f) {
            if (f.status() != XMBOX_RANGE) throw;
        }
    }
    set.Check(Count(), source_->name());
}

std::unique_ptr<Selection> ReaderCore::MakeSelection(const FilterTerms &terms,
                                                     const std::vector<std::string> &fields) {
    try {
        auto selection = std::make_unique<Selection>(terms, fields);
        CheckSet(selection->set());
        return selection;
    } catch (const Failure &f) {
        // Message 0 is outside every mailbox, this one too.
        if (f.status() != XMBOX_RANGE || std::string(f.what()).rfind(source_->name(), 0) == 0)
            throw;
        throw Failure(XMBOX_RANGE, source_->name(), f.what());
    }
}

ReadingSetup ReaderCore::SetupFor(const Selection &selection) const {
    ReadingSetup setup = setup_;
    setup.headers = selection.request().empty() ? nullptr : &selection.request();
    setup.selection = &selection;
    return setup;
}

void ReaderCore::TooCostly(const Selection &selection, uint32_t which, uint64_t number) const {
    throw Failure(XMBOX_USAGE, source_->name(), selection.TooCostly(which, number));
}

void ReaderCore::Select(const FilterTerms *terms) {
    Run([&] {
        std::unique_ptr<Selection> selection;
        if (terms != nullptr) selection = MakeSelection(*terms, settings_.fields);
        // The readings hold the setup they were made with.
        batches_.Clear();
        iteration_.reset();
        parallelIteration_.reset();
        selection_ = std::move(selection);
        iterationSetup_ = selection_ ? SetupFor(*selection_) : setup_;
        iterationBase_ = source_->start();
        iterationWindow_ = 0;
        iterationBefore_ = 0;
        carried_ = Renderer::kDefaultCharset;
        iterationDone_ = false;
        selectionDone_ = false;
        resumed_ = false;
    });
}

void ReaderCore::ForEachSelected(const Selection &selection,
                                 const std::function<void(const Selected &)> &act) {
    const MessageSet &set = selection.set();
    ReadingSetup setup = SetupFor(selection);
    if (parallelWanted_) {
        std::unique_ptr<ParallelReading> reading = MakeParallelReading(setup, false);
        ChunkRef ref;
        uint64_t number = 0;
        while (reading->NextWhole(&ref, &number)) {
            if (number > set.Bound()) break;
            ChunkMessage &m = ref.message();
            if (set.Contains(number) && m.summary.verdict == Verdict::kTooCostly)
                TooCostly(selection, m.summary.costly, number);
            if (set.Contains(number) && m.summary.verdict == Verdict::kIn) {
                ChunkReader &r = *ref.chunk->reader;
                CopyWhilePaused(r.session(), !r.ended(), [&] {
                    act(Selected{number, &r.session(), m.local, m.begin, m.summary.start,
                                 m.summary.end});
                });
            }
            reading->Retire(std::move(ref.chunk));
        }
        return;
    }
    // A cursor of its own from the first window, pausing after every
    // message: each is judged and handed on as soon as it is whole, and
    // nothing of the mailbox is held but the module's index. The cursor
    // that finds messages gives up its instance first: each holds an index.
    cursor_.reset();
    IndexCursor c(setup_);
    c.MoveTo(0, source_->start(), 0);
    c.PauseEach(true);
    HeaderReader headers(*source_, setup.headers);
    Judge judge(&selection);
    HeaderValues values;
    std::string subject, from;  // no summary's: the look at "None" finds none
    uint64_t done = 0;          // of the window
    bool past = false;          // past the set's last message
    while (!past) {
        c.Step();
        uint64_t whole = c.Whole();
        if (whole > done) {
            CopyWhilePaused(c.session(), !c.ended(), [&] {
                for (uint64_t local = done + 1; local <= whole && !past; ++local) {
                    uint64_t number = c.before() + local;
                    past = number > set.Bound();
                    if (past || !set.Contains(number)) continue;
                    IndexCursor::Place place;
                    if (!c.PlaceOf(local, &place))
                        throw std::logic_error("a message to hand on is no longer known");
                    Verdict verdict = Verdict::kIn;
                    uint32_t which = 0;
                    if (judge.active()) {
                        if (setup.headers != nullptr)
                            headers.Complete(place.start, place.end, &subject, &from, &values);
                        verdict = judge.Decide(
                            values, number,
                            [&](std::string *bytes) {
                                CopyMessageBytes(c.session(), false, local, bytes);
                            },
                            &which);
                    }
                    if (verdict == Verdict::kTooCostly) TooCostly(selection, which, number);
                    if (verdict == Verdict::kIn) {
                        act(Selected{number, &c.session(), local, place.separator, place.start,
                                     place.end});
                    }
                }
            });
            done = whole;
        }
        if (past || !c.ended()) continue;
        c.ThrowIfCut();
        WindowSpan span = c.Span();
        RecordSpan(c.index(), span);
        if (span.last) break;
        c.MoveTo(c.index() + 1, span.nextBase, span.before + span.whole);
        c.PauseEach(true);
        done = 0;
    }
}

uint64_t ReaderCore::CountSelected(const FilterTerms &terms) {
    return Run([&] {
        std::unique_ptr<Selection> selection = MakeSelection(terms, {});
        if (selection->set().all() && !selection->judges()) return Count();
        uint64_t count = 0;
        ForEachSelected(*selection, [&](const Selected &) { ++count; });
        return count;
    });
}

void ReaderCore::WriteMbox(const FilterTerms &terms, OutputFile &out) {
    Run([&] {
        std::unique_ptr<Selection> selection = MakeSelection(terms, {});
        MboxWriter writer(out);
        ForEachSelected(*selection, [&](const Selected &m) {
            writer.BeginMessage(*source_, m.separator, m.start);
            CopyOut(*m.session, m.number, m.local, writer.body(), progress_.wanted());
            writer.EndMessage();
        });
        out.Flush();
        out.ThrowIfFailed();
    });
}

void ReaderCore::WriteMboxFile(const FilterTerms &terms, const std::string &path, bool force) {
    Run([&] {
        // What is no filter, or names messages outside the mailbox, is
        // refused before any file is made.
        MakeSelection(terms, {});
        PendingFile file(PlanOutput(path, force));
        WriteMbox(terms, file.output());
        file.Commit();
    });
}

void ReaderCore::PlaceOf(uint64_t number, uint64_t *separator, uint64_t *start) {
    if (parallelWanted_) {
        ChunkRef &ref = ParallelFind(number);
        *separator = ref.message().begin;
        *start = ref.message().summary.start;
        return;
    }
    uint64_t local = Find(number);
    IndexCursor &c = *cursor_;
    IndexCursor::Place place;
    if (!c.PlaceOf(local, &place)) {
        // The cursor had passed it: its window is read again up to it.
        c.MoveTo(c.index(), c.base(), c.before());
        c.ReadUntil(local + 1);
        if (!c.PlaceOf(local, &place))
            throw std::logic_error("a message found is not where the cursor stands");
    }
    *separator = place.separator;
    *start = place.start;
}

void ReaderCore::ExtractWith(uint64_t number, unsigned flags, OutputFile &out) {
    Run([&] {
        if ((flags & kWithSeparator) != 0) {
            uint64_t separator = 0, start = 0;
            PlaceOf(number, &separator, &start);
            CopySeparator(*source_, separator, start, out);
        }
        if ((flags & kMboxQuoted) != 0) {
            MboxQuoting quoting(out);
            OutputFile quoted(quoting.target(), out.name());
            Extract(number, quoted);
            quoting.Finish();
        } else {
            Extract(number, out);
        }
        out.Flush();
        out.ThrowIfFailed();
    });
}

void ReaderCore::Trace(WriteTarget out) {
    Run([&] {
        if (!plan_.single()) {
            throw Failure(XMBOX_INPUT, source_->name(),
                          "a trace is of one input, and this mailbox is larger than the module "
                          "can read as one");
        }
        InputView view(*source_);
        plan_.Present(view, source_->start());
        TraceHandler handler(out);
        // Traces are defined for the module's default options.
        Session session(module_, view, handler, settings_.bufferKib);
        try {
            session.Open(kAllRoutines);
            // The tracing host answers every break with 0, so one reading
            // runs to the end of input; a module that returned earlier is
            // read on.
            while (!handler.ended()) {
                session.Read();
                view.ThrowIfFailed();
            }
        } catch (const Failure &) {
            // What was traced goes out before the failure is told.
            try {
                handler.Finish();
            } catch (const Failure &) {
            }
            throw;
        }
        handler.Finish();
    });
}

}  // namespace xmbox::internal
