// The rows of `xmbox list` in each output format.
#ifndef XMBOX_CLI_LIST_FORMAT_H
#define XMBOX_CLI_LIST_FORMAT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace xmbox_cli {

struct MessageRow {
    uint64_t number = 0;  // from 1
    uint64_t start = 0;   // offsets of the message in its mailbox
    uint64_t end = 0;
    std::string subject;  // UTF-8
    std::string from;
    std::string date;
};

enum class ListFormat { kText, kTsv, kCsv, kJson };

// text, tsv and csv are for reading and for line-based tools: a tab shows
// as a space and every other control character as U+FFFD, so that a row
// stays one line and no escape sequence reaches a terminal.
std::string ForDisplay(std::string_view utf8);
void AppendForDisplay(std::string_view utf8, std::string *out);

// Columns a terminal gives the text: 2 for wide East Asian characters, 0
// for combining marks, 1 for the rest.
int DisplayWidth(std::string_view utf8);
// The text for display cut to at most width columns, with "…" where it
// was cut, and padded with spaces to exactly width when pad is set.
std::string FitToWidth(std::string_view utf8, int width, bool pad);
void AppendFitted(std::string_view utf8, int width, bool pad, std::string *out);

// One JSON Lines record: n, start, end, subject, from, date and, when not
// null, mailbox. Every control character is escaped, U+007F and
// U+0080 to U+009F included.
std::string JsonRecord(const MessageRow &row, const std::string *mailbox);

// A CSV field, quoted when it needs to be.
std::string CsvField(std::string_view text);
void AppendCsvField(std::string_view text, std::string *out);

class ListWriter {
  public:
    // columns: the terminal's width, or 0 when the output is no terminal
    // (then text rows carry their whole text).
    ListWriter(std::FILE *out, ListFormat format, bool severalMailboxes, int columns);
    // Every JSON Lines record has the same keys, whatever the mailbox: a
    // compressed one's rows are as any other's (their offsets count the
    // decompressed bytes, as `xmbox info` says).
    void BeginMailbox(const std::string &name);
    void Row(const MessageRow &row);

  private:
    void Emit(const std::string &line);
    void TextRow(const MessageRow &row);

    std::FILE *out_;
    ListFormat format_;
    bool several_;
    int columns_;
    bool headerDone_ = false;
    bool firstMailbox_ = true;
    std::string mailbox_;
    std::string line_, display_;  // room reused from row to row
};

}  // namespace xmbox_cli

#endif  // XMBOX_CLI_LIST_FORMAT_H
