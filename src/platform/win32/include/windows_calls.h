/*
 * windows_calls.h (Windows)
 *
 * On Windows the folder walk's directory and string calls are the system's
 * own; this header only adds the separator.
 */
#ifndef REJPEG_WINDOWS_CALLS_H
#define REJPEG_WINDOWS_CALLS_H

#include <windows.h>

#define PATH_SEPARATOR "\\"

#endif /* REJPEG_WINDOWS_CALLS_H */
