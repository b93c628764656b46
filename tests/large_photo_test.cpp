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

/* The same photo after one whose buffer is 1.6 GB: the Windows
 * program, which keeps a picture's block for the next, must give that one
 * back before it asks for the larger, or the two do not fit its address
 * space.  A small photo after them takes the large block as it is. */
TEST_F(folder_test, a_160_megapixel_photo_after_a_large_one_is_copied)
{
  struct photo {
    const char *name;
    int width, height;
  };
  const photo photos[] = {{"a.jpg", 15000, 9000}, {"b.jpg", 16000, 10000}, {"c.jpg", 67, 45}};
  std::map<std::string, bytes> sources;
  std::string want_out = CREATED + START;
  for (const photo &p : photos) {
    fixture_options o = colour(2, 2);
    o.width = p.width;
    o.height = p.height;
    o.quality = 75;
    sources[p.name] = make_jpeg(o);
    put(p.name, sources[p.name]);
    want_out += written(p.name);
  }

  run_result r = run_rejpeg({program_path(dir)}, root);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, eol(want_out));
  for (const photo &p : photos) {
    SCOPED_TRACE(p.name);
    bytes copy = copy_of(p.name);
    EXPECT_TRUE(copy == reference_copy(sources[p.name], 75))
        << "the copy differs from the library's own encoding";
  }
}

} // namespace
