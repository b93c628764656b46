/*
 * file_identity.h: whether two paths name one file, so that a copy is
 * never written over the photo it is made from, nor outfile taken for a
 * folder of its own when it is the photo folder itself.  One source file
 * per platform defines it: posix/file_identity_posix.cpp and
 * win32/file_identity_win32.cpp.
 */
#ifndef REJPEG_FILE_IDENTITY_H
#define REJPEG_FILE_IDENTITY_H

/* 1 when a and b, links followed, are one file or folder: the same device
 * and inode (on Windows the same volume serial and file index).  0 when
 * they are not, or when either cannot be examined. */
int names_same_file(const char *a, const char *b);

#endif /* REJPEG_FILE_IDENTITY_H */
