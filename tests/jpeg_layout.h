/*
 * jpeg_layout.h: checks that a copy has exactly the layout of a baseline
 * quality-75 file as the program writes it, read from its markers.
 */
#ifndef REJPEG_JPEG_LAYOUT_H
#define REJPEG_JPEG_LAYOUT_H

#include <string>

#include "test_support.h"

/* What the copy of a source with this many components and colour space
 * must look like; an empty string when it does, else what differs. */
std::string copy_layout_errors(const bytes &copy, fixture_kind kind, int width, int height);

#endif /* REJPEG_JPEG_LAYOUT_H */
