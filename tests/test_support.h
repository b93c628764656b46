/*
 * test_support.h: what the end-to-end tests share, one header for them
 * all: temporary folders and files (test_files.h), running the program
 * (program_runner.h), JPEG files in memory and their markers
 * (memory_jpeg.h), and the fixtures made of them (fixtures.h).
 */
#ifndef REJPEG_TEST_SUPPORT_H
#define REJPEG_TEST_SUPPORT_H

#include "fixtures.h"
#include "memory_jpeg.h"
#include "program_runner.h"
#include "test_files.h"

#endif /* REJPEG_TEST_SUPPORT_H */
