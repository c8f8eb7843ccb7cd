/*
 * Drives the module through its setup in fixed stages and undoes that in reverse order. The
 * constructor climbs from stage to stage up to options_.until, and each step moves stage_ on, so a
 * step that fails without moving it stops the climb. The handles instance_ and context_ and the
 * flag opened_ record what must be released. ScopedGlobalOption separately sets a global option
 * for a scope and puts the old state back.
 */
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstring>

namespace xmbox_test {

namespace {

const char *StageName(SessionStage stage) {
    switch (stage) {
    case SessionStage::kNone: return "nothing";
    case SessionStage::kAllocated: return "allocated";
    case SessionStage::kLocalUp: return "local up";
    case SessionStage::kInstalled: return "installed";
    case SessionStage::kOpened: return "opened";
    case SessionStage::kSectioned: return "sectioned";
    }
    return "?";
}

}  // namespace

Session::Session(HostIO *input, SessionOptions options)
    : input_(input), options_(std::move(options)) {
    using S = SessionStage;
    // The comparisons rely on SessionStage listing its stages in ascending order. Each later line
    // also asks for the exact stage before it, so after a failed Allocate none of the others runs.
    if (options_.until >= S::kAllocated) Allocate();
    if (options_.until >= S::kLocalUp && stage_ == S::kAllocated) LocalUp();
    if (options_.until >= S::kInstalled && stage_ == S::kLocalUp) Install();
    if (options_.until >= S::kOpened && stage_ == S::kInstalled) Open();
    if (options_.until >= S::kSectioned && stage_ == S::kOpened) Section();
}

Session::~Session() { Teardown(); }

// Reports a step taken out of order but does not stop it, since the failure is nonfatal and the
// caller carries on.
void Session::Expect(SessionStage before, const char *step) const {
    EXPECT_EQ(stage_, before) << step << " needs the stage " << StageName(before)
                              << "; the session is at " << StageName(stage_);
}

void Session::Allocate() {
    Expect(SessionStage::kNone, "VwAllocProc");
    instance_ = VwAllocProc();
    if (instance_ == nullptr) {
        ADD_FAILURE() << "VwAllocProc answered null";
        return;
    }
    stage_ = SessionStage::kAllocated;
}

void Session::LocalUp() {
    Expect(SessionStage::kAllocated, "VwLocalUp");
    VwLocalUp(input_, &context_, instance_);
    // Success is judged by the context alone; without one the stage stays at kAllocated and
    // Teardown frees only the instance.
    if (context_ == nullptr) {
        ADD_FAILURE() << "VwLocalUp gave no input context";
        return;
    }
    stage_ = SessionStage::kLocalUp;
}

void Session::Install() {
    Expect(SessionStage::kLocalUp, "installing the routines");
    host_.Install(instance_, options_.uninstalled);
    host_.SetUser(instance_);
    stage_ = SessionStage::kInstalled;
}

uint16_t Session::Open() {
    Expect(SessionStage::kInstalled, "VwStreamOpen");
    uint16_t status = VwStreamOpen(context_, 0, 0, 0, instance_);
    opened_ = true;
    // The stage advances whatever the status says, so a caller who cares about a refused open must
    // look at the returned value.
    stage_ = SessionStage::kOpened;
    return status;
}

uint16_t Session::Section() {
    Expect(SessionStage::kOpened, "VwStreamSection");
    // Kept in a member because the constructor drops the return value when it runs this step.
    sectionStatus_ = VwStreamSection(context_, instance_);
    stage_ = SessionStage::kSectioned;
    return sectionStatus_;
}

uint16_t Session::Read() { return VwStreamRead(context_, instance_); }

uint16_t Session::Tell() { return VwStreamTell(context_, instance_); }

uint16_t Session::Seek() { return VwStreamSeek(context_, instance_); }

uint16_t Session::Extract(const ExtractRequest *request, ExtractProgress progress,
                          uint32_t progressUser, uint16_t *errorDetail) {
    // Stands in when the caller passes no errorDetail, so VwDoSpecial is given a real address
    // either way.
    uint16_t detail = 0;
    return VwDoSpecial(context_, request, progress, progressUser,
                       errorDetail != nullptr ? errorDetail : &detail, 0, instance_);
}

SaveData Session::GetData() const {
    SaveData data;
    VwGetData(&data, instance_);
    return data;
}

void Session::SetData(const SaveData &data) { VwSetData(&data, instance_); }

// Does nothing unless a stream is open. Otherwise it falls back to kInstalled, from which Open may
// be called again.
void Session::Close() {
    if (!opened_) return;
    VwStreamClose(context_, instance_);
    opened_ = false;
    stage_ = SessionStage::kInstalled;
}

// The stream goes first, then the context, then the instance the other two were made with. Each
// part is tested and then reset, so this works for a half-built session and finds nothing left to
// do when the destructor runs after an explicit call.
void Session::Teardown() {
    Close();
    if (context_ != nullptr) {
        HostIO *io = nullptr;
        VwLocalDown(context_, &io);
        EXPECT_EQ(io, input_) << "VwLocalDown handed back another input object";
        context_ = nullptr;
    }
    if (instance_ != nullptr) {
        VwFreeProc(instance_);
        instance_ = nullptr;
    }
    stage_ = SessionStage::kNone;
}

ScopedGlobalOption::ScopedGlobalOption(uint32_t id, const void *value, uint32_t size)
    : id_(id) {
    uint32_t oldSize = 0;
    // The first call passes no buffer and only learns the size; the second fetches the value once
    // old_ has room for it.
    if (UTGetGlobalOption(id, nullptr, &oldSize) == 0) {
        wasSet_ = true;
        old_.resize(oldSize);
        UTGetGlobalOption(id, old_.data(), &oldSize);
    }
    UTSetGlobalOption(id, value, size);
}

ScopedGlobalOption::~ScopedGlobalOption() {
    static const unsigned char kNoBytes = 0;  // a set option of no bytes is not a removal
    if (wasSet_)
        UTSetGlobalOption(id_, old_.empty() ? &kNoBytes : old_.data(),
                          static_cast<uint32_t>(old_.size()));
    else
        UTSetGlobalOption(id_, nullptr, 0);
}

}  // namespace xmbox_test
