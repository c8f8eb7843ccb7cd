// A progress bar on standard error, for operations long enough to want
// one, drawn only when standard error is a terminal and --quiet is not
// given. It never writes a byte otherwise.
#ifndef XMBOX_CLI_PROGRESS_H
#define XMBOX_CLI_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace xmbox_cli {

class Progress {
  public:
    Progress(bool enabled, std::string label);
    ~Progress() { Finish(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    bool enabled() const { return enabled_; }
    // done of total (bytes, percent, messages); drawn at most ten times a
    // second.
    void Update(uint64_t done, uint64_t total);
    // An input being copied into a temporary file: the bytes held so far,
    // and the share of the input taken (0: not known, as of a pipe).
    void Spooling(uint64_t held, uint32_t percent);
    void SetLabel(std::string label) { label_ = std::move(label); }
    // Clears the bar's line.
    void Finish();

  private:
    // Whether a tenth of a second has passed since the last drawing.
    bool Due(std::chrono::steady_clock::time_point now) const;
    // The label, cut to leave `room` columns of the terminal.
    std::string FittedLabel(int room) const;

    bool enabled_;
    std::string label_;
    bool drawn_ = false;
    int lastPercent_ = -1;
    std::chrono::steady_clock::time_point lastDraw_{};
};

// Whether a command may draw progress: standard error is a terminal, the
// user did not ask for quiet, and the command's own output (when it writes
// to standard output) does not go to a terminal too.
bool ProgressWanted(bool quiet, bool writesStandardOutput);

}  // namespace xmbox_cli

#endif  // XMBOX_CLI_PROGRESS_H
