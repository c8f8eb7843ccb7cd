// One module instance reading one chunk of a window: an input object over
// the whole window, exactly as the sequential reading presents it, with
// the reading started at the chunk's cut (VwSetData and VwStreamSeek)
// instead of at the window's base. It reads until the message that ends at
// or past the next chunk's cut, noting of each message what the merger
// needs to take it for the sequential reading's (parallel_reading.h), and
// can read on from there, one message at a time.
#ifndef XMBOX_READER_PARALLEL_CHUNK_READER_H
#define XMBOX_READER_PARALLEL_CHUNK_READER_H

#include "reader/module/session.h"
#include "reader/summary_reader.h"
#include "reader/text/render.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace xmbox::internal {

// A message as one chunk's reading found it.
struct ChunkMessage {
    uint64_t begin = 0;  // file offset of the line the module read it from
    uint32_t end32 = 0;  // its end, as an offset of the window
    uint64_t local = 0;  // its number in the instance's index, from 1
    // The module asked for a byte at or past the window's end (short of
    // the file's end) while reading it.
    bool reached = false;
    // The character set in force at its begin in this reading, whether a
    // selection came while it was read, and the set in force after it.
    uint32_t setBefore = 0;
    bool selected = false;
    uint32_t setAfter = 0;
    // Its fields' runs are kept: no selection came in this reading before
    // it. Then firstRunInherited has bit f set when field f's first run
    // came before any selection of the message, under setBefore.
    bool runsKept = false;
    uint8_t firstRunInherited = 0;
    Summary summary;  // start and end at file offsets; number not set
};

class ChunkReader : public SummaryRoutines {
  public:
    // The chunk of the window at windowBase that starts at start and
    // whose reading pauses once a message ends at or past stop
    // (UINT64_MAX: read to the window's end). summaries: render the
    // fields; else the module's index alone. cancel, when set, ends the
    // reading at the next message.
    ChunkReader(const ReadingSetup &setup, uint64_t windowBase, uint64_t start, uint64_t stop,
                bool summaries, const std::atomic<bool> *cancel);
    ~ChunkReader() override;

    // Reads up to the pause. Throws Failure.
    void ReadToStop();
    // Reads one message more; false when the window has no more.
    bool ReadOne();

    uint64_t start() const { return start_; }
    std::vector<ChunkMessage> &messages() { return messages_; }
    // The module met the window's end: no message follows the last.
    bool ended() const { return ended_; }
    // Whether the reading stopped at the cancel before its pause.
    bool cancelled() const { return cancelled_; }
    Session &session() { return *session_; }
    InputView &view() { return view_; }

    void Charset(uint32_t id) override;
    uint16_t Break(uint32_t kind, uint32_t zero) override;

  private:
    bool KeepsRuns() const override { return row_.runsKept; }
    void FirstRun(int field) override;
    void Read();
    void CompleteHeaders();

    ReadingSetup setup_;
    uint64_t base_, start_, stop_;
    bool summaries_;
    const std::atomic<bool> *cancel_;
    InputView view_;
    Renderer ownRenderer_;
    std::unique_ptr<Session> session_;
    std::vector<ChunkMessage> messages_;
    // The header work of the messages read, done here in the chunk's
    // thread: messages_[0, headersDone_) have had it.
    HeaderReader headerReader_;
    size_t headersDone_ = 0;

    ChunkMessage row_;
    uint64_t nextBegin_;
    bool anySelection_ = false;
    bool paused_ = false, ended_ = false, cancelled_ = false;
    bool oneAtATime_ = false;
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_PARALLEL_CHUNK_READER_H
