// A host that counts instead of recording, for inputs of millions of
// messages and characters.
//
// It keeps, per routine id, the number of calls, and of the summaries it
// keeps the message references (every one) and the text of the three
// fields of the first `keepFields` messages and of the last one. The text
// is the codes sent, each as one char when below 0x100 and as "\u{...}"
// otherwise, with "{cs:...}" for a routine 90 call inside a field. Every
// call's user words are checked. Routine 20 jumps out of Run, as a host's
// fatal-error routine never returns.
#ifndef XMBOX_TESTS_MODULE_ROBUSTNESS_TALLY_HOST_H
#define XMBOX_TESTS_MODULE_ROBUSTNESS_TALLY_HOST_H

#include "module/entry/filter_instance.h"
#include "xmbox/xmbox.h"

#include <gtest/gtest.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace robustness {

struct Summary {
    std::string subject;
    std::string from;
    std::string date;
};

class TallyHost {
  public:
    static constexpr uint32_t kUser1 = 0x7A11C0DE;
    static constexpr uint32_t kUser2 = 0x0BADF00D;

    explicit TallyHost(uint32_t keepFields = 8) : keepFields_(keepFields) {}
    ~TallyHost() {
        if (Active() == this) Active() = nullptr;
    }
    TallyHost(const TallyHost &) = delete;
    TallyHost &operator=(const TallyHost &) = delete;

    // After VwLocalUp: the routines and the user words.
    void Install(FilterInstance *instance) {
        Active() = this;
        VwSetSoRtn(1, reinterpret_cast<SoRoutine>(Character), instance);
        VwSetSoRtn(2, reinterpret_cast<SoRoutine>(Control), instance);
        VwSetSoRtn(5, reinterpret_cast<SoRoutine>(Break), instance);
        VwSetSoRtn(9, reinterpret_cast<SoRoutine>(Reference), instance);
        VwSetSoRtn(13, reinterpret_cast<SoRoutine>(NoArgument<13>), instance);
        VwSetSoRtn(17, reinterpret_cast<SoRoutine>(NoArgument<17>), instance);
        VwSetSoRtn(18, reinterpret_cast<SoRoutine>(ThreeNumbers<18>), instance);
        VwSetSoRtn(19, reinterpret_cast<SoRoutine>(Name), instance);
        VwSetSoRtn(20, reinterpret_cast<SoRoutine>(Fatal), instance);
        VwSetSoRtn(49, reinterpret_cast<SoRoutine>(FieldBegin), instance);
        VwSetSoRtn(50, reinterpret_cast<SoRoutine>(FieldEnd), instance);
        VwSetSoRtn(90, reinterpret_cast<SoRoutine>(Charset), instance);
        VwSetSoRtn(99, reinterpret_cast<SoRoutine>(FourNumbers<99>), instance);
        VwSetSoRtn(100, reinterpret_cast<SoRoutine>(ThreeNumbers<100>), instance);
        VwSetSoRtn(101, reinterpret_cast<SoRoutine>(ThreeNumbers<101>), instance);
        VwSetSoRtn(103, reinterpret_cast<SoRoutine>(NoArgument<103>), instance);
        VwSetUser(kUser1, kUser2, instance);
    }

    // Runs body; true when routine 20 jumped out of it.
    bool Run(const std::function<void()> &body) {
        Active() = this;
        if (setjmp(jump_) != 0) return true;
        body();
        return false;
    }

    uint64_t calls(int id) const { return calls_[id]; }
    uint64_t totalCalls() const {
        uint64_t total = 0;
        for (uint64_t c : calls_) total += c;
        return total;
    }
    uint64_t endBreaks() const { return endBreaks_; }
    uint64_t wrongWords() const { return wrongWords_; }
    const std::vector<MessageExtent> &references() const { return references_; }
    // Kept summaries: the first keepFields messages, then the last one.
    const std::vector<Summary> &summaries() const { return summaries_; }
    const Summary &last() const { return last_; }

  private:
    static TallyHost *&Active() {
        static TallyHost *active = nullptr;
        return active;
    }
    static TallyHost &Host(uint32_t user1, uint32_t user2) {
        TallyHost &host = *Active();
        if (user1 != kUser1 || user2 != kUser2) ++host.wrongWords_;
        return host;
    }
    std::string *Text() {
        switch (field_) {
        case FIELD_SUBJECT: return &current_.subject;
        case FIELD_FROM: return &current_.from;
        case FIELD_DATE: return &current_.date;
        default: return nullptr;
        }
    }
    static void Character(uint32_t code, uint32_t u1, uint32_t u2) {
        TallyHost &h = Host(u1, u2);
        ++h.calls_[1];
        if (std::string *text = h.Text()) {
            if (code < 0x100) {
                text->push_back(static_cast<char>(code));
            } else {
                char hex[16];
                std::snprintf(hex, sizeof hex, "\\u{%x}", code);
                *text += hex;
            }
        }
    }
    static void Control(uint32_t, uint32_t u1, uint32_t u2) { ++Host(u1, u2).calls_[2]; }
    static uint16_t Break(uint32_t kind, uint32_t, uint32_t u1, uint32_t u2) {
        TallyHost &h = Host(u1, u2);
        ++h.calls_[5];
        if (kind == BREAK_END_OF_INPUT) ++h.endBreaks_;
        return 0;
    }
    static void Reference(const uint32_t *words, uint32_t u1, uint32_t u2) {
        TallyHost &h = Host(u1, u2);
        ++h.calls_[9];
        h.references_.push_back(MessageExtent{words[2], words[3]});
        if (h.summaries_.size() < h.keepFields_) h.summaries_.push_back(h.current_);
        h.last_ = std::move(h.current_);
        h.current_ = Summary{};
    }
    template <int Id>
    static void NoArgument(uint32_t u1, uint32_t u2) {
        ++Host(u1, u2).calls_[Id];
    }
    template <int Id>
    static void ThreeNumbers(uint32_t, uint32_t, uint32_t, uint32_t u1, uint32_t u2) {
        ++Host(u1, u2).calls_[Id];
    }
    template <int Id>
    static void FourNumbers(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t u1, uint32_t u2) {
        ++Host(u1, u2).calls_[Id];
    }
    static void Name(const char *, uint32_t u1, uint32_t u2) { ++Host(u1, u2).calls_[19]; }
    static void Fatal(uint32_t, uint32_t u1, uint32_t u2) {
        TallyHost &h = Host(u1, u2);
        ++h.calls_[20];
        std::longjmp(h.jump_, 1);
    }
    static void FieldBegin(uint32_t, uint32_t, const uint32_t *field, uint32_t u1,
                           uint32_t u2) {
        TallyHost &h = Host(u1, u2);
        ++h.calls_[49];
        h.field_ = *field;
        if (std::string *text = h.Text()) text->clear();
    }
    static void FieldEnd(uint32_t, uint32_t, uint32_t u1, uint32_t u2) {
        TallyHost &h = Host(u1, u2);
        ++h.calls_[50];
        h.field_ = 0;
    }
    static void Charset(uint32_t id, uint32_t u1, uint32_t u2) {
        TallyHost &h = Host(u1, u2);
        ++h.calls_[90];
        if (std::string *text = h.Text()) {
            char name[24];
            std::snprintf(name, sizeof name, "{cs:%x}", id);
            *text += name;
        }
    }

    uint32_t keepFields_;
    std::array<uint64_t, SO_ROUTINE_MAX_ID + 1> calls_{};
    uint64_t endBreaks_ = 0;
    uint64_t wrongWords_ = 0;
    std::vector<MessageExtent> references_;
    std::vector<Summary> summaries_;
    Summary current_;
    Summary last_;
    uint32_t field_ = 0;
    std::jmp_buf jump_;
};

}  // namespace robustness

#endif
