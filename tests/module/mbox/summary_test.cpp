// The summary of a message: which bytes each field shows, the None values,
// the raw envelope date, and the break result passed back.
#include "module/entry/filter_instance.h"
#include "module/mbox/fixture_mailboxes.h"
#include "module/mbox/mbox_parser.h"
#include "support/recording_host.h"
#include "support/scripted_input.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace xmbox_test {
namespace {

// The three field values of each summary as text: a code below 0x100 as
// that byte, any other as <U+XXXX>, a character-set selection as [id].
struct Summary {
    std::string subject;
    std::string from;
    std::string date;
};

std::vector<Summary> SummariesOf(const RecordingHost &host) {
    std::vector<Summary> summaries;
    std::string *value = nullptr;
    for (const RoutineCall &call : host.calls()) {
        if (call.id == SO_FIELD_BEGIN) {
            uint32_t field = call.args.at(2);
            if (field == FIELD_SUBJECT) summaries.emplace_back();
            if (summaries.empty()) break;
            value = field == FIELD_SUBJECT ? &summaries.back().subject
                    : field == FIELD_FROM  ? &summaries.back().from
                                           : &summaries.back().date;
        } else if (call.id == SO_FIELD_END) {
            value = nullptr;
        } else if (value != nullptr && call.id == SO_CHARACTER) {
            uint32_t code = call.args.at(0);
            if (code < 0x100) {
                *value += static_cast<char>(code);
            } else {
                char text[16];
                std::snprintf(text, sizeof text, "<U+%04X>", static_cast<unsigned>(code));
                *value += text;
            }
        } else if (value != nullptr && call.id == SO_CHARSET) {
            char text[16];
            std::snprintf(text, sizeof text, "[%x]", static_cast<unsigned>(call.args.at(0)));
            *value += text;
        }
    }
    return summaries;
}

struct SummaryCase {
    const char *name;
    std::string mailbox;
    std::string subject;
    std::string from;
    std::string date;
};

void PrintTo(const SummaryCase &c, std::ostream *os) { *os << c.name; }

const char kEnvelope[] = "From a@example.com Mon Jan  1 10:00:00 2024\n";
const char kEnvelopeDate[] = "Mon Jan  1 10:00:00 2024";

std::string WithHeaders(const std::string &headers) {
    return kEnvelope + headers + "\nBody.\n";
}

// A header's value starts after its name and colon; one space or tab there
// is passed over, any further blank is part of the value.
const SummaryCase kSummaryCases[] = {
    {"SubjectAfterOneSpace", WithHeaders("Subject: Z\n"), "Z", "a@example.com", kEnvelopeDate},
    {"SubjectRightAfterTheColon", WithHeaders("Subject:NoSpace\n"), "NoSpace", "a@example.com",
     kEnvelopeDate},
    {"SubjectAfterOneTab", WithHeaders("Subject:\tx\n"), "x", "a@example.com", kEnvelopeDate},
    {"SubjectOfOneByte", WithHeaders("Subject:Z\n"), "Z", "a@example.com", kEnvelopeDate},
    {"SubjectWithoutValueIsNone", WithHeaders("Subject:\n"), "None", "a@example.com",
     kEnvelopeDate},
    {"SubjectOfOneSpaceIsNone", WithHeaders("Subject: \n"), "None", "a@example.com",
     kEnvelopeDate},
    {"SubjectOfOneTabIsNone", WithHeaders("Subject:\t\n"), "None", "a@example.com",
     kEnvelopeDate},
    {"SubjectOfTwoSpacesKeepsOne", WithHeaders("Subject:  \n"), " ", "a@example.com",
     kEnvelopeDate},
    {"SecondBlankIsKept", WithHeaders("Subject:  x\n"), " x", "a@example.com", kEnvelopeDate},
    {"ExtraSpacesAfterTheColonAreShown", WithHeaders("Subject:   x\n"), "  x", "a@example.com",
     kEnvelopeDate},
    {"SpaceThenTabKeepsTheTab", WithHeaders("Subject: \tx\n"), "\tx", "a@example.com",
     kEnvelopeDate},
    {"FromAfterOneSpace", WithHeaders("From: b\n"), "None", "b", kEnvelopeDate},
    {"FromRightAfterTheColon", WithHeaders("From:b\n"), "None", "b", kEnvelopeDate},
    {"FromEncodedRightAfterTheColon", WithHeaders("From:=?utf-8?q?J=C3=BCrgen?=\n"), "None",
     "[14b00000]J\xfcrgen", kEnvelopeDate},
    {"FromHeaderWithoutValueIsNone", WithHeaders("From:\n"), "None", "None", kEnvelopeDate},
    {"FromOfOneSpaceIsNone", WithHeaders("From: \n"), "None", "None", kEnvelopeDate},
    {"DateAfterOneSpace", WithHeaders("Date: X\n"), "None", "a@example.com", "X"},
    {"DateRightAfterTheColon", WithHeaders("Date:X\n"), "None", "a@example.com", "X"},
    {"DateHeaderIsDecoded", WithHeaders("Date: =?utf-8?q?=C3=A9?=\n"), "None", "a@example.com",
     "[14b00000]\xe9"},
    // A Date: line without a value is an empty field, not its own bytes
    // and not the envelope's date.
    {"DateWithoutValueIsEmpty", WithHeaders("Date:\n"), "None", "a@example.com", ""},
    {"DateOfOneSpaceIsEmpty", WithHeaders("Date: \n"), "None", "a@example.com", ""},
    {"DateOfOneTabIsEmpty", WithHeaders("Date:\t\n"), "None", "a@example.com", ""},
    {"EnvelopeDateIsNotDecoded", "From a@example.com =?utf-8?q?x?= 10:00:00\n\nBody.\n", "None",
     "a@example.com", "=?utf-8?q?x?= 10:00:00"},
    {"EnvelopeDateBytesGoOutAsTheyAre", "From a@example.com Mon \xe9\xff Jan 10:00:00\n\n",
     "None", "a@example.com", "Mon \xe9\xff Jan 10:00:00"},
    {"EnvelopeWithoutDateGivesAnEmptyDate", "From a@example.com\n\nBody.\n", "None",
     "a@example.com", ""},
    {"EnvelopeWithoutSpaceGivesNoneAndAnEmptyDate", "Fromxyz\n\nBody.\n", "None", "None", ""},
    {"FirstLineIsTheSeparatorWhateverItHolds", "Subject: x\nDate: y 1\n\nBody.\n", "None", "x",
     "y 1"},
    // A last line of 15 bytes or more is classified and captured; a shorter
    // one reads as the end of input.
    {"FromHeaderCutOffByTheEndOfInputCounts", std::string(kEnvelope) + "From: Someone Else",
     "None", "Someone Else", kEnvelopeDate},
    {"DateHeaderCutOffByTheEndOfInputCounts", std::string(kEnvelope) + "Date: Tomorrow at 10",
     "None", "a@example.com", "Tomorrow at 10"},
    {"ShortLastHeaderLineIsNotCaptured", std::string(kEnvelope) + "Date: Tomorrow", "None",
     "a@example.com", kEnvelopeDate},
    {"SubjectCutOffByTheEndOfInputCounts", std::string(kEnvelope) + "Subject: tail end",
     "tail end", "a@example.com", kEnvelopeDate},
    {"HeaderNamesInAnyLetterCase", WithHeaders("SUBJECT: up\nfrom: low\nDATE: Now\n"), "up",
     "low", "Now"},
    {"HeaderNameGoingOnIsAnotherHeader",
     WithHeaders("Subject-Line: no\nFrom-Me: no\nDated: no\n"), "None", "a@example.com",
     kEnvelopeDate},
};

// A fold reads as one space, before the continuation's first byte: in
// every header the summary shows and in the separator line.
const SummaryCase kFoldCases[] = {
    {"SubjectFolded", WithHeaders("Subject: Booking the laser\n  cutter for Friday\n"),
     "Booking the laser cutter for Friday", "a@example.com", kEnvelopeDate},
    {"BlankBeforeTheFoldStays", WithHeaders("Subject: Booking the laser \n  cutter\n"),
     "Booking the laser  cutter", "a@example.com", kEnvelopeDate},
    {"FoldOverCrLf", WithHeaders("Subject: a\r\n\tb\r\n"), "a b", "a@example.com",
     kEnvelopeDate},
    {"FoldOverLoneCr", "From a@example.com Mon Jan  1 10:00:00 2024\rSubject: a\r b\r\rBody.\r",
     "a b", "a@example.com", kEnvelopeDate},
    {"SeveralFolds", WithHeaders("Subject: one\n two\n\tthree\n \t four\n"),
     "one two three four", "a@example.com", kEnvelopeDate},
    {"BlankContinuationAddsNothing", WithHeaders("Subject: one\n \t\nDate: d\n"), "one",
     "a@example.com", "d"},
    {"FoldsWithNothingBetweenGiveOneSpace", WithHeaders("Subject: one\n \n\t\n two\n"),
     "one two", "a@example.com", kEnvelopeDate},
    // The fold's space is the one blank after the colon that is passed over.
    {"FoldRightAfterTheColon", WithHeaders("Subject:\n folded\n"), "folded", "a@example.com",
     kEnvelopeDate},
    {"FoldedFromHeaderKeepsOneSpace", WithHeaders("From: Some\n  One\n"), "None", "Some One",
     kEnvelopeDate},
    {"FromFoldedBeforeTheAddress", WithHeaders("From: A Maintainer\n <m@example.com>\n"),
     "None", "A Maintainer <m@example.com>", kEnvelopeDate},
    {"DateFolded", WithHeaders("Date: Mon, 1 Jan 2024\n 10:00:00 +0000\n"), "None",
     "a@example.com", "Mon, 1 Jan 2024 10:00:00 +0000"},
    // The separator line is read the same way: its sender and its date
    // come apart at the fold.
    {"SeparatorFoldedAfterTheSender",
     "From a@example.com\n Mon Jan  1 10:00:00 2024\n\nBody.\n", "None", "a@example.com",
     kEnvelopeDate},
    // Between encoded words the fold's space is a blank between words, and
    // is not sent: a text split over folded words stays whole.
    {"FoldBetweenTwoWordsOverCrLf", WithHeaders("Subject: =?utf-8?q?a?=\r\n =?utf-8?q?b?=\r\n"),
     "[14b00000]a[14b00000]b", "a@example.com", kEnvelopeDate},
    {"FoldBetweenWords",
     WithHeaders("Subject: =?utf-8?q?Recipe=3A_pastel?=\n =?utf-8?q?_de_nata?=\n"),
     "[14b00000]Recipe: pastel[14b00000] de nata", "a@example.com", kEnvelopeDate},
    {"FoldBetweenWordsOverCrLfAndTab",
     WithHeaders("Subject: =?iso-8859-1?q?Caf=E9?=\r\n\t=?iso-8859-1?q?cr=E8me?=\r\n"),
     "[80101]Caf\xe9[80101]cr\xe8me", "a@example.com", kEnvelopeDate},
    {"FoldBetweenWordsOverLoneCr",
     "From a@example.com Mon Jan  1 10:00:00 2024\rSubject: =?utf-8?q?a?=\r =?utf-8?q?b?=\r\r",
     "[14b00000]a[14b00000]b", "a@example.com", kEnvelopeDate},
    {"LongEncodedTextOverThreeLines",
     WithHeaders("Subject: =?UTF-8?B?w6l0w6k=?=\n =?UTF-8?B?IGV0?=\n\t=?UTF-8?B?IGhpdmVy?=\n"),
     "[14b00000]\xe9t\xe9[14b00000] et[14b00000] hiver", "a@example.com", kEnvelopeDate},
    {"FoldedWordsAsAnAddress",
     WithHeaders("From: =?utf-8?q?J=C3=BCrgen?=\n =?utf-8?q?_M=C3=BCller?=\n <j@example.de>\n"),
     "None", "[14b00000]J\xfcrgen[14b00000] M\xfcller <j@example.de>", kEnvelopeDate},
    {"FoldBetweenPlainTextAndAWord", WithHeaders("Subject: Re:\n =?utf-8?q?x?=\n tail\n"),
     "Re: [14b00000]x tail", "a@example.com", kEnvelopeDate},
    // A fold inside a word's text puts its space into the text: a Q text
    // shows it; in a B text it is no base64 character and counts as 63, so
    // "YWJj ZGVm" decodes to "abc" and the bytes FD 91 95, which the UTF-8
    // steps take for one cut-off six-byte sequence.
    {"FoldInsideAQWord", WithHeaders("Subject: =?utf-8?q?te\n xt?=\n"), "[14b00000]te xt",
     "a@example.com", kEnvelopeDate},
    {"FoldInsideABWord", WithHeaders("Subject: =?utf-8?b?YWJj\n ZGVm?=\n"),
     "[14b00000]abc<U+FFFD>", "a@example.com", kEnvelopeDate},
    {"SeparatorFoldedInsideTheDate",
     "From a@example.com Mon Jan  1\n\t10:00:00 2024\n\nBody.\n", "None", "a@example.com",
     kEnvelopeDate},
};

class SummaryFieldTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryFieldTest, FieldsShowTheirValues) {
    const SummaryCase &c = GetParam();
    ScriptedInput input(c.mailbox);
    Session session(input.io());
    ReadToEnd(session);
    std::vector<Summary> summaries = SummariesOf(session.host());
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].subject, c.subject);
    EXPECT_EQ(summaries[0].from, c.from);
    EXPECT_EQ(summaries[0].date, c.date);
}

INSTANTIATE_TEST_SUITE_P(Cases, SummaryFieldTest, ::testing::ValuesIn(kSummaryCases),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Folds, SummaryFieldTest, ::testing::ValuesIn(kFoldCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A character beyond U+FFFF in a UTF-8 word goes out as its surrogate
// pair, high then low, in whichever field it stands.
const SummaryCase kBeyondTheBmpCases[] = {
    {"InTheSubject", WithHeaders("Subject: =?utf-8?b?8J+NviBMb29r?=\n"),
     "[14b00000]<U+D83C><U+DF7E> Look", "a@example.com", kEnvelopeDate},
    {"InAFoldedSubject",
     WithHeaders("Subject: =?utf-8?b?8J+NviBMb29r?=\n =?utf-8?q?_at_this?=\n"),
     "[14b00000]<U+D83C><U+DF7E> Look[14b00000] at this", "a@example.com", kEnvelopeDate},
    {"InTheSendersName", WithHeaders("From: =?UTF-8?Q?Ana_=F0=9F=8C=BB?= <ana@example.org>\n"),
     "None", "[14b00000]Ana <U+D83C><U+DF3B> <ana@example.org>", kEnvelopeDate},
};

INSTANTIATE_TEST_SUITE_P(BeyondTheBmp, SummaryFieldTest,
                         ::testing::ValuesIn(kBeyondTheBmpCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Routine 5's answer after a message comes back from the read of that
// message unchanged.
TEST(SummaryTest, BreakResultIsPassedBackUnchanged) {
    const std::string mailbox = FixtureMailbox("separators");
    for (uint16_t answer : {uint16_t{1}, uint16_t{7}, uint16_t{0x1234}, uint16_t{0xFFFF}}) {
        ScriptedInput input(mailbox);
        Session session(input.io());
        session.host().QueueBreakAnswers({answer});
        EXPECT_EQ(ReadMBOXMessage(session.instance(), session.context()), answer);
    }
}

// Each message numbers its three fields on from itemCounter, and the
// counter is part of the save data.
TEST(SummaryTest, FieldsAreNumberedFromTheItemCounter) {
    ScriptedInput input(FixtureMailbox("plain"));
    Session session(input.io());
    session.SetData(SaveData{0, 0, 0xFFFFFFFEu});
    session.host().Clear();
    session.Read();
    std::vector<uint32_t> items;
    for (const RoutineCall &call : session.host().calls())
        if (call.id == SO_FIELD_BEGIN || call.id == SO_FIELD_END)
            items.push_back(call.args.at(1));
    EXPECT_EQ(items, (std::vector<uint32_t>{0xFFFFFFFEu, 0xFFFFFFFEu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                            0, 0}));
    EXPECT_EQ(session.GetData().itemCounter, 1u);
}

// The character set an encoded word selects stays in force, in later
// fields and later messages: no selection is made for plain bytes.
TEST(SummaryTest, SelectedCharacterSetIsNeverUndone) {
    ScriptedInput input(WithHeaders("Subject: =?iso-8859-2?q?x?= y\nFrom: z\n") + "\n" +
                        WithHeaders("Subject: w\n"));
    Session session(input.io());
    session.host().Clear();
    ReadToEnd(session);
    EXPECT_EQ(session.host().CountOf(SO_CHARSET), 1u);
    std::vector<Summary> summaries = SummariesOf(session.host());
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].subject, "[80102]x y");
    EXPECT_EQ(summaries[1].subject, "w");
}

}  // namespace
}  // namespace xmbox_test
