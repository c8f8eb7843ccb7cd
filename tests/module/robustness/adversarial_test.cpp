// The adversarial mailboxes (adversarial_rows.h) as the module reads them:
// each row's outcome, and the same outcome with a refill of the input
// buffer placed at every offset.
#include "module/robustness/adversarial_rows.h"
#include "module/robustness/full_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace robustness {
namespace {

// The summaries of a run, from its trace.
std::vector<std::string> Digest(const RunResult &run) {
    std::vector<std::string> messages;
    std::string fields[3];
    int field = -1;
    for (const std::string &line : run.trace) {
        std::istringstream in(line);
        int id = 0;
        in >> id;
        if (id != 1 && id != 9 && id != 49 && id != 50 && id != 90) continue;
        std::vector<uint32_t> args;
        std::string word;
        while (in >> word) args.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
        if (id == 49) {
            field = args[2] == FIELD_SUBJECT ? 0 : args[2] == FIELD_FROM ? 1 : 2;
            fields[field].clear();
        } else if (id == 50) {
            field = -1;
        } else if (id == 1 && field >= 0) {
            if (args[0] < 0x100) {
                fields[field].push_back(static_cast<char>(args[0]));
            } else {
                char hex[16];
                std::snprintf(hex, sizeof hex, "\\u{%x}", args[0]);
                fields[field] += hex;
            }
        } else if (id == 90 && field >= 0) {
            char name[24];
            std::snprintf(name, sizeof name, "{cs:%x}", args[0]);
            fields[field] += name;
        } else if (id == 9) {
            messages.push_back(std::to_string(args[2]) + "-" + std::to_string(args[3]) + "|" +
                               fields[0] + "|" + fields[1] + "|" + fields[2]);
        }
    }
    return messages;
}

using namespace adversarial;

class Adversarial : public ::testing::TestWithParam<Row> {};

TEST_P(Adversarial, Outcome) {
    const Row &row = GetParam();
    RunResult run = FullRun(row.bytes);
    ASSERT_EQ(run.sectionStatus, 0);
    EXPECT_FALSE(run.fatal);
    EXPECT_EQ(run.trace.back(), "5 0x2 0x0");
    EXPECT_TRUE(xmbox_test::LinesMatch(row.messages, Digest(run)));
    ASSERT_EQ(run.messageCount, row.messages.size());
    std::vector<std::string> extracted = row.extracted;
    if (extracted.empty())
        for (const MessageExtent &e : run.index)
            extracted.push_back(row.bytes.substr(e.start, e.end - e.start));
    EXPECT_EQ(run.extracted, extracted);
    for (uint16_t status : run.extractStatus) EXPECT_EQ(status, 0);
}

// One refill boundary at every offset: the first read delivers k bytes and
// the rest come in whole buffers, so a "From " line, a CR LF pair, a fold
// and every keyword are split at each of their bytes somewhere. (The rows
// of long lines are left to the sweeps' short reads.)
class AdversarialRefill : public ::testing::TestWithParam<Row> {};

TEST_P(AdversarialRefill, RefillAtEveryOffset) {
    const Row &row = GetParam();
    RunResult whole = FullRun(row.bytes);
    for (uint32_t k = 1; k < row.bytes.size(); ++k) {
        SCOPED_TRACE("first read of " + std::to_string(k) + " bytes");
        xmbox_test::ScriptedInput input(row.bytes);
        input.ShortReads({k, 0});
        RunResult run = FullRun(input.io());
        EXPECT_TRUE(xmbox_test::LinesMatch(whole.trace, run.trace));
        EXPECT_EQ(run.extracted, whole.extracted);
    }
}

std::vector<Row> ShortRows() {
    std::vector<Row> rows;
    for (Row &row : Rows())
        if (row.bytes.size() <= 600) rows.push_back(std::move(row));
    return rows;
}

std::string RowName(const ::testing::TestParamInfo<Row> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Rows, Adversarial, ::testing::ValuesIn(Rows()), RowName);
INSTANTIATE_TEST_SUITE_P(Rows, AdversarialRefill, ::testing::ValuesIn(ShortRows()), RowName);

}  // namespace
}  // namespace robustness
