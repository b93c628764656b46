/*
 * copy_plan.h: how copies into the output folder are made and become
 * durable, planned once a run from what its file system does
 * (output_folder.cpp) and followed by the batch (copy_batch.cpp).
 */
#ifndef REJPEG_COPY_PLAN_H
#define REJPEG_COPY_PLAN_H

/* A batch ends after BATCH_COPIES copies (FIRST_BATCH_COPIES but on a
 * device timed quick) or BATCH_BYTES of them, when their final paths
 * would no longer fit in BATCH_NAME_BYTES, or when the open files it may
 * hold run out (wait_choice.h gives every such threshold). */

struct copy_plan {
  int batch_capacity;    /* copies a batch may hold open at once, 1 to
                            BATCH_COPIES; 1: each is forced alone, where one
                            wait for the whole file system cannot be
                            trusted */
  int folder_each_batch; /* the folder is forced after each batch's moves,
                            not only once, at the end of the run */
  int wait_covers_names; /* a batch's wait makes the names the batch before
                            took last */
  int nameless;          /* copies are written to files without a name */
  int folds_case;        /* the folder finds an entry under any case of its
                            name: a copy's may be another photo's copy's */
  int own_file;          /* a batch may wait for its own copies only, and
                            commit the journal through a file of the run's
                            own (os_commit_through_own_file) */
  int waits_behind;      /* a batch's wait may be made behind the walk
                            (wait_behind.h) while the next batch is written:
                            two batches open at once */
};

/* 0 when final_path's name was not in the output folder when its copies
 * began (its listing before the walk, where copies are made without a
 * name and the folder tells letter case apart): nothing of the run's
 * start stands there, and whatever stands there since makes the copy's
 * link fail (EEXIST), which then replaces it as a copy over an earlier
 * one.  1 when it was, or may have been (no listing). */
int listed_at_start(const char *final_path);

/* Starts the run's records of copies afresh, under plan, which stays
 * where it is (output_folder.cpp's) and is read from there. */
void start_copy_run(const copy_plan *plan);

#endif /* REJPEG_COPY_PLAN_H */
