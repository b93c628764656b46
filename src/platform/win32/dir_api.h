/*
 * dir_api.h (Windows)
 *
 * On Windows the folder walk's directory and string calls are the system's
 * own; this header only adds the separator and the console choice.
 */
#ifndef REJPEG_DIR_API_H
#define REJPEG_DIR_API_H

#include <windows.h>

#define PATH_SEPARATOR "\\"

/* Always 0: the texts go out as code-page-936 bytes. */
int console_wants_utf8(void);

/* Nothing to set up: the system heap serves large blocks directly. */
void prepare_picture_heap(void);

#endif /* REJPEG_DIR_API_H */
