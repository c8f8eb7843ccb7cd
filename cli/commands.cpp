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

namespace xmbox_cli {

namespace fs = std::filesystem;

std::string MessageFileName(uint64_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "%06llu.eml", static_cast<unsigned long long>(number));
    return name;
}

namespace {

void Prepare(const GlobalOptions &options, Module *module) {
    LoadModule(options.modulePath.empty() ? DefaultModulePath() : options.modulePath, module);
    if (options.bufferKib != 0) {
        uint32_t kib = options.bufferKib;
        UTSetGlobalOption(OPTION_INPUT_BUFFER_KB, &kib, sizeof kib);
    }
}

std::unique_ptr<InputFile> Open(const std::string &mailbox) {
    return std::unique_ptr<InputFile>(OpenMailbox(mailbox));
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

std::string InDirectory(const std::string &directory, const std::string &name) {
    return (fs::path(directory) / name).string();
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

// ---------------------------------------------------------------- list

class SummaryHandler : public RoutineHandler {
  public:
    SummaryHandler(ListWriter &writer, InputFile &input, Progress &progress)
        : writer_(writer), input_(input), progress_(progress) {}
    bool ended() const { return ended_; }

    void FieldBegin(uint32_t, uint32_t, uint32_t fieldId) override {
        field_ = fieldId;
        renderer_.BeginField();
    }
    void Character(uint32_t code) override { renderer_.Character(code); }
    void Charset(uint32_t id) override { renderer_.SelectCharset(id); }
    void FieldEnd(uint32_t, uint32_t) override {
        std::string text = renderer_.EndField();
        if (field_ == FIELD_SUBJECT) row_.subject = std::move(text);
        if (field_ == FIELD_FROM) row_.from = std::move(text);
        if (field_ == FIELD_DATE) row_.date = std::move(text);
    }
    void MessageReference(const uint32_t *words) override {
        row_.start = words[2];
        row_.end = words[3];
    }
    uint16_t Break(uint32_t kind, uint32_t) override {
        if (kind == BREAK_END_OF_INPUT) {
            ended_ = true;
        } else if (kind == BREAK_AFTER_MESSAGE) {
            row_.number = ++count_;
            writer_.Row(row_);
            row_ = MessageRow{};
            progress_.Update(input_.position(), input_.size());
        }
        return 0;
    }

  private:
    ListWriter &writer_;
    InputFile &input_;
    Progress &progress_;
    Renderer renderer_;
    uint32_t field_ = 0;
    MessageRow row_;
    uint64_t count_ = 0;
    bool ended_ = false;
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

    void MessageReference(const uint32_t *words) override { lastEnd = words[3]; }
    uint16_t Break(uint32_t kind, uint32_t) override {
        if (kind == BREAK_END_OF_INPUT) {
            ended = true;
            return 0;
        }
        ++count;
        progress_.Update(lastEnd, input_.size());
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

}  // namespace

// ---------------------------------------------------------------- list

int RunList(const GlobalOptions &options, const std::vector<std::string> &mailboxes,
            ListFormat format) {
    Module module;
    Prepare(options, &module);
    bool terminal = sys::IsTerminal(stdout);
    ListWriter writer(stdout, format, mailboxes.size() > 1,
                      format == ListFormat::kText && terminal ? sys::TerminalColumns() : 0);
    for (const std::string &name : mailboxes) {
        std::unique_ptr<InputFile> input = Open(name);
        Progress progress(ProgressWanted(options.quiet, true), DisplayName(name));
        SummaryHandler handler(writer, *input, progress);
        writer.BeginMailbox(name);
        Session session(module, *input, handler);
        session.Open(kSummaryRoutines);
        session.Read();
        progress.Finish();
        input->ThrowIfFailed();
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
    IndexHandler handler(*input, progress);
    Session session(module, *input, handler);
    session.Open(kIndexRoutines);
    if (number == 0) OutOfRange(*input, number, 0);
    ReadUntil(session, handler, number);
    if (handler.count < number) OutOfRange(*input, number, handler.count);
    sys::SetBinaryMode(stdout);
    OutputFile out(stdout, "standard output");
    ExtractNumber(session, number, handler.count, out, progress);
    out.Finish(false);
    out.ThrowIfFailed();
    return kExitOk;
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
    IndexHandler handler(*input, progress);
    Session session(module, *input, handler);
    session.Open(kIndexRoutines);
    uint64_t last = *std::max_element(wanted.begin(), wanted.end());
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
        PendingFile file(InDirectory(directory, MessageFileName(number)), force);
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
    Prepare(options, &module);
    std::unique_ptr<InputFile> input = Open(mailbox);
    // The trace is a machine format, compared byte for byte across builds.
    sys::SetBinaryMode(stdout);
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
    Prepare(options, &module);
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
