/*
 * output_folder.h: the folder the copies go to, examined and opened once
 * at the start of a run (output_folder.cpp), and swept of what killed runs
 * left at its end.
 */
#ifndef REJPEG_OUTPUT_FOLDER_H
#define REJPEG_OUTPUT_FOLDER_H

/* Before the first copy into output_folder (which ends in its separator):
 * opens it for the run, and plans from what its file system does how
 * copies there are made durable and how many a batch may hold. */
void begin_copies(const char *output_folder);

/* 1 when the output folder begin_copies opened is the photo folder itself
 * (photo_folder ends with its separator), where every copy would replace
 * its photo: by its identity, or, for a view of it with numbers of its own
 * (a FUSE mount of it, a network share), by a file made in the output
 * folder for a moment and looked for in the photo folder. */
int output_folder_is_photo_folder(const char *photo_folder);

/* Removes every leftover temporary file in output_folder that no running
 * process holds: what runs killed outright left. */
void remove_abandoned_copies(const char *output_folder);

#endif /* REJPEG_OUTPUT_FOLDER_H */
