// The process's interrupt: one flag that a signal handler may raise, and
// that every loop and every wait of the library looks at. Raised, it stops
// each reading, copy and spool at its next step (a message found, a line
// copied, a piece read or written), and each wait on a pipe, FIFO,
// terminal or socket (its open, reads and writes) within a slice of
// kWaitSliceMs, with ECANCELED from the system calls below
// (system.h) and XMBOX_CANCELLED from the operation. It stays raised until
// cleared.
#ifndef XMBOX_READER_SYSTEM_INTERRUPT_H
#define XMBOX_READER_SYSTEM_INTERRUPT_H

namespace xmbox::internal::sys {

// Raises the flag: one lock-free store, safe in a signal handler.
void Interrupt();
void ClearInterrupt();
bool Interrupted();

// The longest a wait goes without looking at the flag: a signal that
// reaches the waiting thread ends the wait at once, one caught elsewhere
// (or restarted by SA_RESTART) within this.
inline constexpr int kWaitSliceMs = 50;

// Sleeps a slice, or less when a signal comes: ECANCELED once interrupted,
// else 0.
int WaitASlice();

// Keeps the process's asynchronous signals (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) out of the calling thread, so that they reach the caller's
// threads, whose waits they end: for the library's own threads, at their
// start. Nothing on Windows, whose console events come in a thread of
// their own.
void KeepSignalsAway();

}  // namespace xmbox::internal::sys

#endif  // XMBOX_READER_SYSTEM_INTERRUPT_H
