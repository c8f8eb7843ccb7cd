// The rows of `xmbox list` in each output format.
#ifndef XMBOX_CLI_LIST_FORMAT_H
#define XMBOX_CLI_LIST_FORMAT_H

#include "xmbox/reader.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xmbox_cli {

struct MessageRow {
    uint64_t number = 0;  // from 1
    uint64_t start = 0;   // offsets of the message in its mailbox
    uint64_t end = 0;
    std::string subject;  // UTF-8
    std::string from;
    std::string date;
    // No such header line: null in JSON, an empty cell in TSV and CSV,
    // and the module's "None" in text.
    bool subjectMissing = false, fromMissing = false;
    // With --fields: the header fields asked for and the parsed date.
    std::vector<xmbox::Header> headers{};
    std::optional<int64_t> dateUtc{};
    std::optional<int32_t> dateOffset{};
    bool headerBlockCut = false;
};

enum class ListFormat { kText, kTsv, kCsv, kJson };

// A column of --fields: one of the summary's, the parsed date and its
// offset, or a header field (headers[header] of the rows).
struct Column {
    enum Kind { kNumber, kStart, kEnd, kDate, kFrom, kSubject, kDateUtc, kDateOffset, kHeader };
    Kind kind = kNumber;
    std::string name;  // as the header row and JSON name it (lowercase)
    size_t header = 0;
};

// The columns of a --fields list (names separated by commas, any letter
// case), and in *fields what the reader is to read: the header fields in
// order and "date-utc" where the date is wanted. Throws CommandError for
// an empty name.
std::vector<Column> ParseColumns(const std::string &list, std::vector<std::string> *fields);
// A column's JSON name: "-" as "_" (date_utc, message_id).
std::string JsonName(const std::string &name);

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

// One JSON Lines record: n, start, end, subject, from, date (or the
// columns given) and, when not null, mailbox. Every control character is
// escaped, U+007F and U+0080 to U+009F included.
std::string JsonRecord(const MessageRow &row, const std::string *mailbox,
                       const std::vector<Column> *columns = nullptr);

// A CSV field, quoted when it needs to be.
std::string CsvField(std::string_view text);
void AppendCsvField(std::string_view text, std::string *out);

class Output;

// The room a writer's rows are made in, kept from row to row.
struct RowRoom {
    std::string line, display;
};

class ListWriter {
  public:
    // columns: the terminal's width, or 0 when the output is no terminal
    // (then text rows carry their whole text). fields: the columns of
    // --fields, or null for the default ones.
    ListWriter(std::FILE *out, ListFormat format, bool severalMailboxes, int columns,
               const std::vector<Column> *fields = nullptr);
    // Every JSON Lines record has the same keys, whatever the mailbox: a
    // compressed one's rows are as any other's (their offsets count the
    // decompressed bytes, as `xmbox info` says).
    void BeginMailbox(const std::string &name);
    void Row(const MessageRow &row);
    // Rows made away from the writer's file, in several threads at once:
    // appends to out the bytes Row would write for row (the mailbox's as
    // BeginMailbox set it), in room, which is the caller's thread's own.
    void AppendRow(const MessageRow &row, std::string *out, RowRoom *room) const;
    // Writes rows made by AppendRow, after the header row where they are
    // the first.
    void Write(std::string_view rows);

  private:
    void Emit(const std::string &line);
    void HeaderRow();
    void PutRow(const MessageRow &row, Output &out, RowRoom *room) const;
    void TextRow(const MessageRow &row, Output &out, RowRoom *room) const;
    void FieldsTextRow(const MessageRow &row, Output &out, RowRoom *room) const;

    std::FILE *out_;
    ListFormat format_;
    bool several_;
    int columns_;
    const std::vector<Column> *fields_;
    bool headerDone_ = false;
    bool firstMailbox_ = true;
    std::string mailbox_;
    RowRoom room_;          // Row's, reused from row to row
    std::string gathered_;  // a row's bytes on their way to out_
};

}  // namespace xmbox_cli

#endif  // XMBOX_CLI_LIST_FORMAT_H
