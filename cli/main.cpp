// xmbox: lists, counts, shows, extracts, splits and traces Unix mailboxes
// through the xmbox module, loaded at run time as any host loads it.
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/errors.h"
#include "xmbox/reader.hpp"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <vector>

using namespace xmbox_cli;

namespace {

// The footer of --help, shown as it stands here. It is kept by hand: a change to a code that main
// returns, or to what a message set may hold, has to be made here as well.
constexpr const char *kExitCodes = R"(Exit codes:
  0  success (an empty mailbox lists nothing and succeeds)
  1  an internal error
  2  bad arguments (header fields or patterns where this build has none; a pattern past its limit)
  3  a mailbox is missing, unreadable, a directory, or a read of it failed
  4  the module cannot be loaded or lacks an entry point
  5  an output cannot be written (a full disk included), or exists without --force
  6  a message number or byte range outside the mailbox
  7  the module gave up, or memory ran out (the module's or the library's)
130  interrupted (Ctrl-C); 143 for SIGTERM, 129 for SIGHUP

Messages are numbered from 1. MAILBOX "-" reads standard input. A message set is
3, 1-5, 12- (12 to the last), $ (the last), or a list of these: 1-5,9,12-.)";

// A decimal number, or hexadecimal after "0x" when hex is allowed.
bool ParseNumber(const std::string &text, bool hex, uint64_t *value) {
    int base = 10;
    size_t i = 0;
    // The prefix counts only with something after it. "0x" alone stays decimal and fails at its x,
    // while "0x1F" gives 1 * 16 + 15 = 31.
    if (hex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    // Empty text is refused, not read as 0. With a prefix there is a digit place left, by the size
    // test above.
    if (i >= text.size()) return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        // Tested before multiplying, since an unsigned product would wrap round unnoticed. In
        // decimal, after 1844674407370955161 the digit 5 still passes and gives the greatest
        // 64-bit value; the digit 6 lowers the quotient by one and is refused.
        if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(digit)) /
                    static_cast<uint64_t>(base)) {
            return false;
        }
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    *value = v;
    return true;
}

// A size in bytes, or with a suffix K, M, G or T (powers of 1024, "KiB"
// and the like too), of at least 1 byte.
bool ParseSize(const std::string &text, uint64_t *value) {
    // The leading digits are the number and all that follows must be a unit. So "1.5G" fails, as
    // ".5G" matches none, and so does a sign or a space.
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    uint64_t v = 0;
    if (digits == 0 || !ParseNumber(text.substr(0, digits), false, &v)) return false;
    std::string suffix = text.substr(digits);
    static const std::pair<const char *, int> kUnits[] = {
        {"", 0}, {"K", 10}, {"M", 20}, {"G", 30}, {"T", 40}};
    // Tries each letter bare and with "iB" against the whole suffix: K and KiB are units, KB is
    // not. "64k" gives 64 << 10 = 65536.
    for (const auto &[letter, shift] : kUnits) {
        for (const char *tail : {"", "iB"}) {
            // Without a letter, "iB" is no unit, so "10iB" is refused.
            if (shift == 0 && tail[0] != '\0') continue;
            std::string spelt = std::string(letter) + tail;
            // Equal lengths come first, so that the loop below never reads past the suffix.
            bool same = suffix.size() == spelt.size();
            for (size_t i = 0; same && i < spelt.size(); ++i)
                same = std::toupper(static_cast<unsigned char>(suffix[i])) ==
                       std::toupper(static_cast<unsigned char>(spelt[i]));
            if (!same) continue;
            // The greatest 64-bit value shifted right by the unit is the most that can be shifted
            // left without losing bits. For T that is 16777215, so "16777216T" is refused, as is a
            // size of 0.
            if (v == 0 || v > (std::numeric_limits<uint64_t>::max() >> shift)) return false;
            *value = v << shift;
            return true;
        }
    }
    return false;
}

// ParseNumber for the command's arguments, with failure as a usage error. what ends the sentence
// "'x' is not ...", so it carries its own article, as "an offset" does.
uint64_t Number(const std::string &text, bool hex, const char *what) {
    uint64_t v = 0;
    if (!ParseNumber(text, hex, &v)) {
        throw CommandError(kExitUsage, "", "'" + text + "' is not " + what);
    }
    return v;
}

// The first word that is no option nor an option's value, when it names
// no command ("" when there is none: CLI11 says a command is needed).
bool UnknownCommand(CLI::App &app, int argc, char **argv, std::string *word) {
    // The options of the whole program that take their value as the next word. A new one must be
    // added here too, or its value would be taken for the command: in "--jobs 4 list" the word 4
    // has to be passed over. The form "--jobs=4" is one word and needs no entry.
    static const char *const kValued[] = {"--module", "--buffer-kib",  "--window-bytes",
                                          "--jobs",   "--chunk-bytes", "--max-spool"};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // What follows "--" is no option, and the judgement is left to CLI11.
        if (a == "--") return false;
        if (!a.empty() && a[0] == '-') {
            for (const char *v : kValued) {
                // Steps over the value, and the loop's own step then goes on to the word after it.
                // A value missing at the end only takes i past argc, which ends the loop.
                if (a == v) ++i;
            }
            continue;
        }
        // The empty filter asks for every command defined. Without an argument CLI11 would give
        // only those already parsed, and this runs before the parsing.
        for (const CLI::App *sub : app.get_subcommands({})) {
            if (sub->get_name() == a) return false;
        }
        *word = a;
        return true;
    }
    return false;
}

// The commands' names joined with ", " from what is registered, so a new command shows up in the
// error messages by itself.
std::string CommandNames(CLI::App &app) {
    std::string names;
    for (const CLI::App *sub : app.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

std::string NoSuchCommand(CLI::App &app, const std::string &word) {
    return "'" + word + "' is no command; the commands are " + CommandNames(app);
}

// The options that choose messages, of list, count, extract and split.
// sets: the command takes message sets as an option (--messages).
void AddSelecting(CLI::App *command, Selecting *s, std::string *body, bool sets) {
    // Without this option the command fills s->sets in its own way: extract takes them as its
    // positional SET.
    if (sets) {
        // An option bound to a vector takes every word that follows unless told not to. With extra
        // arguments off, "--messages 1-5 a.mbox" leaves a.mbox to be the mailbox, and more sets
        // come by repeating the option.
        command
            ->add_option(
                "--messages", s->sets,
                "only these messages: a message set, 3, 1-5, 12- (to the last), $ (the "
                "last), or a list of these, 1-5,9,12-")
            ->allow_extra_args(false)
            ->type_name("SET");
    }
    command
        ->add_option("--since", s->since,
                     "only messages dated from DATE on (ISO 8601: 2024, 2024-03, 2024-03-07, "
                     "2024-03-07T14:30[:15][Z|+01:00]; UTC without a zone), by the Date header "
                     "or else the separator line")
        ->type_name("DATE");
    command
        ->add_option("--until", s->until,
                     "only messages dated up to the end of DATE (2024-03: all of March)")
        ->type_name("DATE");
    command->add_flag("--undated", s->undated,
                      "only messages without a date that parses (which no --since or --until "
                      "takes)");
    // One pattern for each --match, for the same reason as --messages: the mailbox may follow it.
    command
        ->add_option("--match", s->matches,
                     "only messages whose header field FIELD (any header; its decoded text) "
                     "matches REGEX (PCRE2); repeatable, each must match")
        ->allow_extra_args(false)
        ->type_name("FIELD:REGEX");
    // The pattern goes to the caller's string, not into s. Main copies it to the selection's body
    // only when the option was counted on the command line, so each command that calls this needs
    // that copy.
    command
        ->add_option("--body", *body,
                     "only messages whose bytes, as extracted, match REGEX (PCRE2; ^ and $ at "
                     "each line); reads every message whole")
        ->type_name("REGEX");
    command->add_flag("--ignore-case", s->ignoreCase, "patterns ignore letter case");
    command->add_flag("--invert", s->invert,
                      "the messages that do not meet the filters above (of the set given)");
}

}  // namespace

// Defines the options and commands, parses, then makes the checks that span several options and
// hands over to one Run function, whose result is the exit code. CLI11 keeps references to the
// variables bound to options, so they are declared here, where they outlive the parsing. Failures
// arrive as exceptions and become exit codes in the handlers at the end.
int main(int argc, char **argv) {
    // Comes first so that an interrupt at any later point is noted; the handlers below ask
    // console::Interrupted() to tell it from a real failure.
    console::InstallInterruptHandling();

    CLI::App app{"xmbox " XMBOX_VERSION
                 ": lists and extracts the messages of Unix mailboxes through the xmbox "
                 "module."};
    app.footer(kExitCodes);
    app.set_version_flag("--version", "xmbox " XMBOX_VERSION);
    app.require_subcommand(1);
    // Lets an option that a command does not know go to the program, so "xmbox list --jobs 4
    // a.mbox" works. Commands inherit this setting and the next one when they are added, so both
    // must stand before the first add_subcommand.
    app.fallthrough();
    // Options are spelt alike everywhere: on Windows too "/x" is an
    // argument (an absolute path under wine, say), not the option x.
    app.allow_windows_style_options(false);

    GlobalOptions options;
    app.add_option("--module", options.modulePath,
                   "the module to load (default: the one XMBOX_MODULE names, else the one "
                   "beside the reader library, else the one of the prefix it was installed "
                   "to)");
    // 4194303 KiB is 4294966272 bytes, the last whole KiB count below 2^32.
    app.add_option("--buffer-kib", options.bufferKib,
                   "the module's input buffer in KiB (host option 112; default " +
                       std::to_string(kReadingBufferKib) +
                       ", and for trace the module's own 2)")
        ->check(CLI::Range(1u, 4194303u));
    app.add_flag("-q,--quiet", options.quiet, "draw no progress bar");
    app.add_option("--window-bytes", options.windowBytes,
                   "a testing aid: read a mailbox larger than N bytes in windows of N bytes, "
                   "each a module input of its own (default and most: 4294967295, all the "
                   "module can read as one input)")
        ->check(CLI::Range(uint64_t{1}, uint64_t{0xFFFFFFFF}));
    app.add_option("--jobs", options.jobs,
                   "module instances reading one mailbox at once, each in a thread of its own "
                   "(default: one a core; 1: one instance, in order)")
        ->check(CLI::Range(1u, 1024u));
    app.add_option("--chunk-bytes", options.chunkBytes,
                   "a testing aid: cut the mailbox for the instances about every N bytes "
                   "(default: a few MiB); every result must stay the same")
        ->check(CLI::Range(uint64_t{1}, std::numeric_limits<uint64_t>::max()));
    // Kept as text, because ParseSize reads it only after the parsing. When it stays empty,
    // options.maxSpool keeps its own default.
    std::string maxSpool;
    app.add_option("--max-spool", maxSpool,
                   "the most a temporary file may take when standard input, a pipe or a "
                   "compressed mailbox is copied into one first: bytes, or with K, M, G or T "
                   "(powers of 1024); more is refused with exit 3 (default: the free space "
                   "of $TMPDIR, else /tmp, when the copy begins, less a tenth of it and at "
                   "most 1 GiB)")
        ->type_name("SIZE");

    std::vector<std::string> listMailboxes;
    std::string format = "text";
    CLI::App *list =
        app.add_subcommand("list", "one row per message: number, date, from, subject");
    list->add_option("MAILBOX", listMailboxes, "mailboxes to list")->required();
    list->add_option("--format", format, "text, tsv, csv or json (JSON Lines)")
        ->check(CLI::IsMember({"text", "tsv", "csv", "json"}));
    // Empty when the option is absent, which is why an empty list given by the user is refused
    // further down.
    std::string fields;
    list->add_option(
            "--fields", fields,
            "the columns, separated by commas: n, start, end, date, from, subject (the "
            "summary's), date-utc and date-offset (the date as a UTC time and the offset "
            "written with it), and any header name (message-id, in-reply-to, references, "
            "to, cc, list-id...), decoded; default n,date,from,subject. TSV and CSV join a "
            "list's items with \", \"")
        ->type_name("NAME,...");
    Selecting listSelecting;
    std::string listBody;
    AddSelecting(list, &listSelecting, &listBody, true);

    std::vector<std::string> countMailboxes;
    CLI::App *count = app.add_subcommand("count", "the number of messages chosen, per mailbox");
    count->add_option("MAILBOX", countMailboxes, "mailboxes to count")->required();
    Selecting countSelecting;
    std::string countBody;
    AddSelecting(count, &countSelecting, &countBody, true);

    // These two, and force below, are bound by several commands. Only one command runs, so they
    // never hold values of two.
    std::string mailbox, number;
    CLI::App *show = app.add_subcommand("show", "write message N to standard output");
    show->add_option("MAILBOX", mailbox, "the mailbox")->required();
    // Text rather than a number, since "$" is allowed. Main checks its form and passes the text
    // on.
    show->add_option("N", number, "the message number, or $ for the last")->required();
    bool showHeaders = false, fromLine = false;
    show->add_flag("--headers", showHeaders,
                   "print the message's header fields, unfolded and decoded, instead of its "
                   "bytes");
    show->add_flag("--from-line", fromLine,
                   "print the message's separator line (\"From ...\"), as it was read, before "
                   "it");

    std::vector<std::string> range;
    std::string output;
    bool force = false, mboxOut = false;
    Selecting extractSelecting;
    std::string extractBody;
    CLI::App *extract = app.add_subcommand(
        "extract", "write the messages chosen to DIR/NNNNNN.eml or one mbox, or a byte range");
    extract->add_option("MAILBOX", mailbox, "the mailbox")->required();
    extract->add_option("SET", extractSelecting.sets,
                        "message numbers and sets: 3, 1-5, 12-, $, 1-5,9,12-");
    // Exactly two values, so range is either empty or has both elements that main reads. They are
    // text because offsets may be hexadecimal.
    extract->add_option("--range", range, "copy the lines from offset START to END")
        ->expected(2)
        ->type_name("START END");
    extract->add_option("-o,--output", output, "DIR for messages, FILE for --mbox and --range")
        ->required();
    extract->add_flag("-f,--force", force, "replace files that exist");
    extract->add_flag("--mbox", mboxOut,
                      "write the messages chosen as one mbox: each with its separator line, "
                      "re-quoted as mboxrd");
    // No --messages here: the positional SET above already fills the same sets.
    AddSelecting(extract, &extractSelecting, &extractBody, false);

    std::string directory;
    bool maildir = false, skipExisting = false;
    uint32_t digits = 6;
    uint64_t start = 1;
    CLI::App *split = app.add_subcommand(
        "split", "write every message to DIR/NNNNNN.eml, into a Maildir, or to one mbox");
    split->add_option("MAILBOX", mailbox, "the mailbox")->required();
    // Not marked as required, because --mbox takes its place. Main checks that exactly one of the
    // two is there.
    split->add_option("DIR", directory, "the directory (created if missing)");
    std::string splitMbox;
    split
        ->add_option("--mbox", splitMbox,
                     "write the messages as one mbox to FILE instead of files in DIR (- is "
                     "standard output)")
        ->type_name("FILE");
    Selecting splitSelecting;
    std::string splitBody;
    AddSelecting(split, &splitSelecting, &splitBody, true);
    split->add_flag("-f,--force", force, "replace files that exist");
    split->add_flag("--skip-existing", skipExisting,
                    "keep the files that exist and write the others (files are named only "
                    "when complete, so this resumes a split that was stopped)");
    // 20 digits are enough for the greatest 64-bit number.
    split
        ->add_option("--digits", digits,
                     "digits of the file names (default 6); a number that needs more gets "
                     "them")
        ->check(CLI::Range(1u, 20u));
    split->add_option("--start", start, "the file number of the first message (default 1)")
        ->check(CLI::Range(uint64_t{1}, std::numeric_limits<uint64_t>::max()));
    bool noSync = false;
    split->add_flag("--no-sync", noSync,
                    "name each file without waiting for its data to reach the disk: faster, "
                    "but after a crash of the system a file may be empty or short under its "
                    "name (--skip-existing then writes it again)");
    split->add_flag("--maildir", maildir,
                    "DIR is a Maildir: each message is written in DIR/tmp, then moved into "
                    "DIR/new, or DIR/cur with the flags of its Status and X-Status, under a "
                    "name of its own (the same on every split of the mailbox, which "
                    "--skip-existing and --force look for)");

    CLI::App *trace =
        app.add_subcommand("trace", "every routine call the module makes, a line each");
    trace->add_option("MAILBOX", mailbox, "the mailbox")->required();

    CLI::App *info =
        app.add_subcommand("info", "the module's information answers and entry table");

    // Looks for a misspelt command before CLI11 parses, so that "xmbox lst a.mbox" is answered
    // with the word and the list of commands rather than with the parser's complaint about its
    // arguments.
    if (std::string word; UnknownCommand(app, argc, argv, &word)) {
        // "help" is no command but gets the help text and success, as --help does.
        if (word == "help") {
            app.name(argv[0]);  // as --help names the program
            std::fputs(app.help().c_str(), stdout);
            return kExitOk;
        }
        std::fprintf(stderr, "xmbox: %s (xmbox --help tells more)\n",
                     NoSuchCommand(app, word).c_str());
        return kExitUsage;
    }
    // The help and version exceptions derive from ParseError, so they are caught before it;
    // otherwise --help would end as a usage error. For them app.exit prints the text and gives 0.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // CLI11 throws the same type for a missing command and a missing option, so the text tells
        // them apart. Should its wording differ, the message is shown unchanged.
        std::string what = e.what();
        // No command at all: name them.
        if (what == "A subcommand is required") what = "give a command: " + CommandNames(app);
        ReportError(what + " (xmbox --help tells more)");
        return kExitUsage;
    }

    // From here on errors are exceptions. Each handler flushes the output first, so that rows
    // already made come out ahead of the message.
    try {
        if (!maxSpool.empty() && !ParseSize(maxSpool, &options.maxSpool)) {
            throw CommandError(
                kExitUsage, "--max-spool",
                "'" + maxSpool + "' is no size: give bytes, or a number with K, M, G or T");
        }
        // A command converts to true when it was parsed. As exactly one is required, the order of
        // these tests does not matter.
        if (*list) {
            // The option's IsMember check lets only these names through, so at() finds each of
            // them. A new format has to be added in both places.
            static const std::map<std::string, ListFormat> kFormats = {
                {"text", ListFormat::kText},
                {"tsv", ListFormat::kTsv},
                {"csv", ListFormat::kCsv},
                {"json", ListFormat::kJson}};
            if (list->count("--fields") > 0 && fields.empty())
                throw CommandError(kExitUsage, "--fields", "give at least one name");
            // Counted, not tested for emptiness, so that an empty pattern still counts as given.
            // The other commands with --body do the same.
            if (list->count("--body") > 0) listSelecting.body = listBody;
            return RunList(options, listMailboxes, kFormats.at(format), fields, listSelecting);
        }
        if (*count) {
            if (count->count("--body") > 0) countSelecting.body = countBody;
            return RunCount(options, countMailboxes, countSelecting);
        }
        if (*show) {
            // Called for its check alone; the value is dropped. Whether the mailbox holds such a
            // message is not known yet.
            if (number != "$") Number(number, false, "a message number");
            if (showHeaders && fromLine) {
                throw CommandError(kExitUsage, "show",
                                   "--headers prints fields and --from-line bytes: give one");
            }
            if (showHeaders) return RunShowHeaders(options, mailbox, number);
            return RunShow(options, mailbox, number, fromLine);
        }
        if (*extract) {
            if (extract->count("--body") > 0) extractSelecting.body = extractBody;
            // A byte range stands by itself: it goes with neither a choice of messages nor --mbox.
            // The body was copied before this, so that any() sees the whole selection.
            if (!range.empty()) {
                if (extractSelecting.any() || mboxOut) {
                    throw CommandError(kExitUsage, "extract",
                                       "give message numbers or --range START END, not both");
                }
                // Both offsets may be hexadecimal: "0x400 2048" copies from 1024 to 2048.
                return RunExtractRange(options, mailbox, Number(range[0], true, "an offset"),
                                       Number(range[1], true, "an offset"), output, force);
            }
            // Nothing chosen is an error here, whereas split takes it as every message.
            if (!extractSelecting.any()) {
                throw CommandError(kExitUsage, "extract",
                                   "give message numbers, a filter, or --range START END");
            }
            if (mboxOut)
                return RunExtractMbox(options, mailbox, extractSelecting, output, force);
            return RunExtract(options, mailbox, extractSelecting, output, force);
        }
        if (*split) {
            if (split->count("--body") > 0) splitSelecting.body = splitBody;
            // Counted for the same reason as --body: an empty FILE is still a --mbox that was
            // given.
            bool toMbox = split->count("--mbox") > 0;
            // True when both or neither are given. The two sides are equal in just those cases,
            // and toMbox then tells which message fits.
            if (toMbox == !directory.empty()) {
                throw CommandError(
                    kExitUsage, "split",
                    toMbox ? "give DIR or --mbox FILE, not both" : "give DIR, or --mbox FILE");
            }
            if (toMbox) {
                // --digits and --start have defaults, so their values cannot show whether the user
                // gave them; the counts can.
                if (maildir || skipExisting || split->count("--digits") > 0 ||
                    split->count("--start") > 0) {
                    throw CommandError(kExitUsage, "split",
                                       "--mbox writes one file: --maildir, --skip-existing, "
                                       "--digits and --start name files of a directory");
                }
                // One mbox is written by the same function as extract --mbox, with FILE as its
                // output.
                return RunExtractMbox(options, mailbox, splitSelecting, splitMbox, force);
            }
            xmbox::SplitOptions s;
            s.force = force;
            s.maildir = maildir;
            s.skipExisting = skipExisting;
            s.digits = digits;
            s.start = start;
            // The option is a negative one, the library's field a positive one.
            s.sync = !noSync;
            return RunSplit(options, mailbox, directory, s, splitSelecting);
        }
        if (*trace) return RunTrace(options, mailbox);
        if (*info) return RunInfo(options);
    } catch (const CommandError &e) {
        std::fflush(console::Output());
        // A write that the interrupt cut short ends as the interrupt.
        if (console::Interrupted()) {
            ReportError("interrupted");
            return console::InterruptedExitCode();
        }
        ReportError(e.what());
        return e.code();
    } catch (const xmbox::Error &e) {
        std::fflush(console::Output());
        // Both are asked: a cancellation without an interrupt is reported as the error it is, with
        // the exit code the library gives it.
        if (e.kind() == xmbox::ErrorKind::cancelled && console::Interrupted()) {
            ReportError("interrupted");
            return console::InterruptedExitCode();
        }
        ReportError(e.what());
        return e.exitCode();
    } catch (const std::bad_alloc &) {
        std::fflush(console::Output());
        ReportError("out of memory");
        // bad_alloc is a std::exception too, so its handler must stay ahead of the next one, or
        // running out of memory would end as an internal error.
        return kExitModuleFault;
    } catch (const std::exception &e) {
        std::fflush(console::Output());
        ReportError(std::string("internal error: ") + e.what());
        // The code that the footer gives for an internal error.
        return 1;
    }
    // Not reached while a command is required and each one returns above; a command added without
    // its branch would end here.
    return kExitUsage;
}
