// Where the chunks of a window begin when it is read by several module
// instances at once: at guessed separator lines, one near every step of
// the window.
//
// A cut is only a guess of where the reading of the window will start a
// message. Nothing depends on its being right (parallel_reading.h tells
// why); a good guess only saves reading twice. So the guess is cheap: the
// first "From " line that follows an empty line after the step's start,
// else the first "From " line at all, within the step.
#ifndef XMBOX_READER_PARALLEL_CUTS_H
#define XMBOX_READER_PARALLEL_CUTS_H

#include "reader/input/source.h"

#include <cstdint>
#include <vector>

namespace xmbox::internal {

// The step of the cuts when none is asked for: small enough that every
// instance has several chunks to read and the rows held stay few, large
// enough that a chunk costs far more than starting an instance.
uint64_t DefaultChunkBytes(uint64_t windowBytes, uint32_t jobs);

// The cuts of the window [base, end) of source, in order, computed as
// they are asked for. A firstCut (a testing aid; 0: none) puts the cuts at
// base + firstCut and every step after it, whatever the bytes there, so
// that tests can place cuts at every offset.
class CutPlan {
  public:
    CutPlan(Source &source, uint64_t base, uint64_t end, uint64_t step, uint64_t firstCut)
        : source_(source),
          base_(base),
          end_(end),
          step_(step),
          firstCut_(firstCut),
          nextStart_(base > UINT64_MAX - step ? UINT64_MAX : base + step) {
        cuts_.push_back(base);
    }

    // The start of chunk k (chunk 0 starts at the window's base), or
    // UINT64_MAX where the window has fewer chunks.
    uint64_t Start(size_t k);
    // The chunk whose start is the last at or before offset, given that
    // chunk `from` starts at or before it: later chunks are found as
    // needed.
    size_t ChunkAt(uint64_t offset, size_t from);
    // The step of the guesses not yet made (not for a firstCut's cuts,
    // which keep theirs): the reading narrows it where messages are small
    // and many, so that a chunk's messages stay few.
    void SetStep(uint64_t step) {
        if (step != 0 && firstCut_ == 0) step_ = step;
    }
    uint64_t step() const { return step_; }

  private:
    // Finds the next cut; false when the window holds no more.
    bool Extend();
    // The guessed separator line at or after `from` and before `before`,
    // or UINT64_MAX.
    uint64_t Guess(uint64_t from, uint64_t before);

    Source &source_;
    uint64_t base_, end_, step_;
    uint64_t firstCut_;
    std::vector<uint64_t> cuts_;
    uint64_t nextStart_;  // where the next guess's step starts
    bool complete_ = false;
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_PARALLEL_CUTS_H
