// Regular expressions for the filters: PCRE2 (8-bit code units, UTF-8
// patterns), where the build has it (XMBOX_HAVE_PCRE2); elsewhere
// PatternsBuilt() answers false and a Pattern cannot be made.
//
// A Pattern is compiled once (and JIT-compiled where PCRE2 can) and
// shared, read-only, by the threads of a reading; each thread matches
// through a Matcher of its own (match data, a match context and a JIT
// stack). Every match runs under a limit on its steps, so that a
// pattern that backtracks without end on some text fails with
// kTooCostly instead of running for hours.
#ifndef XMBOX_READER_SELECT_PATTERN_H
#define XMBOX_READER_SELECT_PATTERN_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace xmbox::internal {

// Whether this build matches patterns (it has PCRE2).
bool PatternsBuilt();

// The most steps one match may take (PCRE2's match limit).
inline constexpr uint32_t kMatchStepLimit = 10000000;

class Pattern {
  public:
    // what names the pattern in messages ("the pattern for subject").
    // lines: '^' and '$' match at every line's start and end (for a
    // message's bytes); else at the text's. The text matched may hold
    // bytes that are no UTF-8, which match no character of the pattern.
    // Throws Failure: XMBOX_USAGE for a pattern that does not compile
    // (PCRE2's reason and where), XMBOX_UNSUPPORTED where the build has
    // no PCRE2.
    Pattern(const std::string &pattern, bool ignoreCase, bool lines, std::string what);
    ~Pattern();
    Pattern(const Pattern &) = delete;
    Pattern &operator=(const Pattern &) = delete;

    const std::string &what() const { return what_; }
    const std::string &text() const { return text_; }
    void *code() const { return code_; }

  private:
    std::string text_, what_;
    void *code_ = nullptr;  // pcre2_code_8
};

enum class MatchResult : uint8_t { kNo, kYes, kTooCostly };

class Matcher {
  public:
    explicit Matcher(const Pattern &pattern);
    ~Matcher();
    Matcher(const Matcher &) = delete;
    Matcher &operator=(const Matcher &) = delete;

    // Whether the pattern matches somewhere in text; kTooCostly when the
    // match passed its limits (of steps, of depth, of memory).
    MatchResult Find(std::string_view text);

  private:
    const Pattern &pattern_;
    void *data_ = nullptr;     // pcre2_match_data_8
    void *context_ = nullptr;  // pcre2_match_context_8
    void *stack_ = nullptr;    // pcre2_jit_stack_8
};

}  // namespace xmbox::internal

#endif  // XMBOX_READER_SELECT_PATTERN_H
