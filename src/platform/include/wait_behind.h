/*
 * wait_behind.h: a batch's wait made on a thread of its own, behind the
 * walk, which meanwhile writes the next batch: the device writes one
 * batch while the processor encodes the next.  The copies decide what the
 * wait is and what follows it (copy_batch.cpp); here is only the thread.
 */
#ifndef REJPEG_WAIT_BEHIND_H
#define REJPEG_WAIT_BEHIND_H

/* 1 where a wait can be made behind the walk (Linux); 0 where every wait
 * is the walk's own (Windows). */
int os_can_wait_behind(void);

/* Starts work(context) on a thread of its own, every signal held off
 * there, so that interrupts come to the walk as before; 1 when it runs,
 * 0 when no thread could be had (the caller then waits itself).  One at a
 * time: the caller waits for the one before first. */
int os_start_wait_behind(void (*work)(void *), void *context);

/* 1 once the work started last has returned, what it wrote with it. */
int os_wait_behind_returned(void);

/* Waits until the work started last has returned; usable from a signal
 * handler (it polls, and sleeps between looks). */
void os_wait_for_wait_behind(void);

#endif /* REJPEG_WAIT_BEHIND_H */
