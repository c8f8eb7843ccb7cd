// reader/headers: a message's header fields beyond the module's summary.
// The reading of a message's header block from the mailbox's bytes and of
// its separator line (header_block.h), the decoding of field values and
// dates (decode.h: GMime's decoders, where the build has them), and what
// the readings call for each message (this header): the fields asked
// for, the parsed date, and the look that tells a missing Subject or From
// from one that reads "None".
//
// It stands below the readings: the sequential reading (summary_reader.h)
// and the chunk readers of the parallel one (parallel/chunk_reader.h) call
// it for each message, each in its own thread, with a HeaderReader of its
// own; the mailbox is read through Source::ReadAt, which moves no shared
// position. The values stay with the message's summary, where whatever
// chooses among messages (a filter on a field or a date) finds them.
#ifndef XMBOX_READER_HEADERS_HEADERS_H
#define XMBOX_READER_HEADERS_HEADERS_H

#include "reader/headers/header_block.h"
#include "reader/input/source.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xmbox::internal {

// How a field's value is read; the values are the C API's XMBOX_FIELD_...
enum class FieldKind : uint8_t {
    kText = 0,       // unstructured: RFC 2047 encoded words decoded
    kAddresses = 1,  // an address list: each mailbox's name and address, groups flattened
    kMessageId = 2,  // one message-id, without its angle brackets
    kIdList = 3,     // message-ids (In-Reply-To, References), in order
};

// The kind of the field of this name (lowercase ASCII).
FieldKind KindOfField(std::string_view name);

struct Address {
    std::string name;  // "" when none is given
    std::string address;
};

// One field of one message, as asked for.
struct FieldValue {
    bool present = false;            // the message has such a header line (its last counts)
    std::string text;                // the value decoded into one UTF-8 text
    std::vector<std::string> items;  // kIdList: the ids
    std::vector<Address> addresses;  // kAddresses: the mailboxes
    // Empty again, the room kept.
    void Clear();
};

// A message's date as a time.
enum class DateSource : uint8_t { kNone, kHeader, kSeparator };
struct ParsedDate {
    DateSource source = DateSource::kNone;  // kNone: neither date parses
    int64_t utc = 0;                        // seconds since 1970-01-01 00:00:00 UTC
    // The offset written with it, minutes east of UTC. None for a date
    // without a zone, with -0000 (RFC 5322: the local offset is not
    // known) or with a zone name not known: its time is then taken as UTC.
    bool hasOffset = false;
    int32_t offsetMinutes = 0;
};

// "2024-03-07T11:30:45Z" for utc; "+0100" for an offset.
std::string UtcText(int64_t utc);
std::string OffsetText(int32_t offsetMinutes);

// What the header work found of one message.
struct HeaderValues {
    std::vector<FieldValue> fields;  // in the request's order
    ParsedDate date;                 // with the date asked for
    // The header block passed kMostHeaderBytes: the fields are of the
    // lines before there.
    bool blockCut = false;
    // The summary's Subject or From reads "None" and the message has no
    // such header line (for From, no sender on the separator line either).
    bool subjectMissing = false, fromMissing = false;
    void Clear();
};

// The name that asks for the parsed date.
inline constexpr std::string_view kDateUtcField = "date-utc";

// What a reading was asked for, made once from the names the caller gave.
class HeaderRequest {
  public:
    HeaderRequest() = default;
    // Header names in any letter case, and kDateUtcField; a name given
    // twice counts once. Throws Failure: XMBOX_USAGE for a name that is
    // no header name (empty, or holding a colon, a blank or a control),
    // XMBOX_UNSUPPORTED where the build has no decoders.
    explicit HeaderRequest(const std::vector<std::string> &names);

    bool empty() const { return names_.empty() && !wantsDate_; }
    // The header fields, lowercase, and their kinds, in the order given.
    const std::vector<std::string> &names() const { return names_; }
    FieldKind kind(size_t i) const { return kinds_[i]; }
    bool wantsDate() const { return wantsDate_; }

  private:
    std::vector<std::string> names_;
    std::vector<FieldKind> kinds_;
    bool wantsDate_ = false;
};

// Whether this build reads header fields (it has GMime's decoders).
bool HeaderFieldsBuilt();

// One thread's header work, its buffers kept from message to message.
class HeaderReader {
  public:
    // request may be null: only the look at "None" is done.
    HeaderReader(Source &source, const HeaderRequest *request);

    // The header work for the message whose first header is at file
    // offset start and whose end is end, with the texts the summary
    // shows: the fields and date asked for; and where *subject or *from
    // reads exactly "None", the look at its header line: none, and the
    // field is missing (values); an empty value, and the text becomes "".
    // A message that needs none of it costs nothing. Throws Failure
    // (XMBOX_INPUT) for a failed read.
    void Complete(uint64_t start, uint64_t end, std::string *subject, std::string *from,
                  HeaderValues *values);
    // The look alone, for texts rendered anew (the flags of texts that do
    // not read "None" are cleared).
    void LookForMissing(uint64_t start, uint64_t end, std::string *subject, std::string *from,
                        HeaderValues *values);

  private:
    void ReadBlock(uint64_t start, uint64_t end);
    const std::string &Separator();
    void Look(std::string *subject, std::string *from, HeaderValues *values);
    bool ValueIsEmpty(size_t line);
    void ReadFields(HeaderValues *values);
    void ReadDate(HeaderValues *values);

    Source &source_;
    ReadAhead ahead_;  // of source_, for the header blocks
    const HeaderRequest *request_;
    HeaderBlock block_;
    uint64_t start_ = 0;  // of the message whose block is read
    std::string separator_;
    bool separatorRead_ = false;
    std::string value_;  // room for one unfolded value
};

// Every field of a header block in order, each value decoded by its kind
// as one text (addresses as "Name <address>", ids in angle brackets), for
// a person to read. Where the build has no decoders, values are only
// unfolded.
struct ShownField {
    std::string name;  // as written
    std::string value;
};
std::vector<ShownField> ShowFields(const HeaderBlock &block);

// A list's items as one text, as the list formats join them: ", " between
// them; an address as "Name <address>", the name quoted where it holds a
// character that would otherwise end it.
std::string JoinItems(const std::vector<std::string> &items);
std::string AddressText(const Address &address);
std::string JoinAddresses(const std::vector<Address> &addresses);

}  // namespace xmbox::internal

#endif  // XMBOX_READER_HEADERS_HEADERS_H
