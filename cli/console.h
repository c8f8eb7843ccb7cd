// What the command needs of its terminal and its signals: whether a
// stream is a terminal and how wide, binary standard streams, and the
// interrupt that stops the work at the library's next progress call.
#ifndef XMBOX_CLI_CONSOLE_H
#define XMBOX_CLI_CONSOLE_H

#include <cstdio>

namespace xmbox_cli::console {

bool IsTerminal(std::FILE *stream);
// The width of the terminal that standard output or standard error is (0
// when neither is one).
int TerminalColumns();
// Switches a standard stream to binary mode (no-op where there is none).
void SetBinaryMode(std::FILE *stream);

// Standard output as the command writes rows, messages and traces to it:
// on Linux a stream of its own over descriptor 1 whose writes wait for
// room in slices that look at the interrupt, so that a pipe no one
// empties holds the command no longer than the first Ctrl-C (stdio would
// go on writing what a signal cut short); a large buffer when it is no
// terminal, a line's when it is. Elsewhere stdout itself.
std::FILE *Output();

// The first Ctrl-C (or SIGTERM, SIGHUP) raises the library's interrupt
// (xmbox_interrupt): the work stops at its next step, and any wait (the
// open of a FIFO, a read of standard input, a write into a full pipe) ends
// at once, since the handlers do not restart the calls they interrupt; the
// file being written is dropped, and the command ends with
// InterruptedExitCode(). A second one ends the program at once, as a
// broken pipe does: the progress bar's line is cleared first, so that none
// stays on the screen.
void InstallInterruptHandling();
bool Interrupted();
// 128 and the signal's number, as a shell reports a command that a signal
// ended: 130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP.
int InterruptedExitCode();
// Whether a progress bar stands on standard error's line now.
void LineDrawn(bool drawn);

}  // namespace xmbox_cli::console

#endif  // XMBOX_CLI_CONSOLE_H
