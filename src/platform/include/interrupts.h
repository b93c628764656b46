/*
 * interrupts.h: what an interrupt does, both halves of it.  An interrupt
 * (Ctrl+C, SIGTERM, SIGHUP; on Windows Ctrl+C, Ctrl+Break, closing the
 * console) takes the road the copies' module gives: the copy being
 * written goes and the copies already whole take their names, then the
 * process ends as the interrupt ends it.  The module holds interrupts off
 * while its records change.  One source file per platform defines these:
 * posix/interrupts_posix.cpp and win32/interrupts_win32.cpp.
 */
#ifndef REJPEG_INTERRUPTS_H
#define REJPEG_INTERRUPTS_H

/* Signal dispositions: a reader that goes away and a file-size limit make
 * writes fail instead of ending the process; an interrupt calls road, and
 * ends the process when it returns 1 (0: the walk ends it later, with
 * end_interrupted_process). */
void prepare_interrupts(int (*road)(void));

/* From hold_interrupts to release_interrupts the interrupt road waits, so
 * that the module's records and the file system never disagree when it
 * runs.  On Linux an interrupt meanwhile is deferred to
 * release_interrupts; on Windows the console's thread waits for a lock. */
void hold_interrupts(void);
void release_interrupts(void);

/* The interrupt road begins: from here on the walk never touches the
 * records again (on Linux the road runs in its place already; on Windows
 * the lock is taken for good).  leave_interrupt_road gives it back when
 * the road leaves the commit to the walk. */
void enter_interrupt_road(void);
void leave_interrupt_road(void);

/* 1 while the interrupt road runs, where stdio must not be touched. */
int on_interrupt_road(void);

/* Ends the process as the interrupt that the road left to the walk ends
 * it. */
[[noreturn]] void end_interrupted_process(void);

#endif /* REJPEG_INTERRUPTS_H */
