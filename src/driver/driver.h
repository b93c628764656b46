/*
 * driver.h: the batch walk over one folder.
 */
#ifndef REJPEG_DRIVER_H
#define REJPEG_DRIVER_H

/* Copies every *.jpg of folder into its subfolder outfile.  Returns 1 when
 * the search cannot start (or the folder's paths do not fit), 0 when the
 * walk has ended; main ends with status 1 either way, so it does not look
 * at it.  *search_error gets the code the search error text showed (3
 * for a folder that is not there), or 0 when none was shown. */
int compress_folder(const char *folder, int *search_error);

#endif /* REJPEG_DRIVER_H */
