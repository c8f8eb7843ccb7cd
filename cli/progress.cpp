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

void Progress::Update(uint64_t done, uint64_t total) {
    if (!enabled_) return;
    int percent =
        total == 0 ? 100 : static_cast<int>(std::min<uint64_t>(done, total) * 100 / total);
    auto now = std::chrono::steady_clock::now();
    if (percent == lastPercent_ ||
        (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100))) {
        return;
    }
    lastPercent_ = percent;
    lastDraw_ = now;
    int columns = console::TerminalColumns();
    int barWidth = columns >= 60 ? 30 : 10;
    int filled = percent * barWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(barWidth - filled), '.');
    // The label is a file's name: shown as list shows fields, and cut by
    // columns, never inside a character.
    std::string label;
    int room = (columns > 0 ? columns : 80) - barWidth - 10;
    AppendFitted(label_, std::max(room, 0), false, &label);
    console::LineDrawn(true);
    std::fprintf(stderr, "\r\x1b[K%s [%s] %3d%%", label.c_str(), bar.c_str(), percent);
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
