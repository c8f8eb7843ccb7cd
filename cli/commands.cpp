#include "cli/commands.h"

#include "cli/console.h"
#include "cli/errors.h"
#include "cli/progress.h"
#include "xmbox/reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace xmbox_cli {

namespace fs = std::filesystem;

void ReportError(const std::string &message) {
    std::string line = "xmbox: " + ForDisplay(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

std::string MessageFileName(uint64_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "%06llu.eml", static_cast<unsigned long long>(number));
    return name;
}

namespace {

// How the user's name of a mailbox reads in messages.
std::string DisplayName(const std::string &name) {
    return name == "-" ? "standard input" : name;
}

// What the bar of a command shows: the reading of the mailbox, the copying
// of a message, or both; and the spooling of an input, always. Every
// progress call is also where an interrupt stops the work, the spooling
// of standard input included.
enum Shown { kReading = 1, kCopying = 2 };

xmbox::ReaderOptions ReaderOptionsFor(const GlobalOptions &options, Progress *bar, int shown) {
    xmbox::ReaderOptions o;
    o.modulePath = options.modulePath;
    o.bufferKib = options.bufferKib;
    o.windowBytes = options.windowBytes;
    o.jobs = options.jobs;
    o.chunkBytes = options.chunkBytes;
    o.maxSpool = options.maxSpool;
    o.progress = [bar, shown](const xmbox::Progress &p) {
        if (p.spooling) {
            bar->Spooling(p.bytesRead, p.percent);
        } else if (p.copying) {
            if ((shown & kCopying) != 0) bar->Update(p.percent, 100);
        } else if ((shown & kReading) != 0) {
            bar->Update(p.bytesRead, p.bytesTotal);
        }
        return !console::Interrupted();
    };
    return o;
}

// A mailbox by name: "-" is standard input.
xmbox::Reader OpenMailbox(const std::string &name, const xmbox::ReaderOptions &options) {
    if (name == "-") {
        console::SetBinaryMode(stdin);
        return xmbox::Reader::openFd(0, DisplayName(name), options);
    }
    return xmbox::Reader::open(name, options);
}

// Rows and trace lines go out through a buffer far larger than stdio's
// few KiB when standard output is no terminal; a terminal keeps its line
// buffering. Called before anything is written there.
void BufferStandardOutput() {
    static char buffer[256 * 1024];
    std::FILE *out = console::Output();
    if (out == stdout && !console::IsTerminal(stdout))
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

[[noreturn]] void StandardOutputFailed(int error) {
    // A write into a full pipe that the interrupt ended.
    if (console::Interrupted())
        throw xmbox::Error(xmbox::ErrorKind::cancelled, "standard output: cancelled");
    throw CommandError(kExitOutput, "standard output",
                       std::string("write failed: ") + std::strerror(error != 0 ? error : EIO));
}

void CheckStandardOutput() {
    errno = 0;
    std::FILE *out = console::Output();
    if (std::fflush(out) != 0 || std::ferror(out)) StandardOutputFailed(errno);
}

// Copied messages and trace lines on standard output.
class StandardOutput : public xmbox::Sink {
  public:
    void write(std::string_view bytes) override {
        errno = 0;
        if (std::fwrite(bytes.data(), 1, bytes.size(), console::Output()) != bytes.size())
            StandardOutputFailed(errno);
    }
};

void MakeDirectory(const std::string &directory) {
    std::error_code ec;
    fs::file_status st = fs::status(directory, ec);
    if (fs::exists(st) && !fs::is_directory(st)) {
        throw CommandError(kExitOutput, directory,
                           "is not a directory (with message numbers, -o names a directory)");
    }
    fs::create_directories(directory, ec);
    if (ec) throw CommandError(kExitOutput, directory, "cannot be created: " + ec.message());
    if (!fs::is_directory(directory, ec)) {
        throw CommandError(kExitOutput, directory, "is not a directory");
    }
}

std::string InDirectory(const std::string &directory, const std::string &name) {
    return (fs::path(directory) / name).string();
}

}  // namespace

// ------------------------------------------------------------ choosing

bool Selecting::any() const {
    return !sets.empty() || !since.empty() || !until.empty() || undated || !matches.empty() ||
           body.has_value() || invert;
}

xmbox::Filter FilterOf(const Selecting &selecting) {
    xmbox::Filter f;
    // The sets given one by one are one set, parts joined by commas.
    for (size_t i = 0; i < selecting.sets.size(); ++i)
        f.messages += (i > 0 ? "," : "") + selecting.sets[i];
    f.since = selecting.since;
    f.until = selecting.until;
    f.undated = selecting.undated;
    for (const std::string &m : selecting.matches) {
        size_t colon = m.find(':');
        if (colon == std::string::npos || colon == 0) {
            throw CommandError(kExitUsage, "--match",
                               "'" + m +
                                   "' is no FIELD:REGEX (a header name, a colon, a "
                                   "pattern: subject:^\\[PATCH)");
        }
        f.matches.emplace_back(m.substr(0, colon), m.substr(colon + 1));
    }
    f.body = selecting.body;
    f.ignoreCase = selecting.ignoreCase;
    f.invert = selecting.invert;
    return f;
}

namespace {

// A mailbox's failure that the others do not share: told, and the next
// mailbox read, as grep and cat do; what would fail every mailbox (a bad
// argument, the module) ends the command.
bool OfThisMailbox(const xmbox::Error &e) {
    return e.kind() == xmbox::ErrorKind::input || e.kind() == xmbox::ErrorKind::moduleFault ||
           e.kind() == xmbox::ErrorKind::range;
}

}  // namespace

// ---------------------------------------------------------------- list

namespace {

// A batch's messages at most under the testing aid of small chunks.
constexpr size_t kSmallBatchRows = 3;

void TakeRow(xmbox::Message &message, MessageRow *row) {
    row->number = message.number;
    row->start = message.start;
    row->end = message.end;
    // Exchanged, not copied: the strings keep their room.
    std::swap(row->subject, message.subject);
    std::swap(row->from, message.from);
    std::swap(row->date, message.date);
    row->subjectMissing = message.subjectMissing;
    row->fromMissing = message.fromMissing;
    std::swap(row->headers, message.headers);
    row->dateUtc = message.dateUtc;
    row->dateOffset = message.dateOffset;
    row->headerBlockCut = message.headerBlockCut;
}

}  // namespace

int RunList(const GlobalOptions &options, const std::vector<std::string> &mailboxes,
            ListFormat format, const std::string &fields, const Selecting &selecting) {
    std::optional<xmbox::Filter> filter;
    if (selecting.any()) filter = FilterOf(selecting);
    std::vector<Column> columns;
    std::vector<std::string> wanted;
    if (!fields.empty()) columns = ParseColumns(fields, &wanted);
    BufferStandardOutput();
    bool terminal = console::IsTerminal(stdout);
    ListWriter writer(console::Output(), format, mailboxes.size() > 1,
                      format == ListFormat::kText && terminal ? console::TerminalColumns() : 0,
                      fields.empty() ? nullptr : &columns);
    // The rows are formatted in the reading's threads, a batch at a time;
    // this thread writes each batch's bytes in order. The testing aid of
    // small chunks makes small batches too, so that every listing is also
    // one across many batch edges.
    auto formatRows = [&writer](const xmbox_message *records, size_t count, std::string &out) {
        // The room of one message and row, reused for the batch's.
        xmbox::Message message;
        MessageRow row;
        RowRoom room;
        for (size_t i = 0; i < count; ++i) {
            xmbox::messageOfRecord(records[i], message);
            TakeRow(message, &row);
            writer.AppendRow(row, &out, &room);
        }
    };
    size_t batchRows = options.chunkBytes != 0 ? kSmallBatchRows : 0;
    xmbox::Batch batch;
    int exitCode = kExitOk;
    for (const std::string &name : mailboxes) {
        try {
            Progress bar(ProgressWanted(options.quiet, true), DisplayName(name));
            xmbox::ReaderOptions o = ReaderOptionsFor(options, &bar, kReading);
            o.fields = wanted;
            xmbox::Reader reader = OpenMailbox(name, o);
            if (filter) reader.select(*filter);
            writer.BeginMailbox(name);
            reader.formatBatchRecords(formatRows, batchRows);
            while (reader.nextBatch(batch)) {
                writer.Write(batch.bytes());
                // Told after the batch of its row.
                for (size_t i = 0; i < batch.size(); ++i) {
                    const xmbox_message &record = batch.records()[i];
                    if (record.header_block_cut == 0 || format == ListFormat::kJson) continue;
                    std::fflush(console::Output());
                    ReportError(DisplayName(name) + ": message " +
                                std::to_string(record.number) +
                                ": its header block is larger than 1 MiB; its fields are of "
                                "the lines up to there");
                }
            }
            bar.Finish();
        } catch (const xmbox::Error &e) {
            if (!OfThisMailbox(e)) throw;
            std::fflush(console::Output());
            ReportError(e.what());
            if (exitCode == kExitOk) exitCode = e.exitCode();
        }
    }
    CheckStandardOutput();
    return exitCode;
}

// --------------------------------------------------------------- count

int RunCount(const GlobalOptions &options, const std::vector<std::string> &mailboxes,
             const Selecting &selecting) {
    std::optional<xmbox::Filter> filter;
    if (selecting.any()) filter = FilterOf(selecting);
    BufferStandardOutput();
    int exitCode = kExitOk;
    for (const std::string &name : mailboxes) {
        try {
            Progress bar(ProgressWanted(options.quiet, true), DisplayName(name));
            xmbox::Reader reader = OpenMailbox(name, ReaderOptionsFor(options, &bar, kReading));
            uint64_t n = filter ? reader.count(*filter) : reader.count();
            bar.Finish();
            // With several mailboxes each line names its mailbox, as the
            // rows of list do.
            std::string line = mailboxes.size() > 1 ? ForDisplay(name) + "\t" : "";
            line += std::to_string(n) + "\n";
            std::fwrite(line.data(), 1, line.size(), console::Output());
        } catch (const xmbox::Error &e) {
            if (!OfThisMailbox(e)) throw;
            std::fflush(console::Output());
            ReportError(e.what());
            if (exitCode == kExitOk) exitCode = e.exitCode();
        }
    }
    CheckStandardOutput();
    return exitCode;
}

// ------------------------------------------------------- show, extract

namespace {

// show's N: a message number, or "$" for the last.
uint64_t ShownNumber(xmbox::Reader &reader, const std::string &text) {
    if (text != "$") return std::stoull(text);
    uint64_t count = reader.count();
    if (count == 0) {
        throw CommandError(kExitRange, reader.name(),
                           "message $ is out of range (it has 0 messages)");
    }
    return count;
}

void ShowOne(xmbox::Reader &reader, uint64_t number, bool fromLine) {
    console::SetBinaryMode(stdout);
    StandardOutput out;
    reader.extract(number, out, xmbox::ExtractOptions{fromLine, false});
}

}  // namespace

int RunShow(const GlobalOptions &options, const std::string &mailbox, const std::string &number,
            bool fromLine) {
    Progress bar(ProgressWanted(options.quiet, true), DisplayName(mailbox));
    xmbox::Reader reader =
        OpenMailbox(mailbox, ReaderOptionsFor(options, &bar, kReading | kCopying));
    ShowOne(reader, ShownNumber(reader, number), fromLine);
    bar.Finish();
    CheckStandardOutput();
    return kExitOk;
}

int RunShowHeaders(const GlobalOptions &options, const std::string &mailbox,
                   const std::string &number) {
    Progress bar(ProgressWanted(options.quiet, true), DisplayName(mailbox));
    xmbox::Reader reader = OpenMailbox(mailbox, ReaderOptionsFor(options, &bar, kReading));
    std::vector<std::pair<std::string, std::string>> fields =
        reader.headersOf(ShownNumber(reader, number));
    bar.Finish();
    BufferStandardOutput();
    for (const auto &[name, value] : fields) {
        std::string line = ForDisplay(name) + ": " + ForDisplay(value) + "\n";
        std::fwrite(line.data(), 1, line.size(), console::Output());
    }
    CheckStandardOutput();
    return kExitOk;
}

int RunExtract(const GlobalOptions &options, const std::string &mailbox,
               const Selecting &selecting, const std::string &directory, bool force) {
    if (directory.empty()) throw CommandError(kExitUsage, "", "the output path is empty");
    xmbox::Filter filter = FilterOf(selecting);
    bool toOutput = directory == "-";
    Progress bar(ProgressWanted(options.quiet, toOutput), DisplayName(mailbox));
    xmbox::Reader reader =
        OpenMailbox(mailbox, ReaderOptionsFor(options, &bar, kReading | kCopying));
    // The messages chosen, known before anything is written: a part
    // outside the mailbox, or a file that exists, refuses them all.
    reader.select(filter);
    std::vector<uint64_t> wanted;
    for (const xmbox::Message &m : reader) wanted.push_back(m.number);
    reader.selectAll();
    if (toOutput) {
        // One message on standard output, as show writes it.
        if (wanted.size() != 1) {
            throw CommandError(kExitUsage, "extract",
                               "-o - writes one message or a range to standard output, and " +
                                   std::to_string(wanted.size()) +
                                   (wanted.size() == 1 ? " is" : " are") +
                                   " chosen; give a directory, or --mbox");
        }
        ShowOne(reader, wanted[0], false);
        bar.Finish();
        CheckStandardOutput();
        return kExitOk;
    }
    for (uint64_t n : wanted) {
        std::string path = InDirectory(directory, MessageFileName(n));
        std::error_code ec;
        if (!force && fs::exists(fs::symlink_status(path, ec))) {
            throw CommandError(kExitOutput, path, "already exists (--force replaces it)");
        }
    }
    bar.Finish();
    MakeDirectory(directory);
    for (uint64_t n : wanted) {
        bar.SetLabel(InDirectory(directory, MessageFileName(n)));
        // The library names the file in the directory, and never follows
        // a link planted under that name.
        reader.extractToDirectory(n, directory, force);
        bar.Finish();
    }
    return kExitOk;
}

int RunExtractMbox(const GlobalOptions &options, const std::string &mailbox,
                   const Selecting &selecting, const std::string &file, bool force) {
    if (file.empty()) throw CommandError(kExitUsage, "", "the output path is empty");
    xmbox::Filter filter = FilterOf(selecting);
    Progress bar(ProgressWanted(options.quiet, file == "-"), DisplayName(mailbox));
    xmbox::Reader reader =
        OpenMailbox(mailbox, ReaderOptionsFor(options, &bar, kReading | kCopying));
    if (file == "-") {
        console::SetBinaryMode(stdout);
        std::fflush(stdout);
    }
    reader.writeMboxToFile(filter, file, force);
    bar.Finish();
    return kExitOk;
}

int RunExtractRange(const GlobalOptions &options, const std::string &mailbox, uint64_t start,
                    uint64_t end, const std::string &path, bool force) {
    Progress bar(ProgressWanted(options.quiet, path == "-"), path);
    xmbox::Reader reader = OpenMailbox(mailbox, ReaderOptionsFor(options, &bar, kCopying));
    reader.extractRangeToFile(start, end, path, force);
    bar.Finish();
    return kExitOk;
}

// --------------------------------------------------------------- split

int RunSplit(const GlobalOptions &options, const std::string &mailbox,
             const std::string &directory, xmbox::SplitOptions split,
             const Selecting &selecting) {
    if (selecting.any()) split.filter = FilterOf(selecting);
    Progress bar(ProgressWanted(options.quiet, false), DisplayName(mailbox));
    xmbox::Reader reader = OpenMailbox(mailbox, ReaderOptionsFor(options, &bar, kReading));
    reader.split(directory, split);
    bar.Finish();
    return kExitOk;
}

// --------------------------------------------------------------- trace

int RunTrace(const GlobalOptions &options, const std::string &mailbox) {
    xmbox::ReaderOptions o;
    o.modulePath = options.modulePath;
    o.bufferKib = options.bufferKib;  // 0: the module's own, as traces are defined
    o.windowBytes = options.windowBytes;
    o.maxSpool = options.maxSpool;
    o.progress = [](const xmbox::Progress &) { return !console::Interrupted(); };
    // A trace shows the module's reading of any bytes, from the first:
    // hostile inputs are what it is for.
    o.anyInput = true;
    xmbox::Reader reader = OpenMailbox(mailbox, o);
    // The trace is a machine format, compared byte for byte across builds.
    console::SetBinaryMode(stdout);
    BufferStandardOutput();
    StandardOutput out;
    reader.trace(out);
    CheckStandardOutput();
    return kExitOk;
}

// ---------------------------------------------------------------- info

int RunInfo(const GlobalOptions &options) {
    std::string text = xmbox::describeModule(options.modulePath);
    std::fwrite(text.data(), 1, text.size(), console::Output());
    CheckStandardOutput();
    return kExitOk;
}

}  // namespace xmbox_cli
