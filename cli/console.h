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

// The first Ctrl-C (or SIGTERM, SIGHUP) asks the work to stop: the
// library's next progress call answers stop, the file being written is
// dropped, and the command ends with kExitInterrupted. A second one ends
// the program at once, as a broken pipe does: the progress bar's line is
// cleared first, so that none stays on the screen.
void InstallInterruptHandling();
bool Interrupted();
// Whether a progress bar stands on standard error's line now.
void LineDrawn(bool drawn);

}  // namespace xmbox_cli::console

#endif  // XMBOX_CLI_CONSOLE_H
