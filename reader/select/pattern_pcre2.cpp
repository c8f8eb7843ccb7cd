// The patterns through PCRE2.
#include "reader/select/pattern.h"

#include "reader/errors.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <new>

namespace xmbox::internal {

namespace {

// The JIT stack a thread matches with: PCRE2's default of 32 KiB to
// start, growing to 1 MiB for patterns that nest deep.
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMost = 1024 * 1024;

std::string ErrorText(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0)
        return "error " + std::to_string(code);
    return reinterpret_cast<const char *>(buffer);
}

}  // namespace

bool PatternsBuilt() { return true; }

Pattern::Pattern(const std::string &pattern, bool ignoreCase, bool lines, std::string what)
    : text_(pattern), what_(std::move(what)) {
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (ignoreCase) options |= PCRE2_CASELESS;
    if (lines) options |= PCRE2_MULTILINE;
    // Lines end as the module ends them: at LF, CR LF or a lone CR.
    pcre2_compile_context *context = pcre2_compile_context_create(nullptr);
    if (context == nullptr) throw std::bad_alloc();
    pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                     pattern.size(), options, &error, &offset, context);
    pcre2_compile_context_free(context);
    if (code == nullptr) {
        if (error == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
        throw Failure(XMBOX_USAGE, "",
                      what_ + " '" + pattern + "' is no pattern: " + ErrorText(error) +
                          " (at byte " + std::to_string(offset) + ")");
    }
    // Without the JIT (a build of PCRE2 without it) the interpreter
    // matches, slower, under the same limits.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    code_ = code;
}

Pattern::~Pattern() { pcre2_code_free(static_cast<pcre2_code *>(code_)); }

Matcher::Matcher(const Pattern &pattern) : pattern_(pattern) {
    auto *code = static_cast<pcre2_code *>(pattern.code());
    pcre2_match_data *data = pcre2_match_data_create_from_pattern(code, nullptr);
    pcre2_match_context *context = pcre2_match_context_create(nullptr);
    pcre2_jit_stack *stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMost, nullptr);
    if (data == nullptr || context == nullptr || stack == nullptr) {
        pcre2_jit_stack_free(stack);
        pcre2_match_context_free(context);
        pcre2_match_data_free(data);
        throw std::bad_alloc();
    }
    data_ = data;
    context_ = context;
    stack_ = stack;
    pcre2_set_match_limit(context, kMatchStepLimit);
    pcre2_jit_stack_assign(context, nullptr, stack);
}

Matcher::~Matcher() {
    pcre2_jit_stack_free(static_cast<pcre2_jit_stack *>(stack_));
    pcre2_match_context_free(static_cast<pcre2_match_context *>(context_));
    pcre2_match_data_free(static_cast<pcre2_match_data *>(data_));
}

MatchResult Matcher::Find(std::string_view text) {
    int r = pcre2_match(static_cast<pcre2_code *>(pattern_.code()),
                        reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                        static_cast<pcre2_match_data *>(data_),
                        static_cast<pcre2_match_context *>(context_));
    if (r >= 0) return MatchResult::kYes;
    if (r == PCRE2_ERROR_NOMATCH) return MatchResult::kNo;
    if (r == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
    // The match limit, the depth or heap limits, the JIT stack's: the
    // pattern costs more on this text than any match may take.
    return MatchResult::kTooCostly;
}

}  // namespace xmbox::internal
