// The decoding of header values: GMime 3's decoders, called on one
// unfolded value at a time (never its message parser over the mailbox),
// where the build has GMime (XMBOX_HAVE_GMIME); elsewhere
// HeaderFieldsBuilt() answers false and nothing here is called.
//
// Each takes an unfolded value and gives well-formed UTF-8 (a byte that
// is no UTF-8 and a zero byte show as U+FFFD). GMime is started once in
// the process, by whichever thread comes first; its decoders may then run
// in many threads at once.
#ifndef XMBOX_READER_HEADERS_DECODE_H
#define XMBOX_READER_HEADERS_DECODE_H

#include "reader/headers/headers.h"

#include <string>
#include <string_view>
#include <vector>

namespace xmbox::internal {

// Unstructured text: encoded words decoded, blanks at both ends dropped.
void DecodeText(std::string_view value, std::string *out);
// An address list: each mailbox, groups' members in the group's place.
void DecodeAddresses(std::string_view value, std::vector<Address> *out);
// One message-id without its angle brackets ("" when there is none).
void DecodeMessageId(std::string_view value, std::string *out);
// Message-ids in order.
void DecodeIdList(std::string_view value, std::vector<std::string> *out);
// A date written in RFC 5322's forms, obsolete ones and asctime's
// included, into out (its source is left alone); false when it does not
// parse.
bool DecodeDate(std::string_view value, ParsedDate *out);

// The zone written in a date, as minutes east of UTC: a numeric offset
// (+hhmm, -hhmm, but -0000), or one of the names RFC 5322 gives (UT, GMT,
// EST, EDT, CST, CDT, MST, MDT, PST, PDT) and UTC, Z. False when none is
// written, or none of these.
bool WrittenZone(std::string_view date, int32_t *minutes);

}  // namespace xmbox::internal

#endif  // XMBOX_READER_HEADERS_DECODE_H
