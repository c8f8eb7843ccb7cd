// Every read and every seek of the host's input object failing in turn,
// once and from then on, and reads cut short to 1 to 7 bytes.
//
// A failing read is the end of input: a run whose Nth read fails (storing
// a bogus count, too) must be exactly the run whose Nth read delivers no
// bytes. A failing seek is harmless where a rewind made it, because the
// refill that follows checks the host's position and seeks again; where a
// refill made it, that refill meets the end of input, like a read that
// delivers nothing. Whatever fails, the reading ends with the one
// end-of-input break, never with routine 20, and every offset it reports
// lies inside the input.
#include "module/robustness/full_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace robustness {
namespace {

using xmbox_test::FaultMode;
using xmbox_test::IoCall;
using xmbox_test::IoSlot;
using xmbox_test::ScriptedInput;

bool IsSeek(const IoCall &call) {
    return call.slot == IoSlot::kSeek || call.slot == IoSlot::kSeek64;
}
bool IsTell(const IoCall &call) {
    return call.slot == IoSlot::kTell || call.slot == IoSlot::kTell64;
}

// A host input object whose Nth read (once, or from then on) delivers no
// bytes and succeeds: the plain end of input. Every other call goes to the
// scripted input inside.
class EndingInput {
  public:
    EndingInput(ScriptedInput &inner, uint32_t n, FaultMode mode)
        : inner_(inner), n_(n), mode_(mode) {
        record_.io = *inner.io();
        record_.io.read = Read;
        record_.io.seek = Seek;
        record_.io.tell = Tell;
        record_.io.getInfo = GetInfo;
        if (record_.io.seek64 != nullptr) record_.io.seek64 = Seek64;
        if (record_.io.tell64 != nullptr) record_.io.tell64 = Tell64;
        record_.owner = this;
    }
    HostIO *io() { return &record_.io; }

  private:
    struct Record {
        HostIO io;
        EndingInput *owner;
    };
    static EndingInput *Of(HostIO *io) { return reinterpret_cast<Record *>(io)->owner; }
    static HostIO *Inner(HostIO *io) { return Of(io)->inner_.io(); }
    static int32_t Read(HostIO *io, void *buffer, uint32_t size, uint32_t *count) {
        EndingInput *self = Of(io);
        ++self->reads_;
        if (self->reads_ == self->n_ ||
            (self->mode_ == FaultMode::kPersistent && self->reads_ > self->n_)) {
            *count = 0;
            return 0;
        }
        return Inner(io)->read(Inner(io), buffer, size, count);
    }
    static int32_t Seek(HostIO *io, uint32_t origin, uint32_t offset) {
        return Inner(io)->seek(Inner(io), origin, offset);
    }
    static int32_t Tell(HostIO *io, uint32_t *position) {
        return Inner(io)->tell(Inner(io), position);
    }
    static int32_t GetInfo(HostIO *io, uint32_t code, void *data) {
        return Inner(io)->getInfo(Inner(io), code, data);
    }
    static int32_t Seek64(HostIO *io, uint32_t origin, uint64_t offset) {
        return Inner(io)->seek64(Inner(io), origin, offset);
    }
    static int32_t Tell64(HostIO *io, uint64_t *position) {
        return Inner(io)->tell64(Inner(io), position);
    }

    Record record_;
    ScriptedInput &inner_;
    uint32_t n_;
    FaultMode mode_;
    uint32_t reads_ = 0;
};

enum class Fault { kRead, kSeek };
enum class Wide { k32, k64 };

std::ostream &operator<<(std::ostream &out, Fault f) {
    return out << (f == Fault::kRead ? "read" : "seek");
}
std::ostream &operator<<(std::ostream &out, Wide w) {
    return out << (w == Wide::k32 ? "32-bit" : "64-bit");
}

// How the host is scripted besides the fault.
struct Script {
    std::vector<uint32_t> limits;  // short reads; empty: whole buffers
    Wide wide = Wide::k32;
    void Apply(ScriptedInput &input) const {
        input.ShortReads(limits);
        input.Offer64(wide == Wide::k64);
    }
};

// Whole reads, and reads of 1 to 7 bytes in turn, which put a refill at
// every kind of place in a line. The 64-bit pair changes only how a refill
// positions the host, so the short reads run once, with the 32-bit pair.
const std::vector<uint32_t> kWholeReads;
const std::vector<uint32_t> kShortReads = {1, 2, 3, 4, 5, 6, 7};

struct Faulted {
    RunResult run;
    bool fired = false;
    std::vector<IoCall> log;
};

Faulted RunWithFault(const std::string &bytes, const Script &script, Fault fault, uint32_t n,
                     FaultMode mode) {
    ScriptedInput input(bytes);
    script.Apply(input);
    if (fault == Fault::kRead)
        input.FailRead(n, mode, 100000);  // a count the module must not believe
    else
        input.FailSeek(n, mode);
    Faulted result;
    result.run = FullRun(input.io());
    result.log = input.log();
    uint32_t made = 0;
    for (const IoCall &call : result.log)
        if (fault == Fault::kRead ? call.slot == IoSlot::kRead : IsSeek(call)) ++made;
    result.fired = made >= n;
    return result;
}

// The same run with the Nth read delivering nothing instead.
RunResult RunEndingAt(const std::string &bytes, const Script &script, uint32_t n,
                      FaultMode mode) {
    ScriptedInput input(bytes);
    script.Apply(input);
    EndingInput ending(input, n, mode);
    return FullRun(ending.io());
}

::testing::AssertionResult SameRun(const RunResult &expected, const RunResult &actual) {
    ::testing::AssertionResult trace = xmbox_test::LinesMatch(expected.trace, actual.trace);
    if (!trace) return trace;
    if (actual.extracted != expected.extracted)
        return ::testing::AssertionFailure() << "the extractions differ";
    if (actual.extractStatus != expected.extractStatus)
        return ::testing::AssertionFailure() << "the extraction statuses differ";
    return ::testing::AssertionSuccess();
}

// Nothing broke: the reading ended with the one end-of-input break and
// nothing fatal, every entry lies inside the input, in order, and every
// extraction answered 0.
::testing::AssertionResult EndedCleanly(const RunResult &run, size_t size) {
    size_t breaks = 0;
    for (const std::string &line : run.trace) {
        if (line == "5 0x2 0x0") ++breaks;
        if (line.rfind("20 ", 0) == 0) return ::testing::AssertionFailure() << "routine 20";
    }
    if (run.fatal || breaks != 1 || run.trace.back() != "5 0x2 0x0")
        return ::testing::AssertionFailure() << breaks << " end-of-input breaks";
    uint32_t previousEnd = 0;
    for (const MessageExtent &e : run.index) {
        if (e.start < previousEnd || e.end < e.start || e.end > size)
            return ::testing::AssertionFailure()
                   << "an entry " << e.start << ".." << e.end << " out of place";
        previousEnd = e.end;
    }
    for (uint16_t status : run.extractStatus)
        if (status != 0) return ::testing::AssertionFailure() << "extraction status " << status;
    return ::testing::AssertionSuccess();
}

// The read the refill whose seek is log[i] would have made, counted as
// the fault counts reads (from 1); 0 when log[i] was a rewind's seek.
uint32_t RefillReadOf(const std::vector<IoCall> &log, size_t i) {
    if (i == 0 || !IsTell(log[i - 1])) return 0;
    uint32_t reads = 0;
    for (size_t j = 0; j < i; ++j)
        if (log[j].slot == IoSlot::kRead) ++reads;
    return reads + 1;
}

// The index in the log of the Nth seek.
size_t NthSeek(const std::vector<IoCall> &log, uint32_t n) {
    for (size_t i = 0; i < log.size(); ++i)
        if (IsSeek(log[i]) && --n == 0) return i;
    return log.size();
}

using SweepParam = std::tuple<Fixture, Fault, Wide>;

std::string SweepName(const ::testing::TestParamInfo<SweepParam> &info) {
    return std::get<0>(info.param).name +
           (std::get<1>(info.param) == Fault::kRead ? "_Read" : "_Seek") +
           (std::get<2>(info.param) == Wide::k32 ? "_32" : "_64");
}

class IoFaultSweep : public ::testing::TestWithParam<SweepParam> {
  protected:
    const std::string &bytes() const { return std::get<0>(GetParam()).bytes; }
    Fault fault() const { return std::get<1>(GetParam()); }
    Wide wide() const { return std::get<2>(GetParam()); }

    // Runs check(n, faulted run) for n = 1, 2, ... until the fault no
    // longer fires, for each read pattern.
    template <typename Check>
    void Sweep(FaultMode mode, Check check) {
        for (const std::vector<uint32_t> *pattern : {&kWholeReads, &kShortReads}) {
            const std::vector<uint32_t> &limits = *pattern;
            if (!limits.empty() && wide() == Wide::k64) continue;
            Script script{limits, wide()};
            SCOPED_TRACE(limits.empty() ? "whole reads" : "short reads");
            for (uint32_t n = 1;; ++n) {
                SCOPED_TRACE(::testing::PrintToString(fault()) + " " + std::to_string(n) +
                             (mode == FaultMode::kOnce ? " failing once" : " failing on"));
                Faulted f = RunWithFault(bytes(), script, fault(), n, mode);
                if (!f.fired) break;
                EXPECT_TRUE(EndedCleanly(f.run, bytes().size()));
                check(script, n, f);
            }
        }
    }
};

TEST_P(IoFaultSweep, Once) {
    const RunResult whole = FullRun(bytes());
    Sweep(FaultMode::kOnce, [&](const Script &script, uint32_t n, const Faulted &f) {
        if (fault() == Fault::kRead) {
            EXPECT_TRUE(SameRun(RunEndingAt(bytes(), script, n, FaultMode::kOnce), f.run));
            return;
        }
        uint32_t read = RefillReadOf(f.log, NthSeek(f.log, n));
        if (read == 0) {
            EXPECT_TRUE(SameRun(whole, f.run)) << "a rewind's seek failed";
        } else {
            EXPECT_TRUE(SameRun(RunEndingAt(bytes(), script, read, FaultMode::kOnce), f.run))
                << "the refill before read " << read << " could not seek";
        }
    });
}

TEST_P(IoFaultSweep, FromThenOn) {
    Sweep(FaultMode::kPersistent, [&](const Script &script, uint32_t n, const Faulted &f) {
        if (fault() == Fault::kRead) {
            EXPECT_TRUE(
                SameRun(RunEndingAt(bytes(), script, n, FaultMode::kPersistent), f.run));
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IoFaultSweep,
                         ::testing::Combine(::testing::ValuesIn(AllFixtures()),
                                            ::testing::Values(Fault::kRead, Fault::kSeek),
                                            ::testing::Values(Wide::k32, Wide::k64)),
                         SweepName);

// Reads cut short never change what the module reports.
class ShortReads : public ::testing::TestWithParam<Fixture> {};

TEST_P(ShortReads, SameRunAsWholeBuffers) {
    const RunResult whole = FullRun(GetParam().bytes);
    for (uint32_t k = 1; k <= 7; ++k) {
        for (Wide wide : {Wide::k32, Wide::k64}) {
            SCOPED_TRACE("reads of " + std::to_string(k) +
                         (wide == Wide::k64 ? " bytes, 64-bit" : " bytes"));
            ScriptedInput input(GetParam().bytes);
            Script{{k}, wide}.Apply(input);
            EXPECT_TRUE(SameRun(whole, FullRun(input.io())));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ShortReads, ::testing::ValuesIn(AllFixtures()),
                         FixtureName());

}  // namespace
}  // namespace robustness
