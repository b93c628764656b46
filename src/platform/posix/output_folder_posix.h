/*
 * output_folder_posix.h: the output folder copy_os_posix.cpp opened, for
 * the journal's calls beside it (copy_journal_posix.cpp).
 */
#ifndef REJPEG_OUTPUT_FOLDER_POSIX_H
#define REJPEG_OUTPUT_FOLDER_POSIX_H

/* Its descriptor, -1 before it is open. */
int output_folder_descriptor(void);

/* Its file system's statfs type, 0 where it could not be read. */
long output_folder_type(void);

#endif /* REJPEG_OUTPUT_FOLDER_POSIX_H */
