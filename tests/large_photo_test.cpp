/*
 * large_photo_test.cpp: the largest photo the program promises to copy, a
 * 160-megapixel frame made at test time.  Its pixel buffer (four times the
 * decoded picture, 1.92 GB) only fits the 32-bit Windows program because it
 * is large-address-aware; the 64-bit Linux build takes it as it is.  Each
 * run holds well over a gigabyte, so CTest runs these one at a time.
 */
#include <gtest/gtest.h>

#include "folder_test.h"

namespace {

TEST_F(folder_test, a_160_megapixel_photo_is_copied)
{
  fixture_options o = colour(2, 2);
  o.width = 16000;
  o.height = 10000;
  o.quality = 75;
  bytes source = make_jpeg(o);
  put("big.jpg", source);

  run_result r = run_rejpeg({program_path(dir)}, root);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, eol(CREATED + START + written("big.jpg")));
  bytes copy = copy_of("big.jpg");
  bytes want = reference_copy(source, 75);
  EXPECT_EQ(copy.size(), want.size());
  EXPECT_TRUE(copy == want) << "the copy differs from the library's own encoding";
}

} // namespace
