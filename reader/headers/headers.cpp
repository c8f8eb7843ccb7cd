/*
 * Fills in, for one message at a time, the header fields and date a caller asked for, and tells an
 * absent Subject or From from one whose text is really "None". Names are checked and given a kind
 * once, when the request is built; for each message the block is then loaded, the "None" texts are
 * looked at, and fields and date are decoded. These steps share the loaded block, one scratch
 * string and a separator line fetched on first need, so the block must be loaded before them. A
 * separate path renders a block's fields for display with the same kinds and decoders.
 */
#include "reader/headers/headers.h"

#include "reader/errors.h"
#include "reader/headers/decode.h"
#include "reader/text/ascii.h"

#include <algorithm>

namespace xmbox::internal {

namespace {

constexpr std::string_view kNone = "None";

}  // namespace

// The comparison is exact, so a caller has to lowercase the name first: "To" would fall through to
// kText. Names in none of the tables, "subject" and "date" among them, are text.
FieldKind KindOfField(std::string_view name) {
    static constexpr std::string_view kAddressFields[] = {
        "from",
        "sender",
        "reply-to",
        "to",
        "cc",
        "bcc",
        "resent-from",
        "resent-sender",
        "resent-to",
        "resent-cc",
        "resent-bcc",
        "mail-followup-to",
        "mail-reply-to",
        "disposition-notification-to",
    };
    static constexpr std::string_view kMessageIdFields[] = {"message-id", "resent-message-id",
                                                            "content-id"};
    static constexpr std::string_view kIdListFields[] = {"in-reply-to", "references"};
    for (std::string_view f : kAddressFields) {
        if (name == f) return FieldKind::kAddresses;
    }
    for (std::string_view f : kMessageIdFields) {
        if (name == f) return FieldKind::kMessageId;
    }
    for (std::string_view f : kIdListFields) {
        if (name == f) return FieldKind::kIdList;
    }
    return FieldKind::kText;
}

void FieldValue::Clear() {
    present = false;
    text.clear();
    items.clear();
    addresses.clear();
}

// The number of fields stays as it is; only their contents go, so a caller sizes the vector
// itself.
void HeaderValues::Clear() {
    for (FieldValue &f : fields) f.Clear();
    date = ParsedDate{};
    blockCut = false;
    subjectMissing = fromMissing = false;
}

// ------------------------------------------------------------- request

HeaderRequest::HeaderRequest(const std::vector<std::string> &names) {
    for (const std::string &given : names) {
        std::string name = AsciiLowercase(given);
        bool good = !name.empty();
        for (char c : name) {
            auto b = static_cast<unsigned char>(c);
            // The cast to unsigned char makes bytes of 128 and up fail the upper bound instead of
            // turning negative. One bad byte settles the whole name.
            good = good && b >= 33 && b <= 126 && b != ':';
        }
        if (!good) {
            throw Failure(
                XMBOX_USAGE, "",
                "'" + given +
                    "' is no header name (printable ASCII without blanks or a colon)");
        }
        // The date is kept out of names_, so a request for "date-utc" alone has no names and yet
        // is not empty().
        if (name == kDateUtcField) {
            wantsDate_ = true;
            continue;
        }
        // Compared after lowercasing, so "To" and "to" make one entry, at the place of the first.
        if (std::find(names_.begin(), names_.end(), name) != names_.end()) continue;
        // names_ and kinds_ are parallel and must grow together. The kind is taken before the name
        // is moved from.
        kinds_.push_back(KindOfField(name));
        names_.push_back(std::move(name));
    }
    // An empty request passes even in a build without decoders, since it asks for nothing to be
    // decoded.
    if (!empty() && !HeaderFieldsBuilt()) {
        throw Failure(XMBOX_UNSUPPORTED, "",
                      "header fields are not in this build of the reader library (it was "
                      "built without GMime)");
    }
}

// -------------------------------------------------------------- reader

HeaderReader::HeaderReader(Source &source, const HeaderRequest *request)
    : source_(source),
      ahead_(source),
      request_(request != nullptr && !request->empty() ? request : nullptr) {}

// The blocks of a reading come in order: read ahead where fields are
// read for every message; the rare look at "None" alone reads what it
// needs.
void HeaderReader::ReadBlock(uint64_t start, uint64_t end) {
    if (request_ != nullptr) {
        block_.Read(ahead_, start, end);
    } else {
        block_.Read(source_, start, end);
    }
}

void HeaderReader::Complete(uint64_t start, uint64_t end, std::string *subject,
                            std::string *from, HeaderValues *values) {
    if (request_ == nullptr) {
        LookForMissing(start, end, subject, from, values);
        return;
    }
    // Noted before Look, which may empty these texts.
    bool subjectNone = *subject == kNone, fromNone = *from == kNone;
    // Resized first, then cleared: entries kept from the previous message would otherwise still
    // hold its values. After this, fields[i] belongs to names()[i].
    values->fields.resize(request_->names().size());
    values->Clear();
    ReadBlock(start, end);
    values->blockCut = block_.cut();
    separator_.clear();
    start_ = start;
    // Forgets the previous message's separator line; Separator() reads the new one from start_
    // only if something asks for it.
    separatorRead_ = false;
    Look(subjectNone ? subject : nullptr, fromNone ? from : nullptr, values);
    ReadFields(values);
    if (request_->wantsDate()) ReadDate(values);
}

// The separator line is read only for what needs it: a From the module
// shows as None, a date the Date header does not give.
const std::string &HeaderReader::Separator() {
    if (!separatorRead_) {
        // Read from source_ and not ahead_: the line lies before the header block, and an offset
        // before the held block would make the read-ahead replace it. The flag is set only after
        // the read, so one that throws is not taken as done.
        ReadSeparatorLine(source_, source_.start(), start_, &separator_);
        separatorRead_ = true;
    }
    return separator_;
}

void HeaderReader::LookForMissing(uint64_t start, uint64_t end, std::string *subject,
                                  std::string *from, HeaderValues *values) {
    bool subjectNone = *subject == kNone, fromNone = *from == kNone;
    values->subjectMissing = values->fromMissing = false;
    // Returns before any read when neither text is "None". Fields, date and blockCut are not
    // touched on this path.
    if (!subjectNone && !fromNone) return;
    ReadBlock(start, end);
    start_ = start;
    separatorRead_ = false;
    Look(subjectNone ? subject : nullptr, fromNone ? from : nullptr, values);
}

// The summary shows None for a missing line and for an empty value alike
// (and for From without a From line, for a separator line without a
// sender word): only the header block tells them apart. A line with a
// value is a real "None", or one the module reads otherwise (a value cut
// short by its lenient reading): its text stays.
void HeaderReader::Look(std::string *subject, std::string *from, HeaderValues *values) {
    if (subject != nullptr) {
        size_t line = block_.Last("subject");
        // Last() answers size() when no field has the name.
        values->subjectMissing = line == block_.size();
        if (!values->subjectMissing && ValueIsEmpty(line)) subject->clear();
    }
    if (from != nullptr) {
        size_t line = block_.Last("from");
        if (line != block_.size()) {
            if (ValueIsEmpty(line)) from->clear();
        } else {
            // A separator line whose sender word is exactly "None" accounts for the text shown, so
            // From is not missing then.
            values->fromMissing = SeparatorSender(Separator()) != kNone;
        }
    }
}

// Overwrites value_. Line ends are already taken out by Value(), so a value folded over several
// lines of blanks counts as empty too.
bool HeaderReader::ValueIsEmpty(size_t line) {
    block_.Value(line, &value_);
    return TrimmedBlanks(value_).empty();
}

void HeaderReader::ReadFields(HeaderValues *values) {
    const std::vector<std::string> &names = request_->names();
    for (size_t i = 0; i < names.size(); ++i) {
        size_t line = block_.Last(names[i]);
        // An absent field keeps the cleared state from Complete: present false, text empty.
        if (line == block_.size()) continue;
        FieldValue &f = values->fields[i];
        f.present = true;
        block_.Value(line, &value_);
        switch (request_->kind(i)) {
        case FieldKind::kText: DecodeText(value_, &f.text); break;
        case FieldKind::kAddresses:
            DecodeAddresses(value_, &f.addresses);
            f.text = JoinAddresses(f.addresses);
            break;
        case FieldKind::kMessageId: DecodeMessageId(value_, &f.text); break;
        case FieldKind::kIdList:
            DecodeIdList(value_, &f.items);
            f.text = JoinItems(f.items);
            break;
        }
    }
}

// The Date header's date, else the separator line's; none when neither
// parses.
void HeaderReader::ReadDate(HeaderValues *values) {
    ParsedDate &d = values->date;
    size_t line = block_.Last("date");
    if (line != block_.size()) {
        block_.Value(line, &value_);
        if (DecodeDate(value_, &d)) {
            d.source = DateSource::kHeader;
            return;
        }
    }
    // The date is a view into separator_, good as long as that string is not changed.
    std::string_view written = SeparatorDate(Separator());
    if (!written.empty() && DecodeDate(written, &d)) {
        d.source = DateSource::kSeparator;
        return;
    }
    // Drops whatever a failed decode may have left in d, so that source reads kNone.
    d = ParsedDate{};
}

// ------------------------------------------------------------- display

std::string JoinItems(const std::vector<std::string> &items) {
    std::string out;
    for (const std::string &item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

// Without a name the bare address is returned, without angle brackets; without an address, the
// name alone.
std::string AddressText(const Address &a) {
    if (a.name.empty()) return a.address;
    // RFC 5322 specials, which end a name that is not quoted.
    bool quote = a.name.find_first_of("()<>[]:;@\\,.\"") != std::string::npos;
    std::string out;
    if (quote) {
        out.push_back('"');
        for (char c : a.name) {
            // Inside quotes only the quote and the backslash need escaping: the name Doe, "Jo"
            // becomes "Doe, \"Jo\"", while Jo Doe stays unquoted.
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    } else {
        out = a.name;
    }
    if (a.address.empty()) return out;
    return out + " <" + a.address + ">";
}

std::string JoinAddresses(const std::vector<Address> &addresses) {
    std::string out;
    for (const Address &a : addresses) {
        if (!out.empty()) out += ", ";
        out += AddressText(a);
    }
    return out;
}

// Goes through the block by index, so a header that occurs twice is shown twice, where ReadFields
// takes only the last.
std::vector<ShownField> ShowFields(const HeaderBlock &block) {
    std::vector<ShownField> shown;
    std::string value, text;
    for (size_t i = 0; i < block.size(); ++i) {
        ShownField f;
        f.name = std::string(block.name(i));
        block.Value(i, &value);
        if (!HeaderFieldsBuilt()) {
            f.value = std::string(TrimmedBlanks(value));
            shown.push_back(std::move(f));
            continue;
        }
        // Lowercased only for the lookup; f.name keeps the letter case of the message.
        switch (KindOfField(AsciiLowercase(f.name))) {
        case FieldKind::kText: DecodeText(value, &f.value); break;
        case FieldKind::kAddresses: {
            std::vector<Address> addresses;
            DecodeAddresses(value, &addresses);
            f.value = JoinAddresses(addresses);
            break;
        }
        case FieldKind::kMessageId:
            DecodeMessageId(value, &text);
            // An empty id gives an empty value rather than "<>".
            f.value = text.empty() ? "" : "<" + text + ">";
            break;
        case FieldKind::kIdList: {
            std::vector<std::string> ids;
            DecodeIdList(value, &ids);
            // Ids are parted by a space here, not by the comma of JoinItems: a@x and b@y give
            // "<a@x> <b@y>".
            for (const std::string &id : ids)
                f.value += (f.value.empty() ? "<" : " <") + id + ">";
            break;
        }
        }
        shown.push_back(std::move(f));
    }
    return shown;
}

}  // namespace xmbox::internal
