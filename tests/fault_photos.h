/*
 * fault_photos.h: the folder both system-call fault tables run over
 * (syscall_fault_test.cpp, windows_syscall_fault_test.cpp): its photos,
 * the outfile of earlier copies and leftovers, and the messages that name
 * a file.
 */
#ifndef REJPEG_FAULT_PHOTOS_H
#define REJPEG_FAULT_PHOTOS_H

#include <string>
#include <vector>

#include "folder_test.h"

struct photo {
  std::string name;
  bytes source, copy, earlier; /* the library's q75 copy, a whole earlier copy */
};

/* Small photos, each its own bytes, in the order of the walk; three are
 * larger than the library reads at once, so that a read can fail inside a
 * photo's data. */
const std::vector<photo> &photos(void);

/* The index of the photo of that name; photos().size() when none is. */
size_t photo_index(const std::string &name);

/* Over earlier copies: every third name has one, and runs killed outright
 * left temporary files (PLANTED, holding PLANTED_TEXT), for photos and for
 * names no longer there. */
bool has_earlier_copy(size_t index);
extern const std::vector<std::string> PLANTED;
extern const std::string PLANTED_TEXT;

/* A fresh outfile (none), or one over earlier copies of the first count
 * photos. */
enum outfile_state { FRESH, EARLIER };
void prepare_outfile(const std::string &dir, outfile_state state, size_t count = photos().size());

/* The messages on standard error that name a file after them. */
extern const std::vector<std::string> MESSAGES_NAMING_A_FILE;

/* The photo a line on standard error names after its message, or empty. */
std::string photo_named(const std::string &line, const std::string &dir);

#endif /* REJPEG_FAULT_PHOTOS_H */
