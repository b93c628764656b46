/*
 * test_files.h: temporary folders and the files in them, for the tests.
 */
#ifndef REJPEG_TEST_FILES_H
#define REJPEG_TEST_FILES_H

#include <stddef.h>

#include <string>
#include <vector>

typedef std::vector<unsigned char> bytes;

std::string make_temp_folder(void);        /* a new, empty folder */
void remove_tree(const std::string &path); /* rm -rf, never into a mount */
bytes read_file(const std::string &path);
void write_file(const std::string &path, const bytes &data);
void write_text(const std::string &path, const std::string &text);
bool path_exists(const std::string &path); /* lstat: links count too */
void make_folder(const std::string &path);
/* Creates the nested folders of a path of exactly length bytes below base
 * (base itself exists); returns the path. */
std::string make_folder_of_length(const std::string &base, size_t length);
/* Names of the entries of a folder, sorted bytewise. */
std::vector<std::string> list_folder(const std::string &path);

/* Undoes every mount whose mount point lies in folder (deepest first,
 * detached at once: a FUSE view's daemon lets go, a file system goes once
 * its last holder does), and says what it undid, one mount a line, or
 * nothing: what a test's own guards left behind, for its fixture's
 * teardown.  Every loop device whose backing file lies there is detached
 * as well, or, where a file system detached this way still holds it,
 * goes once that does (not said: a disk a slow holder keeps a while goes
 * so on any road). */
std::string undo_mounts_in(const std::string &folder);

/* Much unwritten data in the system changes how the program waits for its
 * copies: a test that keeps much of it unwritten holds this exclusively
 * while it does, and a test that counts the program's calls holds it
 * shared, for as long as the test runs (a lock on the folder of the test
 * programs, which every test process of the build shares). */
void hold_unwritten_data_turn(bool exclusive);

#endif /* REJPEG_TEST_FILES_H */
