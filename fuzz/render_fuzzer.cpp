// The host side's rendering and list formats over whatever the module may
// send: character-set selections (every id the module sends, the Mac OS
// sets, the default set, unknown ids), arbitrary codes, field edges.
//
// The input is a program, one operation a byte: select a set, send codes
// (one, or a run of bytes as codes), begin or end a field, and list the
// fields rendered so far as a row in every format, under a mailbox name of
// arbitrary bytes. Checks: every field's text is well-formed UTF-8 without
// a zero byte; text, tsv and csv rows hold no control character but their
// separators; every JSON line parses and gives back the row's texts.
#include "cli/list_format.h"
#include "fuzz/fuzz_support.h"
#include "reader/text/render.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Every id the module can select, and a few it never does.
constexpr uint32_t kCharsets[] = {
    0x14B00000u, 0x000B000Bu, 0x000B000Cu, 0x14E20100u, 0x14E30100u, 0x14E40100u, 0x14E50100u,
    0x14E60100u, 0x14E70100u, 0x14E80100u, 0x14E90100u, 0x00080101u, 0x00080102u, 0x00080103u,
    0x00080104u, 0x00080105u, 0x00080106u, 0x00080107u, 0x00080108u, 0x00080109u, 0x436E0100u,
    0x13620100u, 0x201A0100u, 0x13A40000u, 0x13A80000u, 0x13B50000u, 0x13B60000u, 0x80000100u,
    0x80010100u, 0x80020100u, 0x80030100u, 0x80040100u, 0x80050100u, 0x80060100u, 0x80090100u,
    0x800A0100u, 0x00000000u, 0xFFFFFFFFu, 0x00080100u, 0x0008010Au,
};

// Decodes strict UTF-8, written apart from the renderer's own check:
// answers the code points, or false.
bool DecodeUtf8(const std::string &s, std::vector<uint32_t> *out) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<uint8_t>(s[i]);
        int n = b < 0x80             ? 0
                : (b & 0xE0) == 0xC0 ? 1
                : (b & 0xF0) == 0xE0 ? 2
                : (b & 0xF8) == 0xF0 ? 3
                                     : -1;
        if (n < 0) return false;
        uint32_t cp = n == 0 ? b : b & (0x3F >> n);
        for (int k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const auto c = static_cast<uint8_t>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out->push_back(cp);
        i += static_cast<size_t>(n) + 1;
    }
    return true;
}

bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// A line of a text format: well-formed, and no control character but the
// separator (a tab in tsv) and the line end.
void CheckDisplayLine(const std::string &line, bool tabs) {
    std::vector<uint32_t> cps;
    FUZZ_CHECK(DecodeUtf8(line, &cps));
    for (uint32_t cp : cps) FUZZ_CHECK(!IsControl(cp) || cp == '\n' || (tabs && cp == '\t'));
}

std::string ListAll(xmbox_cli::ListFormat format, const xmbox_cli::MessageRow &row,
                    const std::string &mailbox, bool several, int columns) {
    char *text = nullptr;
    size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);
    FUZZ_CHECK(out != nullptr);
    {
        xmbox_cli::ListWriter writer(out, format, several, columns);
        writer.BeginMailbox(mailbox);
        writer.Row(row);
        writer.Row(row);
    }
    std::fclose(out);
    std::string listed(text, size);
    std::free(text);
    return listed;
}

void CheckRow(const xmbox_cli::MessageRow &row, const std::string &mailbox, int columns) {
    using xmbox_cli::ListFormat;
    for (ListFormat format : {ListFormat::kText, ListFormat::kTsv, ListFormat::kCsv}) {
        std::string listed = ListAll(format, row, mailbox, true, columns);
        CheckDisplayLine(listed, format == ListFormat::kTsv);
    }
    std::string json = ListAll(ListFormat::kJson, row, mailbox, true, 0);
    size_t start = 0;
    while (start < json.size()) {
        size_t end = json.find('\n', start);
        FUZZ_CHECK(end != std::string::npos);
        nlohmann::json record = nlohmann::json::parse(json.substr(start, end - start));
        FUZZ_CHECK(record.at("subject").get<std::string>() == row.subject);
        FUZZ_CHECK(record.at("from").get<std::string>() == row.from);
        FUZZ_CHECK(record.at("date").get<std::string>() == row.date);
        start = end + 1;
    }
    for (const std::string *field : {&row.subject, &row.from, &row.date}) {
        CheckDisplayLine(xmbox_cli::ForDisplay(*field), false);
        CheckDisplayLine(xmbox_cli::CsvField(xmbox_cli::ForDisplay(*field)), false);
        CheckDisplayLine(xmbox_cli::FitToWidth(xmbox_cli::ForDisplay(*field), columns, true),
                         false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider p(data, size);
    xmbox::internal::Renderer renderer;
    std::vector<std::string> fields;
    const int columns = p.ConsumeIntegralInRange<int>(0, 200);
    const std::string mailbox = p.ConsumeRandomLengthString(32);
    while (p.remaining_bytes() > 0) {
        switch (p.ConsumeIntegralInRange<int>(0, 6)) {
        case 0:
            renderer.SelectCharset(
                kCharsets[p.ConsumeIntegralInRange<size_t>(0, std::size(kCharsets) - 1)]);
            break;
        case 1: renderer.SelectCharset(p.ConsumeIntegral<uint32_t>()); break;
        case 2: renderer.Character(p.ConsumeIntegral<uint16_t>()); break;
        case 3:
            for (uint8_t byte :
                 p.ConsumeBytes<uint8_t>(p.ConsumeIntegralInRange<size_t>(1, 24)))
                renderer.Character(byte);
            break;
        case 4: renderer.BeginField(); break;
        default: {
            std::string text = renderer.EndField();
            std::vector<uint32_t> cps;
            FUZZ_CHECK(DecodeUtf8(text, &cps));
            FUZZ_CHECK(text.find('\0') == std::string::npos);
            fields.push_back(std::move(text));
            break;
        }
        }
    }
    fields.push_back(renderer.EndField());
    while (fields.size() % 3 != 0) fields.emplace_back();
    for (size_t i = 0; i < fields.size(); i += 3) {
        xmbox_cli::MessageRow row;
        row.number = i / 3 + 1;
        row.subject = fields[i];
        row.from = fields[i + 1];
        row.date = fields[i + 2];
        CheckRow(row, mailbox, columns);
    }
    return 0;
}
