#include "cli/commands.h"

#include "cli/errors.h"
#include "cli/host_io.h"
#include "cli/module.h"
#include "cli/progress.h"
#include "cli/render.h"
#include "cli/session.h"
#include "cli/system.h"
#include "cli/trace.h"
#include "xmbox.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>

namespace xmbox_cli {

namespace fs = std::filesystem;

std::string MessageFileName(uint64_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "%06llu.eml", static_cast<unsigned long long>(number));
    return name;
}

namespace {

// Loads the module and sets its input buffer: the size given, or for a
// reading command kReadingBufferKib. A trace keeps the module's default,
// as traces are defined for default options.
void Prepare(const GlobalOptions &options, Module *module, bool reading = true) {
    LoadModule(options.modulePath.empty() ? DefaultModulePath() : options.modulePath, module);
    uint32_t kib = options.bufferKib != 0 ? options.bufferKib : reading ? kReadingBufferKib : 0;
    if (kib != 0) UTSetGlobalOption(OPTION_INPUT_BUFFER_KB, &kib, sizeof kib);
}

std::unique_ptr<InputFile> Open(const std::string &mailbox) {
    return std::unique_ptr<InputFile>(OpenMailbox(mailbox));
}

// Rows and trace lines go out through a buffer far larger than stdio's
// few KiB when standard output is no terminal; a terminal keeps its line
// buffering. Called before anything is written there.
void BufferStandardOutput() {
    static char buffer[256 * 1024];
    if (!sys::IsTerminal(stdout)) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void CheckStandardOutput() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        throw CommandError(kExitOutput, "standard output",
                           "write failed: " + ErrnoText(errno != 0 ? errno : EIO));
    }
}

void MakeDirectory(const std::string &directory) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) throw CommandError(kExitOutput, directory, "cannot be created: " + ec.message());
    if (!fs::is_directory(directory, ec)) {
        throw CommandError(kExitOutput, directory, "is not a directory");
    }
}

// directory / name as std::filesystem joins a directory and a plain file
// name, without its parsing for each of split's messages where the rule is
// plain.
std::string InDirectory(const std::string &directory, const std::string &name) {
#ifdef _WIN32
    return (fs::path(directory) / name).string();
#else
    if (directory.empty() || directory.back() == '/') return directory + name;
    return directory + '/' + name;
#endif
}

[[noreturn]] void OutOfRange(const InputFile &input, uint64_t number, uint64_t count) {
    if (number == 0) {
        throw CommandError(kExitRange, DisplayName(input.name()),
                           "message 0 is out of range (messages are numbered from 1)");
    }
    throw CommandError(kExitRange, DisplayName(input.name()),
                       "message " + std::to_string(number) + " is out of range (it has " +
                           std::to_string(count) + (count == 1 ? " message)" : " messages)"));
}

// ------------------------------------------------------------- windows

// A mailbox larger than one input of the module can hold is read in
// windows, each presented to the module as an input of its own: the first
// starts at offset 0, each later one at the separator line of the first
// message that the window before did not hold whole. A message is whole in
// its window when its end was found at the next separator line, before the
// window's end, and, when the module asked for a byte at or past the
// window's end (short of the end of the file), it was summarised before
// that: a message read then may have been cut off at the window's end, or,
// when its Content-Length reaches past the end, which the module then
// distrusts, split at separator-like lines of its body, together with the
// messages that follow it in the window. Those are read again at the start
// of the next window. Should the window's first message be such a one, no
// window holds where its length lands (a message larger than a window, or
// a stale length), and the window is taken as the module read it. A window
// as large as the module's reach is never asked past its end (the module's
// own end of input stands there), so only the first rule decides for it.
// The module's offsets are window offsets: the window's base makes them
// file offsets.

// The messages of the window being read, as far as they decide where the
// next window begins.
struct WindowTally {
    uint64_t count = 0;
    uint32_t previousEnd = 0;  // the end of the message before the last
    uint32_t lastEnd = 0;
    // The messages summarised before the module reached the window's end
    // (none reached it: all of them), and the end of the last of them.
    uint64_t beforeLimit = UINT64_MAX;
    uint32_t beforeLimitEnd = 0;
    void Message(uint32_t end, bool limitReached) {
        if (limitReached && beforeLimit == UINT64_MAX) {
            beforeLimit = count;
            beforeLimitEnd = lastEnd;
        }
        previousEnd = count == 0 ? 0 : lastEnd;
        lastEnd = end;
        ++count;
    }
    // How many of the messages so far may be taken as whole for the
    // module's reaching the window's end.
    uint64_t SureOfReach() const { return beforeLimit == 0 ? UINT64_MAX : beforeLimit; }
};

class Windows {
  public:
    Windows(InputFile &input, const GlobalOptions &options)
        : input_(input),
          bytes_(options.windowBytes == 0 ? kModuleReach
                                          : std::min(options.windowBytes, kModuleReach)) {
        Present();
    }
    // Whether the whole file is one window.
    bool single() const { return input_.size() <= bytes_; }
    bool last() const { return limit_ == input_.size(); }
    uint64_t base() const { return base_; }

    // The messages of the window, read to its end, that it holds whole.
    uint64_t Whole(const WindowTally &tally) const {
        if (last()) return tally.count;
        uint64_t found = tally.count > 0 && tally.lastEnd < limit_ - base_ ? tally.count
                         : tally.count == 0                                ? 0
                                                                           : tally.count - 1;
        return std::min(found, tally.SureOfReach());
    }
    // Of a window read only up to a pause after its last message: those
    // before the last, as far as they are sure.
    uint64_t WholeSoFar(const WindowTally &tally) const {
        if (last()) return tally.count;
        return std::min(tally.count == 0 ? 0 : tally.count - 1, tally.SureOfReach());
    }

    // Starts again at a window found before.
    void MoveTo(uint64_t base) {
        base_ = base;
        Present();
    }

    // Moves on past the window's whole messages. Throws when it held none:
    // message `number` (from 1) does not fit a window.
    void Advance(const WindowTally &tally, uint64_t number) {
        uint64_t whole = Whole(tally);
        if (whole == 0) {
            throw CommandError(kExitInput, DisplayName(input_.name()),
                               "message " + std::to_string(number) + " is larger than the " +
                                   std::to_string(bytes_) +
                                   " bytes the module can read as one input");
        }
        base_ += whole == tally.count       ? tally.lastEnd
                 : whole == tally.count - 1 ? tally.previousEnd
                                            : tally.beforeLimitEnd;
        Present();
    }

  private:
    // A mailbox of one window is read as far as it goes, whatever size its
    // file claims (files of /proc claim none).
    void Present() {
        limit_ = std::min(input_.size(), base_ + bytes_);
        input_.SetWindow(base_, single() ? UINT64_MAX : limit_);
    }

    InputFile &input_;
    uint64_t bytes_;
    uint64_t base_ = 0;
    uint64_t limit_ = 0;
};

// ---------------------------------------------------------------- list

// Rows go out one message late: the last message of a window is written
// only once the window shows it whole, and none summarised after the
// module reached the window's end is written (unless the window's first
// was, see the windows above). The character set in force carries from
// one window into the next as it stood after the last message written, so
// that no text renders differently at a window's edge.
class SummaryHandler : public RoutineHandler {
  public:
    SummaryHandler(ListWriter &writer, InputFile &input, Progress &progress)
        : writer_(writer), input_(input), progress_(progress) {}
    bool ended() const { return ended_; }
    const WindowTally &tally() const { return tally_; }
    uint64_t written() const { return count_; }

    // A new window, whose session has declared its section: the set in
    // force after the last message written is in force again.
    void BeginWindow(uint64_t base, bool first) {
        base_ = base;
        tally_ = WindowTally{};
        ended_ = false;
        dropping_ = false;
        if (!first) Charset(carried_);
        atBreak_ = charset_;
    }
    // The window was read to its end: its last message is written if it
    // is whole, or left for the next window.
    void EndWindow(bool lastIsWhole) {
        if (held_) {
            if (lastIsWhole) {
                Write(*held_);
                carried_ = charset_;
            } else {
                carried_ = dropping_ ? droppedBefore_ : heldBefore_;
            }
            held_.reset();
        } else {
            carried_ = charset_;
        }
    }

    void FieldBegin(uint32_t, uint32_t, uint32_t fieldId) override {
        field_ = fieldId;
        renderer_.BeginField();
    }
    void Character(uint32_t code) override { renderer_.Character(code); }
    void Charset(uint32_t id) override {
        renderer_.SelectCharset(id);
        charset_ = id;
    }
    void FieldEnd(uint32_t, uint32_t) override {
        std::string *text = field_ == FIELD_SUBJECT ? &row_.subject
                            : field_ == FIELD_FROM  ? &row_.from
                            : field_ == FIELD_DATE  ? &row_.date
                                                    : &other_;
        renderer_.EndField(text);
    }
    void MessageReference(const uint32_t *words) override {
        row_.start = words[2];
        row_.end = words[3];
    }
    uint16_t Break(uint32_t kind, uint32_t) override {
        if (kind == BREAK_END_OF_INPUT) {
            ended_ = true;
        } else if (kind == BREAK_AFTER_MESSAGE) {
            tally_.Message(static_cast<uint32_t>(row_.end), input_.reachedLimit());
            row_.start += base_;
            row_.end += base_;
            if (held_) {
                // The held message (number count - 1 of the window) is
                // whole when it came before the window's end was reached;
                // once one is not, none after it is, and the set in force
                // before it carries into the next window.
                if (tally_.count - 1 <= tally_.SureOfReach()) {
                    Write(*held_);
                } else if (!dropping_) {
                    dropping_ = true;
                    droppedBefore_ = heldBefore_;
                }
            } else {
                held_.emplace();
            }
            // Exchanged and cleared, not replaced: the strings keep their
            // room from message to message.
            std::swap(*held_, row_);
            heldBefore_ = atBreak_;  // the set in force before it
            atBreak_ = charset_;
            row_.start = row_.end = 0;
            row_.subject.clear();
            row_.from.clear();
            row_.date.clear();
            progress_.Update(input_.base() + input_.position(), input_.size());
        }
        return 0;
    }

  private:
    void Write(MessageRow &row) {
        row.number = ++count_;
        writer_.Row(row);
    }

    ListWriter &writer_;
    InputFile &input_;
    Progress &progress_;
    Renderer renderer_;
    uint32_t field_ = 0;
    MessageRow row_;
    std::string other_;  // a field the row does not show
    uint64_t count_ = 0;
    bool ended_ = false;
    uint64_t base_ = 0;
    WindowTally tally_;
    std::optional<MessageRow> held_;
    uint32_t charset_ = CHARSET_DEFAULT;        // in force now
    uint32_t atBreak_ = CHARSET_DEFAULT;        // in force after the last message
    uint32_t heldBefore_ = CHARSET_DEFAULT;     // in force before the held one
    bool dropping_ = false;                     // the window's rest is read again
    uint32_t droppedBefore_ = CHARSET_DEFAULT;  // in force before the first dropped
    uint32_t carried_ = CHARSET_DEFAULT;        // into the next window
};

const std::initializer_list<int16_t> kSummaryRoutines = {
    SO_CHARACTER,   SO_CONTROL,   SO_BREAK,   SO_MESSAGE_REFERENCE,
    SO_FIELD_BEGIN, SO_FIELD_END, SO_CHARSET, SO_FIELD_CONTENT,
};

// --------------------------------------------------- indexing messages

// Counts the summaries and pauses the reading where the command wants to
// extract: after every message, or once a number has been indexed.
class IndexHandler : public RoutineHandler {
  public:
    IndexHandler(InputFile &input, Progress &progress) : input_(input), progress_(progress) {}

    uint64_t count = 0;
    uint64_t pauseAt = UINT64_MAX;
    bool pauseEach = false;
    bool paused = false;
    bool ended = false;
    uint32_t lastEnd = 0;
    WindowTally tally;

    void MessageReference(const uint32_t *words) override { lastEnd = words[3]; }
    uint16_t Break(uint32_t kind, uint32_t) override {
        if (kind == BREAK_END_OF_INPUT) {
            ended = true;
            return 0;
        }
        ++count;
        tally.Message(lastEnd, input_.reachedLimit());
        progress_.Update(input_.base() + lastEnd, input_.size());
        if (pauseEach || count >= pauseAt) {
            paused = true;
            return 1;  // a pause: the reading returns, to go on later
        }
        return 0;
    }

  private:
    InputFile &input_;
    Progress &progress_;
};

const std::initializer_list<int16_t> kIndexRoutines = {SO_BREAK, SO_MESSAGE_REFERENCE};

// Reads until message number target (from 1) is indexed or the input ends.
void ReadUntil(Session &session, IndexHandler &handler, uint64_t target) {
    handler.pauseAt = target;
    while (!handler.ended && handler.count < target) {
        handler.paused = false;
        session.Read();
        if (!handler.paused) break;
    }
    session.input().ThrowIfFailed();
}

// Copies message number (from 1) of the indexed messages to out.
void ExtractNumber(Session &session, uint64_t number, uint64_t indexed, OutputFile &out,
                   Progress &progress) {
    ExtractRequest request{};
    request.output = out.io();
    request.messageNumber = static_cast<uint32_t>(number - 1);
    uint16_t detail = 0;
    uint16_t status =
        session.Extract(request, progress.enabled() ? &Progress::ExtractionCallback : nullptr,
                        progress.CallbackWord(), &detail);
    progress.Finish();
    if (status == STATUS_BAD_MESSAGE) OutOfRange(session.input(), number, indexed);
    session.input().ThrowIfFailed();
}

// A window read to its end: where it starts, the number of the message
// before its first, and how many it holds whole.
struct WindowSpan {
    uint64_t base;
    uint64_t before;
    uint64_t whole;
};

// Every window of a mailbox, read once to count its messages.
std::vector<WindowSpan> CountWindows(const Module &module, InputFile &input, Windows &windows,
                                     Progress &progress) {
    std::vector<WindowSpan> spans;
    for (uint64_t before = 0;;) {
        IndexHandler handler(input, progress);
        Session session(module, input, handler);
        session.Open(kIndexRoutines);
        ReadUntil(session, handler, UINT64_MAX);
        uint64_t whole = windows.Whole(handler.tally);
        spans.push_back({windows.base(), before, whole});
        if (windows.last()) return spans;
        windows.Advance(handler.tally, before + 1);
        before += whole;
    }
}

// extract over windows: the messages are counted first, so that a number
// out of range is refused before anything is written, as for one window.
void ExtractFromWindows(const Module &module, InputFile &input, Windows &windows,
                        const std::vector<uint64_t> &wanted, uint64_t last,
                        const std::string &directory, bool force, Progress &progress) {
    std::vector<WindowSpan> spans = CountWindows(module, input, windows, progress);
    uint64_t total = spans.back().before + spans.back().whole;
    if (last > total) OutOfRange(input, last, total);
    progress.Finish();
    MakeDirectory(directory);
    for (const WindowSpan &span : spans) {
        uint64_t most = 0;
        for (uint64_t n : wanted)
            if (n > span.before && n <= span.before + span.whole) most = std::max(most, n);
        if (most == 0) continue;
        windows.MoveTo(span.base);
        IndexHandler handler(input, progress);
        Session session(module, input, handler);
        session.Open(kIndexRoutines);
        ReadUntil(session, handler, most - span.before);
        for (uint64_t n : wanted) {
            if (n <= span.before || n > most) continue;
            PendingFile file(InDirectory(directory, MessageFileName(n)), force);
            progress.SetLabel(file.path());
            ExtractNumber(session, n - span.before, handler.count, file.output(), progress);
            file.Commit();
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- list

int RunList(const GlobalOptions &options, const std::vector<std::string> &mailboxes,
            ListFormat format) {
    Module module;
    Prepare(options, &module);
    BufferStandardOutput();
    bool terminal = sys::IsTerminal(stdout);
    ListWriter writer(stdout, format, mailboxes.size() > 1,
                      format == ListFormat::kText && terminal ? sys::TerminalColumns() : 0);
    for (const std::string &name : mailboxes) {
        std::unique_ptr<InputFile> input = Open(name);
        Progress progress(ProgressWanted(options.quiet, true), DisplayName(name));
        SummaryHandler handler(writer, *input, progress);
        writer.BeginMailbox(name);
        Windows windows(*input, options);
        for (bool first = true;; first = false) {
            Session session(module, *input, handler);
            session.Open(kSummaryRoutines);
            handler.BeginWindow(windows.base(), first);
            session.Read();
            input->ThrowIfFailed();
            uint64_t whole = windows.Whole(handler.tally());
            handler.EndWindow(whole == handler.tally().count);
            if (windows.last()) break;
            windows.Advance(handler.tally(), handler.written() + 1);
        }
        progress.Finish();
    }
    CheckStandardOutput();
    return kExitOk;
}

// ------------------------------------------------------- show, extract

int RunShow(const GlobalOptions &options, const std::string &mailbox, uint64_t number) {
    Module module;
    Prepare(options, &module);
    std::unique_ptr<InputFile> input = Open(mailbox);
    Progress progress(ProgressWanted(options.quiet, true), DisplayName(mailbox));
    Windows windows(*input, options);
    for (uint64_t before = 0;;) {
        IndexHandler handler(*input, progress);
        Session session(module, *input, handler);
        session.Open(kIndexRoutines);
        if (number == 0) OutOfRange(*input, number, 0);
        uint64_t local = number - before;
        // Short of the file's end, a message shows whole once the next
        // one has been read.
        ReadUntil(session, handler, windows.last() ? local : local + 1);
        uint64_t whole =
            handler.ended ? windows.Whole(handler.tally) : windows.WholeSoFar(handler.tally);
        if (local <= whole) {
            sys::SetBinaryMode(stdout);
            OutputFile out(stdout, "standard output");
            ExtractNumber(session, local, handler.count, out, progress);
            out.Finish(false);
            out.ThrowIfFailed();
            return kExitOk;
        }
        if (windows.last()) OutOfRange(*input, number, before + whole);
        windows.Advance(handler.tally, before + 1);
        before += whole;
    }
}

int RunExtract(const GlobalOptions &options, const std::string &mailbox,
               const std::vector<uint64_t> &numbers, const std::string &directory, bool force) {
    Module module;
    Prepare(options, &module);
    std::unique_ptr<InputFile> input = Open(mailbox);
    std::vector<uint64_t> wanted;
    for (uint64_t n : numbers) {
        if (std::find(wanted.begin(), wanted.end(), n) == wanted.end()) wanted.push_back(n);
    }
    // Refuse before anything is read or written.
    for (uint64_t n : wanted) {
        if (n == 0) OutOfRange(*input, n, 0);
        std::string path = InDirectory(directory, MessageFileName(n));
        std::error_code ec;
        if (!force && fs::exists(fs::symlink_status(path, ec))) {
            throw CommandError(kExitOutput, path, "already exists (--force replaces it)");
        }
    }
    Progress progress(ProgressWanted(options.quiet, false), DisplayName(mailbox));
    uint64_t last = *std::max_element(wanted.begin(), wanted.end());
    Windows windows(*input, options);
    if (!windows.single()) {
        ExtractFromWindows(module, *input, windows, wanted, last, directory, force, progress);
        return kExitOk;
    }
    IndexHandler handler(*input, progress);
    Session session(module, *input, handler);
    session.Open(kIndexRoutines);
    ReadUntil(session, handler, last);
    if (handler.count < last) OutOfRange(*input, last, handler.count);
    progress.Finish();
    MakeDirectory(directory);
    for (uint64_t n : wanted) {
        PendingFile file(InDirectory(directory, MessageFileName(n)), force);
        progress.SetLabel(file.path());
        ExtractNumber(session, n, handler.count, file.output(), progress);
        file.Commit();
    }
    return kExitOk;
}

int RunExtractRange(const GlobalOptions &options, const std::string &mailbox, uint64_t start,
                    uint64_t end, const std::string &path, bool force) {
    Module module;
    Prepare(options, &module);
    std::unique_ptr<InputFile> input = Open(mailbox);
    if (start > end || start > input->size()) {
        throw CommandError(kExitRange, DisplayName(mailbox),
                           "range " + std::to_string(start) + " to " + std::to_string(end) +
                               " is out of range (it has " + std::to_string(input->size()) +
                               " bytes)");
    }
    // Past the end the copy stops at the end of input all the same.
    end = std::min(end, input->size());
    // A mailbox larger than one input is read from a window that starts
    // at the range.
    Windows windows(*input, options);
    if (!windows.single()) {
        windows.MoveTo(start);
        if (end > input->limit()) {
            throw CommandError(kExitRange, DisplayName(mailbox),
                               "range " + std::to_string(start) + " to " + std::to_string(end) +
                                   " is larger than the module can read as one input");
        }
        end -= start;
        start = 0;
    }
    Progress progress(ProgressWanted(options.quiet, false), path);
    IndexHandler handler(*input, progress);
    Session session(module, *input, handler);
    session.Open({});
    PendingFile file(path, force);
    ExtractRequest request{};
    request.output = file.output().io();
    request.flags = EXTRACT_BY_RANGE;
    request.rangeStart = static_cast<uint32_t>(start);
    request.rangeEnd = static_cast<uint32_t>(end);
    uint16_t detail = 0;
    session.Extract(request, progress.enabled() ? &Progress::ExtractionCallback : nullptr,
                    progress.CallbackWord(), &detail);
    progress.Finish();
    input->ThrowIfFailed();
    file.Commit();
    return kExitOk;
}

// --------------------------------------------------------------- split

int RunSplit(const GlobalOptions &options, const std::string &mailbox,
             const std::string &directory, bool force) {
    Module module;
    Prepare(options, &module);
    std::unique_ptr<InputFile> input = Open(mailbox);
    MakeDirectory(directory);
    Progress progress(ProgressWanted(options.quiet, false), DisplayName(mailbox));
    Windows windows(*input, options);
    if (!windows.single()) {
        // Window by window: each is read to its end, then the messages it
        // holds whole are copied out of it.
        for (uint64_t before = 0;;) {
            IndexHandler handler(*input, progress);
            Session session(module, *input, handler);
            session.Open(kIndexRoutines);
            ReadUntil(session, handler, UINT64_MAX);
            uint64_t whole = windows.Whole(handler.tally);
            for (uint64_t local = 1; local <= whole; ++local) {
                Progress extraction(false, "");
                PendingFile file(InDirectory(directory, MessageFileName(before + local)), force,
                                 false);
                ExtractNumber(session, local, handler.count, file.output(), extraction);
                file.Commit();
            }
            if (windows.last()) break;
            windows.Advance(handler.tally, before + 1);
            before += whole;
        }
        progress.Finish();
        return kExitOk;
    }
    IndexHandler handler(*input, progress);
    handler.pauseEach = true;
    Session session(module, *input, handler);
    session.Open(kIndexRoutines);
    // One message at a time: the reading pauses after each summary, the
    // message is copied out, and the reading returns to where it paused.
    // Nothing of the mailbox is held but the module's index.
    for (;;) {
        handler.paused = false;
        session.Read();
        input->ThrowIfFailed();
        if (!handler.paused) break;
        SaveData point = session.Remember();
        uint64_t number = point.messageCount;
        Progress extraction(false, "");
        PendingFile file(InDirectory(directory, MessageFileName(number)), force, false);
        ExtractNumber(session, number, number, file.output(), extraction);
        file.Commit();
        session.Return(point);
    }
    progress.Finish();
    return kExitOk;
}

// --------------------------------------------------------------- trace

int RunTrace(const GlobalOptions &options, const std::string &mailbox) {
    Module module;
    Prepare(options, &module, false);
    std::unique_ptr<InputFile> input = Open(mailbox);
    if (!Windows(*input, options).single()) {
        throw CommandError(kExitInput, DisplayName(mailbox),
                           "a trace is of one input, and this mailbox is larger than the "
                           "module can read as one");
    }
    // The trace is a machine format, compared byte for byte across builds.
    sys::SetBinaryMode(stdout);
    BufferStandardOutput();
    TraceHandler handler(stdout);
    Session session(module, *input, handler);
    session.Open(kAllRoutines);
    // The tracing host answers every break with 0, so one reading runs to
    // the end of input; a module that returned earlier is read on.
    while (!handler.ended()) {
        session.Read();
        input->ThrowIfFailed();
    }
    CheckStandardOutput();
    return kExitOk;
}

// ---------------------------------------------------------------- info

namespace {

constexpr const char *kExportNames[] = {
    "VwGetRtns",
    "VwGetInfo",
    "VwAllocProc",
    "VwFreeProc",
    "VwLocalUp",
    "VwLocalDown",
    "VwSetSoRtn",
    "VwSetUser",
    "VwStreamOpen",
    "VwStreamSection",
    "VwStreamRead",
    "VwStreamTell",
    "VwStreamSeek",
    "VwStreamClose",
    "VwDoSpecial",
    "VwGetData",
    "VwSetData",
    "AllocateMBOXBuffer",
    "FreeMBOXBuffer",
    "SODummy",
    "VwStreamReadRecord",
    "VwGetSectionDataFunc",
    "VwSetSectionDataFunc",
};

const char *kInfoMeaning[14] = {
    "",
    "size of the save data in bytes",
    "",
    "",
    "",
    "",
    "",
    "filter number",
    "build date",
    "build time",
    "size of the save data in bytes",
    "",
    "",
    "",
};

}  // namespace

int RunInfo(const GlobalOptions &options) {
    Module module;
    Prepare(options, &module, false);
    std::printf("%-12s%s\n", "module", module.path.c_str());
    for (uint16_t type = 1; type <= 13; ++type) {
        unsigned char answer[64] = {};
        uint32_t answered = module.getInfo(answer, type);
        std::string value;
        if (answered == 0) {
            value = "(no answer)";
        } else if (type == 8 || type == 9) {
            answer[sizeof answer - 1] = 0;
            value = std::string("\"") + reinterpret_cast<const char *>(answer) + "\"";
        } else if (type == 12 || type == 13) {
            uint32_t word = static_cast<uint32_t>(answer[0] | answer[1] << 8 | answer[2] << 16 |
                                                  static_cast<uint32_t>(answer[3]) << 24);
            char text[16];
            std::snprintf(text, sizeof text, "0x%08x", word);
            value = text;
        } else {
            value = std::to_string(answer[0] | answer[1] << 8);
        }
        std::string label = "info " + std::to_string(type);
        std::string meaning = kInfoMeaning[type];
        std::printf("%-12s%s%s%s\n", label.c_str(), value.c_str(), meaning.empty() ? "" : "  ",
                    meaning.c_str());
    }
    // The table once more, with every word marked beforehand, to show
    // what the module wrote and what it left alone.
    static const char marker = 0;
    std::array<void *, ENTRY_TABLE_WORDS> table;
    table.fill(const_cast<char *>(&marker));
    module.getRtns(table.data(), ENTRY_TABLE_VERSION);
    std::printf("entry table version %d\n", ENTRY_TABLE_VERSION);
    for (size_t word = 0; word < table.size(); ++word) {
        void *value = table[word];
        std::string shown;
        if (value == &marker) {
            shown = "(not written)";
        } else if (value == nullptr) {
            shown = "null";
        } else {
            const char *expected = kEntryWords[word].name;
            if (expected[0] != '\0' && sys::FindSymbol(module.library, expected) == value) {
                shown = expected;
            } else {
                for (const char *name : kExportNames) {
                    if (sys::FindSymbol(module.library, name) == value) {
                        shown = name;
                        break;
                    }
                }
                if (shown.empty()) shown = "(an address no export has)";
            }
        }
        std::printf("  %2zu  %s\n", word, shown.c_str());
    }
    CheckStandardOutput();
    return kExitOk;
}

}  // namespace xmbox_cli
