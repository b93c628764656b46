/*
 * interrupt_signals.h: the signals that interrupt a run on Linux (Ctrl+C,
 * SIGTERM, SIGHUP), written once: process_posix.cpp installs their
 * handler, and holding interrupts off blocks them.
 */
#ifndef REJPEG_INTERRUPT_SIGNALS_H
#define REJPEG_INTERRUPT_SIGNALS_H

#include <signal.h>

/* The set of them, for sigprocmask and for the handler's sa_mask. */
sigset_t interrupt_signals(void);

#endif /* REJPEG_INTERRUPT_SIGNALS_H */
