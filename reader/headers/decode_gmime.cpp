// The decoders over GMime 3.
#include "reader/headers/decode.h"

#include "reader/text/utf8.h"

#include <gmime/gmime.h>

#include <memory>
#include <mutex>

namespace xmbox::internal {

namespace {

// Each decoder once, on values of every kind it reads: GLib makes the
// classes of GMime's objects (an address list's mailbox and group) and
// the state its decoders keep on first use, under its own locks; made
// here, they are made before any reading's threads use them.
void WarmUp() {
    InternetAddressList *list = internet_address_list_parse(
        nullptr, "g: A <a@b.example>;, =?utf-8?q?B?= <c@d.example>");
    if (list != nullptr) {
        for (int i = 0; i < internet_address_list_length(list); ++i)
            (void)INTERNET_ADDRESS_IS_GROUP(internet_address_list_get_address(list, i));
        g_object_unref(list);
    }
    GDateTime *date = g_mime_utils_header_decode_date("Thu, 7 Mar 2024 12:30:45 +0000");
    if (date != nullptr) g_date_time_unref(date);
    g_free(g_mime_utils_decode_message_id("<a@b.example>"));
    GMimeReferences *refs = g_mime_references_parse(nullptr, "<a@b.example> <c@d.example>");
    if (refs != nullptr) g_mime_references_free(refs);
    g_free(g_mime_utils_header_decode_text(nullptr, "=?utf-8?q?a?= =?iso-8859-1?q?b?="));
}

// g_mime_init once in the process, whichever thread asks first; it is
// never shut down, since other users of GMime may share the process.
void StartGmime() {
    static std::once_flag started;
    std::call_once(started, [] {
        g_mime_init();
        WarmUp();
    });
}

// What GMime is handed: the value as a C string, a zero byte as U+FFFD
// (it would end the string).
class CString {
  public:
    explicit CString(std::string_view value) {
        StartGmime();
        text_.reserve(value.size());
        for (char c : value) {
            if (c == '\0') {
                text_.append("\xEF\xBF\xBD");
            } else {
                text_.push_back(c);
            }
        }
    }
    const char *get() const { return text_.c_str(); }

  private:
    std::string text_;
};

struct GFree {
    void operator()(void *p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFree>;

void AppendText(const char *text, std::string *out) {
    if (text != nullptr) AppendUtf8Text(text, out);
}

void AppendList(InternetAddressList *list, std::vector<Address> *out) {
    if (list == nullptr) return;
    int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress *a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            AppendList(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            Address address;
            AppendText(internet_address_get_name(a), &address.name);
            AppendText(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)),
                       &address.address);
            out->push_back(std::move(address));
        }
    }
}

void Trim(std::string *text) {
    std::string_view t = TrimmedBlanks(*text);
    if (t.size() != text->size()) *text = std::string(t);
}

}  // namespace

bool HeaderFieldsBuilt() { return true; }

void DecodeText(std::string_view value, std::string *out) {
    out->clear();
    CString in(value);
    GString decoded(g_mime_utils_header_decode_text(nullptr, in.get()));
    AppendText(decoded.get(), out);
    Trim(out);
}

void DecodeAddresses(std::string_view value, std::vector<Address> *out) {
    out->clear();
    CString in(value);
    InternetAddressList *list = internet_address_list_parse(nullptr, in.get());
    if (list == nullptr) return;
    AppendList(list, out);
    g_object_unref(list);
}

void DecodeMessageId(std::string_view value, std::string *out) {
    out->clear();
    CString in(value);
    GString id(g_mime_utils_decode_message_id(in.get()));
    AppendText(id.get(), out);
}

void DecodeIdList(std::string_view value, std::vector<std::string> *out) {
    out->clear();
    CString in(value);
    GMimeReferences *refs = g_mime_references_parse(nullptr, in.get());
    if (refs == nullptr) return;
    int n = g_mime_references_length(refs);
    for (int i = 0; i < n; ++i) {
        std::string id;
        AppendText(g_mime_references_get_message_id(refs, i), &id);
        out->push_back(std::move(id));
    }
    g_mime_references_free(refs);
}

namespace {

// GLib keeps its time zones in one table under one lock, and drops a zone
// from it when its last reference goes: GMime's decoder makes one for
// every date and lets it go, so that every date would parse its zone
// anew under that lock, which the threads of a reading then wait for. A
// thread keeps a reference to the zones its dates had (a few distinct
// offsets, in practice), and a zone made again is found in the table.
class KeptZones {
  public:
    ~KeptZones() {
        for (GTimeZone *zone : zones_) g_time_zone_unref(zone);
    }
    void Keep(GDateTime *date) {
        GTimeZone *zone = g_date_time_get_timezone(date);
        if (zone == nullptr || zones_.size() >= kMost) return;
        for (GTimeZone *kept : zones_) {
            if (kept == zone) return;
        }
        zones_.push_back(g_time_zone_ref(zone));
    }

  private:
    static constexpr size_t kMost = 64;
    std::vector<GTimeZone *> zones_;
};

}  // namespace

bool DecodeDate(std::string_view value, ParsedDate *out) {
    CString in(value);
    GDateTime *date = g_mime_utils_header_decode_date(in.get());
    if (date == nullptr) return false;
    thread_local KeptZones kept;
    kept.Keep(date);
    // The time as written, whatever zone GMime took it in; then the zone
    // as written, or none.
    int64_t written = g_date_time_to_unix(date) + g_date_time_get_utc_offset(date) / 1000000;
    g_date_time_unref(date);
    int32_t minutes = 0;
    out->hasOffset = WrittenZone(value, &minutes);
    out->offsetMinutes = out->hasOffset ? minutes : 0;
    out->utc = written - int64_t{out->offsetMinutes} * 60;
    return true;
}

}  // namespace xmbox::internal
