/*
 * interrupts.h: what an interrupt does, both halves of it.  An interrupt
 * (Ctrl+C, SIGTERM, SIGHUP; on Windows Ctrl+C, Ctrl+Break, closing the
 * console) takes the road the copies' module gives: the copy being
 * written goes and the copies already whole take their names.  Then the
 * walk, at its next safe point (between entries, or before it touches a
 * copy again), writes out the texts standard output holds, and the
 * process ends as the interrupt ends it; where the walk cannot get there
 * within a moment (standard output blocked, a photo that does not come),
 * the process writes them out itself as it ends, where standard output
 * takes a write.  A further interrupt while the names are being given and
 * made durable ends the process as soon as they are; a third one ends it
 * at once, naming on standard error each copy reported done that is not
 * known to be durable; after the road, any ends it at once.
 * The module holds interrupts off while its records change.  One source
 * file per platform defines these: posix/interrupts_posix.cpp and
 * win32/interrupts_win32.cpp.
 */
#ifndef REJPEG_INTERRUPTS_H
#define REJPEG_INTERRUPTS_H

/* Signal dispositions: a reader that goes away and a file-size limit make
 * writes fail instead of ending the process; an interrupt calls
 * commit_on_interrupt (the interrupt road of the copies), and
 * ends the process when it returns 1 (0: the walk ends it later, with
 * end_interrupted_process).  A third interrupt before the road is done
 * calls report_doubts, which names the copies not known to be durable with
 * only what a signal handler may call, and ends the process. */
void prepare_interrupts(int (*commit_on_interrupt)(void), void (*report_doubts)(void));

/* From hold_interrupts to release_interrupts the interrupt road waits, so
 * that the module's records and the file system never disagree when it
 * runs.  On Linux an interrupt meanwhile is deferred to
 * release_interrupts; on Windows the console's thread waits for a lock.
 * hold_interrupts gives 0, holding nothing, once the road has taken the
 * records: the walk leaves them alone and goes on to its safe point. */
int hold_interrupts(void);
void release_interrupts(void);

/* The interrupt road begins: from here on the walk never touches the
 * records again (on Linux the road runs in its place already; on Windows
 * the lock is taken for good).  leave_interrupt_road gives it back when
 * the road leaves the commit to the walk. */
void enter_interrupt_road(void);
void leave_interrupt_road(void);

/* 1 while the interrupt road runs, where stdio must not be touched. */
int on_interrupt_road(void);

/* After an interrupt, by the road or by the walk's commit that the road
 * left to it, once the names of the copies reported done are given and
 * they and the output folder are durable: the road is done (a further
 * interrupt meanwhile ends the process here; else the walk has a moment
 * to reach its safe point, and the Windows console's thread ends the
 * process after it). */
void interrupt_road_done(void);

/* The walk's safe point: once the road is done, writes out standard
 * output and ends the process as the interrupt ends it. */
void end_if_interrupted(void);
[[noreturn]] void end_interrupted_process(void);

#endif /* REJPEG_INTERRUPTS_H */
