/*
 * driver.h: the batch walk over one folder.
 */
#ifndef REJPEG_DRIVER_H
#define REJPEG_DRIVER_H

/* Copies every *.jpg of folder into its subfolder outfile.  Returns 1 when
 * the search cannot start (or the folder's paths do not fit), 0 when the
 * walk has ended; main ends with status 1 either way, so it does not look
 * at it. */
int compress_folder(const char *folder);

#endif /* REJPEG_DRIVER_H */
