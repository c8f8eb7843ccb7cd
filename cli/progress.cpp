#include "cli/progress.h"

#include "reader/system.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace xmbox_cli {

namespace {

std::vector<Progress *> &Bars() {
    static std::vector<Progress *> bars;
    return bars;
}

}  // namespace

bool ProgressWanted(bool quiet, bool writesStandardOutput) {
    if (quiet || !sys::IsTerminal(stderr)) return false;
    return !writesStandardOutput || !sys::IsTerminal(stdout);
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
    int columns = sys::TerminalColumns();
    int barWidth = columns >= 60 ? 30 : 10;
    int filled = percent * barWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(barWidth - filled), '.');
    std::string label = label_;
    int room = (columns > 0 ? columns : 80) - barWidth - 10;
    if (room < 0) room = 0;
    if (static_cast<int>(label.size()) > room) label.resize(static_cast<size_t>(room));
    std::fprintf(stderr, "\r\x1b[K%s [%s] %3d%%", label.c_str(), bar.c_str(), percent);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Finish() {
    if (drawn_) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
    lastPercent_ = -1;
    if (word_ != UINT32_MAX) {
        Bars()[word_] = nullptr;
        word_ = UINT32_MAX;
    }
}

uint32_t Progress::CallbackWord() {
    if (word_ == UINT32_MAX) {
        word_ = static_cast<uint32_t>(Bars().size());
        Bars().push_back(this);
    }
    return word_;
}

uint32_t Progress::ExtractionCallback(uint32_t progressUser, uint32_t percent) {
    std::vector<Progress *> &bars = Bars();
    if (progressUser < bars.size() && bars[progressUser] != nullptr) {
        bars[progressUser]->Update(percent, 100);
    }
    return 0;
}

}  // namespace xmbox_cli
