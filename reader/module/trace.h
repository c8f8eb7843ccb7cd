// The tracing host: every routine call of the module as one line, the
// routine id in decimal and then each argument before the user words,
// numbers in lowercase hexadecimal, addresses replaced by what they point
// to (routine 19 its text in quotes, routine 49 the field id, routine 9
// its four words). It answers routine 5 with 0.
#ifndef XMBOX_READER_MODULE_TRACE_H
#define XMBOX_READER_MODULE_TRACE_H

#include "reader/module/session.h"

#include <string>

namespace xmbox::internal {

// A routine 19 text as a trace writes it: in double quotes, bytes 0x20 to
// 0x7e as they are except '"' and '\' (escaped with '\'), others \xHH.
std::string TraceQuote(const char *text);

class TraceHandler : public RoutineHandler {
  public:
    explicit TraceHandler(WriteTarget out) : out_(out, "") {}
    // Hands what is buffered to the target; Throws Failure (XMBOX_OUTPUT)
    // if a write failed.
    void Finish();
    bool ended() const { return ended_; }

    void Character(uint32_t code) override { Line(1, {code}); }
    void Control(uint32_t control) override { Line(2, {control}); }
    uint16_t Break(uint32_t kind, uint32_t zero) override;
    void MessageReference(const uint32_t *w) override { Line(9, {w[0], w[1], w[2], w[3]}); }
    void SectionBegin(uint32_t a, uint32_t b, uint32_t c) override { Line(18, {a, b, c}); }
    void SectionName(const char *name) override;
    void SectionFieldsBegin() override { Line(13, {}); }
    void SectionFieldsEnd() override { Line(17, {}); }
    void FatalError(uint32_t code) override;
    void FieldBegin(uint32_t tag, uint32_t item, uint32_t id) override {
        Line(49, {tag, item, id});
    }
    void FieldEnd(uint32_t tag, uint32_t item) override { Line(50, {tag, item}); }
    void Charset(uint32_t id) override { Line(90, {id}); }
    void FieldDeclare1(uint32_t a, uint32_t b, uint32_t c) override { Line(100, {a, b, c}); }
    void FieldDeclare2(uint32_t a, uint32_t b, uint32_t c) override { Line(101, {a, b, c}); }
    void FieldDeclare3(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
        Line(99, {a, b, c, d});
    }
    void FieldContent() override { Line(103, {}); }

  private:
    void Line(int routine, std::initializer_list<uint32_t> numbers);
    void Put(const char *text, size_t length);

    OutputFile out_;
    bool ended_ = false;
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_MODULE_TRACE_H
