// One module instance reading one window of a mailbox as its own input,
// starting with a carried character set in force, and giving the window's
// summaries in order, rendered to UTF-8, numbered and at file offsets.
//
// This is the unit the readings are built of: the sequential reading runs
// one window after another; windows read side by side each run one of
// these, with a renderer of their own.
#ifndef XMBOX_READER_SUMMARY_READER_H
#define XMBOX_READER_SUMMARY_READER_H

#include "reader/headers/headers.h"
#include "reader/module/session.h"
#include "reader/progress.h"
#include "reader/select/select.h"
#include "reader/text/render.h"
#include "reader/windows.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace xmbox::internal {

// Codes the module sent under one character-set id.
struct RawRun {
    uint32_t charset = 0;
    std::vector<uint16_t> codes;
};

// A message's summary.
struct Summary {
    uint64_t number = 0;  // from 1
    uint64_t start = 0;   // file offsets
    uint64_t end = 0;
    std::string subject, from, date;                      // UTF-8, without blanks at either end
    std::vector<RawRun> subjectRuns, fromRuns, dateRuns;  // with keepRuns only
    uint32_t charset = 0;  // in force after the message (kUnknownCharset: none selected yet)
    // The header fields and date asked for, and whether subject or from
    // is missing (headers.h).
    HeaderValues headers;
    // The reading's selection's verdict on it (select.h): kIn where it
    // has none; with kTooCostly, which pattern (Selection::TooCostly).
    Verdict verdict = Verdict::kIn;
    uint32_t costly = 0;
};

// A reading that starts with this set in force does not know the set:
// it renders as the default set and reports this id until a selection.
inline constexpr uint32_t kUnknownCharset = 0xFFFFFFFFu;

// The routines a reading of summaries installs.
extern const std::initializer_list<int16_t> kSummaryRoutines;

// Takes the spaces and tabs off both ends of a field's text.
void TrimBlanks(std::string *text);

// What every reading of a mailbox shares.
struct ReadingSetup {
    const Module *module;
    Source *source;
    const WindowPlan *plan;
    uint32_t bufferKib;  // 0: the module's own
    bool keepRuns;
    ProgressRelay *progress;                 // may be null
    const HeaderRequest *headers = nullptr;  // the fields asked for; may be null
    // The messages wanted: each reading judges every message it reads
    // (Summary::verdict) beside its header work, whose request holds the
    // fields the selection reads. May be null: every message is in.
    const Selection *selection = nullptr;
};

// The routines every reading of summaries installs, over the message
// being read: each field's codes rendered into its Summary (UTF-8, blanks
// at the edges trimmed), the codes kept as runs where wanted, and the
// message's range as the module referenced it (window offsets).
class SummaryRoutines : public RoutineHandler {
  public:
    void FieldBegin(uint32_t tag, uint32_t item, uint32_t fieldId) override;
    void Character(uint32_t code) override {
        CloseRoom();
        renderer_.Character(code);
        if (runs_ != nullptr) KeepCode(code);
        OpenRoom();
    }
    void Charset(uint32_t id) override {
        CloseRoom();
        renderer_.SelectCharset(id);
        charset_ = id;
        newRun_ = true;
        OpenRoom();
    }
    void FieldEnd(uint32_t tag, uint32_t item) override;
    void MessageReference(const uint32_t *words) override {
        start32_ = words[2];
        end32_ = words[3];
    }

  protected:
    // renderer is used from the first routine call on, so a member of the
    // reader's own may be given.
    SummaryRoutines(Renderer &renderer, uint32_t charset)
        : renderer_(renderer), charset_(charset) {}
    // The fields go to *row from now on: the same record for the reading's
    // life (its contents are exchanged, never the record). Set before the
    // first routine call.
    void CollectInto(Summary *row) { row_ = row; }

    // Whether the runs of the fields that begin now are kept.
    virtual bool KeepsRuns() const = 0;
    // Field field (0 Subject, 1 From, 2 Date) has its first run now.
    virtual void FirstRun(int /*field*/) {}

    Renderer &renderer_;
    uint32_t charset_;  // in force now
    uint32_t start32_ = 0, end32_ = 0;

  private:
    void KeepCode(uint32_t code);
    // Inside a field whose runs are not kept, a code is only stored in the
    // renderer's piece: the session stores it there itself (the room of
    // RoutineHandler), and the renderer is told where the codes stopped
    // before anything else reaches it.
    void OpenRoom() {
        if (text_ != nullptr && runs_ == nullptr) renderer_.OpenRoom(&codeAt_, &codeEnd_);
    }
    void CloseRoom() {
        if (codeEnd_ == nullptr) return;
        renderer_.StoredUpTo(codeAt_);
        codeAt_ = codeEnd_ = nullptr;
    }

    Summary *row_ = nullptr;
    int field_ = -1;                       // 0 Subject, 1 From, 2 Date, -1 another
    std::string *text_ = nullptr;          // the field being rendered
    std::vector<RawRun> *runs_ = nullptr;  // its runs, when kept
    bool newRun_ = true;
    std::string other_;  // a field no summary shows
};

class SummaryReader : public SummaryRoutines {
  public:
    // The window at base, with `before` messages ahead of it and carried
    // in force at its start (the default set for the first window, or
    // kUnknownCharset).
    SummaryReader(const ReadingSetup &setup, Renderer &renderer, uint64_t base, uint64_t before,
                  uint32_t carried);
    ~SummaryReader() override;

    // The next whole message of the window into *out (its strings'
    // room exchanged, not copied); false once the window is read to its
    // end. Throws Failure: a failed read, a module fault, a cancel.
    bool Next(Summary *out);

    // After Next answered false: the window's span, and the set in force
    // after its last whole message, which the next window starts with.
    WindowSpan span() const;
    uint32_t carriedOut() const { return carried_; }

    uint64_t base() const { return base_; }
    uint64_t before() const { return before_; }
    // Messages given by Next so far.
    uint64_t given() const { return given_; }
    // Whether the module has read the window to its end.
    bool ended() const { return ended_; }
    Session &session() { return *session_; }
    InputView &view() { return view_; }

    uint16_t Break(uint32_t kind, uint32_t zero) override;
    uint32_t CopyProgress(uint32_t percent) override;

  private:
    bool KeepsRuns() const override { return setup_.keepRuns; }
    void Clear(Summary &s);
    void Complete(Summary *out);
    void EndWindow();

    ReadingSetup setup_;
    uint64_t base_;
    uint64_t before_;
    bool last_;
    InputView view_;
    std::unique_ptr<Session> session_;
    HeaderReader headerReader_;
    Judge judge_;

    // The message being read, the one held until the window shows it
    // whole, and the one ready for Next. Exchanged, never replaced: the
    // strings keep their room from message to message.
    Summary row_, held_, ready_;
    bool hasHeld_ = false, hasReady_ = false;
    bool paused_ = false, ended_ = false, finished_ = false;
    uint64_t given_ = 0;
    WindowTally tally_;
    uint32_t atBreak_;            // in force after the last message
    uint32_t heldBefore_;         // in force before the held one
    bool dropping_ = false;       // the window's rest is read again
    uint32_t droppedBefore_ = 0;  // in force before the first dropped
    uint32_t carried_;            // into the next window
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_SUMMARY_READER_H
