/*
 * Keeps one line on standard error that is redrawn in place, either as a bar with a percentage or
 * as a count of bytes spooled. Both kinds share the time of the last drawing and so one rate
 * limit. Each drawing returns to the line's start and erases it, so a shorter text leaves nothing
 * behind. The console is told while a line stands, and Finish, which the destructor also runs,
 * clears it and takes that back.
 */
#include "cli/progress.h"

#include "cli/console.h"
#include "cli/list_format.h"

#include <algorithm>
#include <cstdio>

namespace xmbox_cli {

bool ProgressWanted(bool quiet, bool writesStandardOutput) {
    if (quiet || !console::IsTerminal(stderr)) return false;
    return !writesStandardOutput || !console::IsTerminal(stdout);
}

Progress::Progress(bool enabled, std::string label)
    : enabled_(enabled), label_(std::move(label)) {}

bool Progress::Due(std::chrono::steady_clock::time_point now) const {
    // With nothing on the screen the first drawing is due at once, also after Finish.
    return !drawn_ || now - lastDraw_ >= std::chrono::milliseconds(100);
}

std::string Progress::FittedLabel(int room) const {
    // The label is a file's name: shown as list shows fields, and cut by
    // columns, never inside a character.
    std::string label;
    int columns = console::TerminalColumns();
    // 80 columns are assumed where the width is unknown. In a terminal narrower than room the
    // label shrinks to nothing.
    AppendFitted(label_, std::max((columns > 0 ? columns : 80) - room, 0), false, &label);
    return label;
}

namespace {

std::string Bar(int percent) {
    int barWidth = console::TerminalColumns() >= 60 ? 30 : 10;
    // Rounds down, so the bar is full only at 100: 45 percent of 30 gives 13 marks and 17 dots.
    int filled = percent * barWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(barWidth - filled), '.');
    return bar;
}

// "812 bytes", "64.0 KiB", "1.4 GiB".
std::string ByteCount(uint64_t bytes) {
    static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%u bytes", static_cast<unsigned>(bytes));
        return text;
    }
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // 1500000 bytes become 1464.8 KiB, then "1.4 MiB". The second test stops at the last unit.
    while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024;
        ++unit;
    }
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

}  // namespace

void Progress::Update(uint64_t done, uint64_t total) {
    if (!enabled_) return;
    int percent =
        total == 0 ? 100 : static_cast<int>(std::min<uint64_t>(done, total) * 100 / total);
    auto now = std::chrono::steady_clock::now();
    // lastPercent_ changes only with a drawing, so a step skipped for time is caught up by a later
    // call.
    if (percent == lastPercent_ || !Due(now)) return;
    lastPercent_ = percent;
    lastDraw_ = now;
    std::string bar = Bar(percent);
    // Brackets, spaces and percentage take 8 columns beside the bar. The two left over keep the
    // line from wrapping, since a carriage return would reach only its last row.
    std::string label = FittedLabel(static_cast<int>(bar.size()) + 10);
    console::LineDrawn(true);
    std::fprintf(stderr, "\r\x1b[K%s [%s] %3d%%", label.c_str(), bar.c_str(), percent);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Spooling(uint64_t held, uint32_t percent) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (!Due(now)) return;
    lastDraw_ = now;
    // The reading that follows draws its own bar from the start.
    lastPercent_ = -1;
    std::string count = ByteCount(held) + " spooled";
    std::string shown;
    if (percent > 0) {
        std::string bar = Bar(static_cast<int>(std::min<uint32_t>(percent, 100)));
        char tail[64];
        std::snprintf(tail, sizeof tail, " [%s] %3u%%", bar.c_str(),
                      static_cast<unsigned>(std::min<uint32_t>(percent, 100)));
        shown = count + tail;
    } else {
        shown = count;
    }
    std::string label = FittedLabel(static_cast<int>(shown.size()) + 3);
    console::LineDrawn(true);
    std::fprintf(stderr, "\r\x1b[K%s  %s", label.c_str(), shown.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Finish() {
    if (drawn_) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
        console::LineDrawn(false);
    }
    lastPercent_ = -1;
}

}  // namespace xmbox_cli
