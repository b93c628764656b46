/*
 * dir_api.h (Windows)
 *
 * On Windows the folder walk's directory and string calls are the system's
 * own; this header only adds the separator.
 */
#ifndef REJPEG_DIR_API_H
#define REJPEG_DIR_API_H

#include <windows.h>

#define PATH_SEPARATOR "\\"

#endif /* REJPEG_DIR_API_H */
