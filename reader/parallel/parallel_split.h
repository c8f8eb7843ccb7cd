// The split of a mailbox read by several instances at once: every message
// of a reading of the index alone copied out of its chunk's own instance,
// in the reading's threads, with the sequential split's result.
#ifndef XMBOX_READER_PARALLEL_PARALLEL_SPLIT_H
#define XMBOX_READER_PARALLEL_PARALLEL_SPLIT_H

#include "reader/module/session.h"
#include "reader/output/file_batch.h"
#include "reader/parallel/parallel_reading.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace xmbox::internal {

// Copies message number (the local'th of session) into its file, which it
// hands to batch, or keeps the file that is there. Called in several
// threads at once, each with a batch of its own.
using CopyOne = std::function<void(uint64_t number, Session &session, uint64_t local,
                                   bool withProgress, FileBatch &batch)>;

// Whether a message of the reading, by its number, is to be copied: 1
// yes, 0 no, -1 neither it nor any after it. Called in the reading's
// thread, in order; may throw, as the reading's failure there.
using WantOne = std::function<int(const ChunkRef &message, uint64_t number)>;

// Every message of indexReading (a reading of the index alone, with jobs
// threads) that wanted takes (null: all) with writeOne, each chunk's in a
// thread of the reading's pool, its files named in batches as durability
// says; one chunk's at a time with oneCopyAtATime. Throws the first
// failure, as the sequential split would meet it.
void SplitInParallel(std::unique_ptr<ParallelReading> indexReading, uint32_t jobs,
                     const CopyOne &writeOne, const Durability &durability, bool oneCopyAtATime,
                     const WantOne &wanted = nullptr);

}  // namespace xmbox::internal

#endif  // XMBOX_READER_PARALLEL_PARALLEL_SPLIT_H
