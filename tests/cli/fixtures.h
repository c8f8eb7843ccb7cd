// Small mailboxes made of known messages, with what each message must
// extract to and what its row must show. The expectations are written by
// hand from the messages, not taken from the program.
#ifndef XMBOX_TESTS_CLI_FIXTURES_H
#define XMBOX_TESTS_CLI_FIXTURES_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace xmbox_test {

struct FixtureMessage {
    std::string separator;  // the envelope line, with its line end
    std::string text;       // the message as it stands in the mailbox
    std::string extracted;  // what show, extract and split write
    std::string subject, from, date;
};

struct Fixture {
    std::string name;
    std::vector<FixtureMessage> messages;

    std::string Mailbox() const {
        std::string m;
        for (const FixtureMessage &msg : messages) m += msg.separator + msg.text;
        return m;
    }
    // Offsets of message i (from 0): after its separator line, and where
    // the next separator begins.
    uint64_t Start(size_t i) const {
        uint64_t at = 0;
        for (size_t k = 0; k < i; ++k)
            at += messages[k].separator.size() + messages[k].text.size();
        return at + messages[i].separator.size();
    }
    uint64_t End(size_t i) const { return Start(i) + messages[i].text.size(); }
};

inline void PrintTo(const Fixture &f, std::ostream *os) { *os << f.name; }

// The name extract and split give message n (from 1).
inline std::string MessageFile(size_t n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return digits + ".eml";
}

// Replaces every LF with CR LF.
inline std::string Crlf(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

inline Fixture BasicFixture() {
    Fixture f;
    f.name = "basic";
    f.messages.push_back({
        "From alice@example.org Mon Jan  1 10:00:00 2024\n",
        "From: Alice Example <alice@example.org>\n"
        "To: bob@example.org\n"
        "Subject: Hello there\n"
        "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
        "\n"
        "First body line.\n"
        ">From the quoted line\n"
        ">>From twice quoted\n"
        "\n",
        "From: Alice Example <alice@example.org>\n"
        "To: bob@example.org\n"
        "Subject: Hello there\n"
        "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
        "\n"
        "First body line.\n"
        "From the quoted line\n"
        ">From twice quoted\n"
        "\n",
        "Hello there",
        "Alice Example <alice@example.org>",
        "Mon, 1 Jan 2024 10:00:00 +0000",
    });
    f.messages.push_back({
        "From bob@example.org Tue Jan  2 11:30:00 2024\n",
        "From: =?iso-8859-1?Q?Bj=F6rn?= <bjorn@example.org>\n"
        "Subject: =?utf-8?B?w4ljaGFuZ2U=?=, \"quoted\"\n"
        "\n"
        "A line of text, and then a body line that is no separator:\n"
        "From someone at home, who wrote at 10:00\n"
        "\n",
        "From: =?iso-8859-1?Q?Bj=F6rn?= <bjorn@example.org>\n"
        "Subject: =?utf-8?B?w4ljaGFuZ2U=?=, \"quoted\"\n"
        "\n"
        "A line of text, and then a body line that is no separator:\n"
        "From someone at home, who wrote at 10:00\n"
        "\n",
        "Échange, \"quoted\"",
        "Björn <bjorn@example.org>",
        "Tue Jan  2 11:30:00 2024",
    });
    f.messages.push_back({
        "From carol@example.org Wed Jan  3 08:00:00 2024\n",
        "Date: Wed, 3 Jan 2024 08:00:00 +0100\n"
        "\n"
        "No subject here.\n"
        "Last line without a newline",
        "Date: Wed, 3 Jan 2024 08:00:00 +0100\n"
        "\n"
        "No subject here.\n"
        "Last line without a newline",
        "None",
        "carol@example.org",
        "Wed, 3 Jan 2024 08:00:00 +0100",
    });
    return f;
}

inline Fixture CrlfFixture() {
    Fixture f = BasicFixture();
    f.name = "crlf";
    for (FixtureMessage &m : f.messages) {
        m.separator = Crlf(m.separator);
        m.text = Crlf(m.text);
        m.extracted = Crlf(m.extracted);
    }
    return f;
}

// A body that holds a separator line, kept whole by its Content-Length,
// and a double-byte subject.
inline Fixture ContentLengthFixture() {
    Fixture f;
    f.name = "content-length";
    const std::string body =
        "The next line would start a message:\n"
        "\n"
        "From mallory@example.org Fri Jan  5 00:00:00 2024\n"
        "but the length keeps it here.\n";
    f.messages.push_back({
        "From dave@example.org Thu Jan  4 09:15:00 2024\n",
        "Subject: =?shift_jis?B?k/qWe4zqgsyDZYNYg2c=?=\n"
        "Content-Length: " +
            std::to_string(body.size()) +
            "\n"
            "\n" +
            body,
        "Subject: =?shift_jis?B?k/qWe4zqgsyDZYNYg2c=?=\n"
        "Content-Length: " +
            std::to_string(body.size()) +
            "\n"
            "\n" +
            body,
        "日本語のテスト",
        "dave@example.org",
        "Thu Jan  4 09:15:00 2024",
    });
    f.messages.push_back({
        "From erin@example.org Sat Jan  6 12:00:00 2024\n",
        "Subject: =?koi8-r?B?8NLJ18XU?=\n"
        "From: erin@example.org\n"
        "\n"
        "short\n",
        "Subject: =?koi8-r?B?8NLJ18XU?=\n"
        "From: erin@example.org\n"
        "\n"
        "short\n",
        "Привет",
        "erin@example.org",
        "Sat Jan  6 12:00:00 2024",
    });
    return f;
}

inline std::vector<Fixture> AllFixtures() {
    return {BasicFixture(), CrlfFixture(), ContentLengthFixture()};
}

}  // namespace xmbox_test

#endif  // XMBOX_TESTS_CLI_FIXTURES_H
