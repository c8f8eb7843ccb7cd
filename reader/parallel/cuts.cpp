#include "reader/parallel/cuts.h"

#include <algorithm>
#include <string_view>

namespace xmbox::internal {

namespace {

// Chunks of 2 MiB hold about 800 messages of ordinary mail: a worker's
// reading of one still costs far more than the instance's start, and the
// rows held at once, with the batches made of them (row_batches.h), stay
// within the reading's bound of memory at 15 jobs.
constexpr uint64_t kMinChunkBytes = uint64_t{1} << 20;
constexpr uint64_t kMaxChunkBytes = uint64_t{2} << 20;
constexpr size_t kBlockBytes = 64 * 1024;
// Bytes before a candidate that tell whether an empty line precedes it.
constexpr size_t kLookBehind = 4;

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Whether the "From " at p of bytes starts a line after an empty line.
bool AfterEmptyLine(std::string_view bytes, size_t p) {
    // p >= kLookBehind: the line end before p, then the one before it.
    size_t q = p - 1;
    if (bytes[q] == '\n' && bytes[q - 1] == '\r') --q;
    return IsLineEnd(bytes[q - 1]);
}

}  // namespace

uint64_t DefaultChunkBytes(uint64_t windowBytes, uint32_t jobs) {
    uint64_t share = windowBytes / (uint64_t{jobs} * 8 + 1);
    return std::clamp(share, kMinChunkBytes, kMaxChunkBytes);
}

uint64_t CutPlan::Start(size_t k) {
    while (cuts_.size() <= k)
        if (!Extend()) return UINT64_MAX;
    return cuts_[k];
}

size_t CutPlan::ChunkAt(uint64_t offset, size_t from) {
    size_t k = from;
    while (Start(k + 1) <= offset) ++k;
    return k;
}

bool CutPlan::Extend() {
    if (firstCut_ != 0 && !complete_) {
        uint64_t last = cuts_.back();
        uint64_t cut = cuts_.size() == 1 ? base_ + firstCut_ : last + step_;
        if (cut > last && cut < end_ && step_ != 0) {
            cuts_.push_back(cut);
            return true;
        }
        complete_ = true;
    }
    while (!complete_) {
        // The step's start, past the last cut: steps in a long message hold
        // no cut, and the next one is looked for from the next step on.
        uint64_t stepStart = nextStart_;
        if (step_ == 0 || stepStart >= end_) {
            complete_ = true;
            break;
        }
        uint64_t stepEnd = stepStart > UINT64_MAX - step_ ? UINT64_MAX : stepStart + step_;
        nextStart_ = stepEnd;
        uint64_t from = std::max(stepStart, cuts_.back() + 1);
        uint64_t before = std::min(end_, stepEnd);
        if (from >= before) continue;
        uint64_t cut = Guess(from, before);
        if (cut == UINT64_MAX) continue;
        cuts_.push_back(cut);
        return true;
    }
    return false;
}

uint64_t CutPlan::Guess(uint64_t from, uint64_t before) {
    std::string block;
    uint64_t first = UINT64_MAX;  // the first "From " at a line start
    uint64_t at = from;
    while (at < before) {
        // Each block starts a few bytes early, so that what precedes a
        // candidate at its start is seen; the "From " itself may run past
        // the block's end.
        uint64_t lead = std::min<uint64_t>(kLookBehind, at - base_);
        uint64_t want = std::min<uint64_t>(kBlockBytes, before - at) + lead + 4;
        block.resize(static_cast<size_t>(want));
        size_t got = 0;
        if (source_.ReadAt(at - lead, block.data(), block.size(), &got) != 0) return first;
        block.resize(got);
        std::string_view bytes(block);
        size_t p = static_cast<size_t>(lead);
        size_t stop = static_cast<size_t>(std::min<uint64_t>(before - at + lead, got));
        while ((p = bytes.find("From ", p)) != std::string_view::npos && p < stop) {
            if (p > 0 && IsLineEnd(bytes[p - 1])) {
                uint64_t offset = at - lead + p;
                if (p >= kLookBehind && AfterEmptyLine(bytes, p)) return offset;
                if (first == UINT64_MAX) first = offset;
            }
            ++p;
        }
        // A "From " after an empty line is worth a block more of looking.
        if (first != UINT64_MAX && first < at) return first;
        if (got < want) break;
        at += want - lead - 4;
    }
    return first;
}

}  // namespace xmbox::internal
