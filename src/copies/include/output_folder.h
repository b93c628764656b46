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

/* Whether the output folder begin_copies opened is the photo folder itself
 * (photo_folder ends with its separator), where every copy would replace
 * its photo: by its identity, or, where that does not decide (a view of it
 * with numbers of its own: a FUSE mount of it, a network share), by a
 * probe file made in the output folder for a moment and looked for in the
 * photo folder.  Where the probe cannot tell, the answer is a doubt, and
 * says why.  Leftover probes of runs killed in that moment go from
 * output_folder (its path, with its separator) first. */
enum output_folder_answer {
  ANOTHER_FOLDER,
  THE_PHOTO_FOLDER,
  DOUBT_PROBE_TOO_LONG,      /* a path of the probe would be too long */
  DOUBT_PROBE_NOT_MADE,      /* no probe could be made in the output folder */
  DOUBT_PROBE_NOT_LOOKED_FOR /* the look for it in the photo folder failed */
};
output_folder_answer examine_output_folder(const char *photo_folder, const char *output_folder);

/* Once the output folder is known to be another folder than the photos':
 * whether copies there are made without a name, tried with one such file
 * (it takes a name there for a moment), so that nothing is ever made in
 * the photo folder itself. */
void settle_nameless_copies(const char *output_folder);

/* Removes every leftover temporary file in output_folder that no running
 * process holds: what runs killed outright left. */
void remove_abandoned_copies(const char *output_folder);

#endif /* REJPEG_OUTPUT_FOLDER_H */
