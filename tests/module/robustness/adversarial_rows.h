// Mailboxes that broke other readers, each with the outcome worked out
// from the mailbox by hand: every message as "start-end|subject|from|date"
// (the codes sent, one char each when below 0x100, "\u{...}" above, and
// "{cs:...}" for a character-set selection inside a field) and what each
// extraction writes. The module's robustness tests check the outcomes; the
// reader's parallel reading reads the same bytes.
#ifndef XMBOX_TESTS_MODULE_ROBUSTNESS_ADVERSARIAL_ROWS_H
#define XMBOX_TESTS_MODULE_ROBUSTNESS_ADVERSARIAL_ROWS_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace robustness {
namespace adversarial {

inline const std::string S = "From a@b Mon Jan  1 10:00:00 2024";
inline const std::string C = "From c@d Mon Jan  1 10:00:00 2024";
inline const std::string D = "Mon Jan  1 10:00:00 2024";
inline const std::string kCs = "{cs:14b00000}";  // the default set, also for UTF-8 words

inline std::string Msg(uint32_t start, uint32_t end, const std::string &subject = "None",
                       const std::string &from = "a@b", const std::string &date = D) {
    return std::to_string(start) + "-" + std::to_string(end) + "|" + subject + "|" + from +
           "|" + date;
}

struct Row {
    std::string name;
    std::string bytes;
    std::vector<std::string> messages;
    // What each extraction writes; empty: the bytes of each message's range.
    std::vector<std::string> extracted;
};

inline std::ostream &operator<<(std::ostream &out, const Row &r) { return out << r.name; }

// A message with a Content-Length header of value v, a body of "body",
// an empty line, then a second message. Split: the skip or the line-by-line
// scan finds the second separator; otherwise the first runs to the end.
inline Row ContentLength(const std::string &name, const std::string &v, bool split) {
    std::string bytes = S + "\nContent-Length: " + v + "\n\nbody\n\n" + C + "\n\nz\n";
    uint32_t l = static_cast<uint32_t>(v.size());
    if (split) return {name, bytes, {Msg(34, 58 + l), Msg(92 + l, 95 + l, "None", "c@d")}, {}};
    return {name, bytes, {Msg(34, 95 + l)}, {}};
}

// A message whose Subject value is `value`, alone in its header block.
inline Row SubjectValue(const std::string &name, const std::string &value,
                        const std::string &shown) {
    std::string bytes = S + "\nSubject: " + value + "\n\n";
    return {name, bytes, {Msg(34, static_cast<uint32_t>(bytes.size()), shown)}, {}};
}

// A separator line, a Subject line and a body line of `length` bytes each
// (the separator and Subject lines without their line end, the body line
// with it).
inline Row LinesOf(const std::string &name, uint32_t length) {
    std::string word = std::string(length - 32, 'a') + "@b";
    std::string subject = std::string(length - 9, 's');
    std::string bytes = "From " + word + " " + D + "\nSubject: " + subject + "\n\n" +
                        std::string(length - 1, 'b') + "\n";
    return {
        name, bytes, {Msg(length + 1, static_cast<uint32_t>(bytes.size()), subject, word)}, {}};
}

inline std::vector<Row> Rows() {
    std::vector<Row> rows = {
        {"Empty", "", {}, {}},
        // The first line is the separator line whatever it holds.
        {"OnlyLF", "\n", {Msg(1, 1, "None", "None", "")}, {""}},
        {"OnlyCRLF", "\r\n", {Msg(2, 2, "None", "None", "")}, {""}},
        // A separator line the end of input cuts off records no message.
        {"From", "From", {}, {}},
        {"FromSpace", "From ", {}, {}},
        {"EndsInSeparatorLine", S + "\n\nbody\n\n" + S, {Msg(34, 41)}, {"\nbody\n\n"}},
        {"EndsInSeparatorLineAndLF",
         S + "\n\nbody\n\n" + S + "\n",
         {Msg(34, 41), Msg(75, 75)},
         {"\nbody\n\n", ""}},
        // A "From " line right after the separator ends the header block,
        // unvalidated.
        {"BackToBack",
         S + "\n" + S + "\n" + S + "\n",
         {Msg(34, 34), Msg(68, 68), Msg(102, 102)},
         {"", "", ""}},
        {"CROnly", S + "\rSubject: x\r\rbody\r", {Msg(34, 51, "x")}, {}},
        {"MixedLineEnds", S + "\r\nSubject: m\n\r\nbody\r\n", {Msg(35, 54, "m")}, {}},
        // "x" CR, then CR LF: two empty lines (the CR, then the LF), so the
        // next "From " line is validated and starts a message.
        {"CRCRLF",
         S + "\n\nx\r\r\n" + C + "\n\n",
         {Msg(34, 39), Msg(73, 74, "None", "c@d")},
         {}},
        {"NulInSeparator",
         S + "\n\nbody\n\nFrom a" + std::string(1, '\0') + "@b " + D + "\n\nx\n",
         {Msg(34, 41), Msg(76, 79, "None", std::string("a\0@b", 4))},
         {}},
        // "Sub\0ject:" is no keyword; "Subject:\0shown" is, and its value
        // starts right after the colon: the zero byte is no blank to pass
        // over, so it is the value's first code.
        {"NulInHeaderName",
         S + "\nSub" + std::string(1, '\0') + "ject: hidden\nSubject:" + std::string(1, '\0') +
             "shown\n\n",
         {Msg(34, 67, std::string("\0shown", 6))},
         {}},
        // =00 and AA== decode to a zero byte, which ends the word's text;
        // a zero byte in the text ends it too, and the byte after it is
        // passed over. The first two words end at their "?=", so the blank
        // after each, before a word, is not sent.
        {"NulInEncodedWords",
         S + "\nSubject: =?utf-8?q?a=00b?= =?utf-8?b?AA==?= =?utf-8?q?a" +
             std::string(1, '\0') + "b?=\n\n",
         {Msg(34, 95, kCs + "a" + kCs + kCs + "a?=")},
         {}},
        {"NulInBody",
         S + "\n\nbo" + std::string(1, '\0') + "dy\n>" + std::string(1, '\0') + "From x\n" +
             std::string(1, '\0') + "From y\n",
         {Msg(34, 58)},
         {}},
        ContentLength("ContentLengthRight", "6", true),
        ContentLength("ContentLengthMinusOne", "-1", true),
        ContentLength("ContentLengthPlusFive", "+5", true),
        ContentLength("ContentLengthHex", "0x10", true),
        // 12 lands inside the next separator line: a wrong length, so the
        // body is read line by line and the separator found after it.
        ContentLength("ContentLengthSpaced", " 12 ", true),
        // Past the last position; and past the end of input (the digits
        // wrap to 1312754386): wrong, read line by line.
        ContentLength("ContentLengthLargest", "4294967295", true),
        ContentLength("ContentLengthWrapsToZero", "4294967296", true),
        ContentLength("ContentLengthThirtyDigits", "123456789012345678901234567890", true),
        // A stale length reaching past the end swallowed the messages after
        // it; wrong, it is read line by line and every message is found.
        {"ContentLengthStale",
         S + "\nContent-Length: 500\n\nbody\n\n" + C + "\n\nz\n\n" + S + "\n\ny\n",
         {Msg(34, 61), Msg(95, 99, "None", "c@d"), Msg(133, 136)},
         {}},
        // Landing on a "From " line that would not pass validation: the
        // length vouches for it.
        {"ContentLengthOnUnvalidatedFrom",
         S + "\nContent-Length: 5\n\nbody\nFrom nobody\n\nz\n",
         {Msg(34, 58), Msg(70, 73, "None", "nobody", "")},
         {}},
        {"ContentLengthTwice",
         S + "\nContent-Length: 100\nContent-Length: 6\n\nbody\n\n" + C + "\n\nz\n",
         {Msg(34, 79), Msg(113, 116, "None", "c@d")},
         {}},
        {"ContentLengthToTheEnd", S + "\nContent-Length: 5\n\nbody\n", {Msg(34, 58)}, {}},
        {"ContentLengthOnePastTheEnd", S + "\nContent-Length: 6\n\nbody\n", {Msg(34, 58)}, {}},
        {"SubjectNothingAfter", S + "\nSubject:\n\n", {Msg(34, 44)}, {}},
        {"SubjectOnlySpace", S + "\nSubject: \n\n", {Msg(34, 45)}, {}},
        // The blank between the first two words is not sent; "=???=" is no
        // word, so the blanks around it are.
        SubjectValue("EmptyLabelsAndTexts", "=?GBK?B?\?= =?\?Q?abc?= =?\?\?= =?utf-8?B?\?=",
                     "{cs:13a80000}" + kCs + "abc =?\?\?= " + kCs),
        LinesOf("LinesOf255", 255),
        LinesOf("LinesOf256", 256),
        LinesOf("LinesOf257", 257),
        LinesOf("LinesOf512", 512),
        LinesOf("LinesOf2047", 2047),
        LinesOf("LinesOf2048", 2048),
        LinesOf("LinesOf2049", 2049),
        LinesOf("LinesOf4096", 4096),
    };
    // An encoded word cut off after each of its bytes, as the end of the
    // value: a word needs its label, its "?", its encoding and one more "?";
    // a text cut off runs to the end of the value, "=" with missing digits
    // takes 0 for them, and UTF-8 missing its last bytes takes 0 for them.
    const std::string word = "=?utf-8?Q?=C3=A9?=";
    const std::string shown[] = {
        "=",          "=?",         "=?u",        "=?ut",       "=?utf",       "=?utf-",
        "=?utf-8",    "=?utf-8?",   "=?utf-8?Q",  kCs,          kCs,           kCs + '\0',
        kCs + "\xc0", kCs + "\xc0", kCs + "\xe0", kCs + "\xe9", kCs + "\xe9?", kCs + "\xe9",
    };
    for (size_t cut = 1; cut <= word.size(); ++cut)
        rows.push_back(SubjectValue("WordCutAfter" + std::to_string(cut), word.substr(0, cut),
                                    shown[cut - 1]));
    return rows;
}

}  // namespace adversarial
}  // namespace robustness

#endif  // XMBOX_TESTS_MODULE_ROBUSTNESS_ADVERSARIAL_ROWS_H
