/*
 * jpeg_layout.cpp: the expected layout of a copy, from ITU-T T.81 Annex K
 * (example quantization tables, standard Huffman tables) and the quality-75
 * scaling, independent of how the library builds them.
 */
#include "jpeg_layout.h"

#include <stdio.h>

#include <vector>

namespace {

// The tables as the standard lays them out:
// clang-format off
const int luminance_table[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Kept row by row in natural order like the luminance table; quality_75_dqt does the reordering to
// zigzag, so reordering the entries here would scramble the expected payload.
const int chrominance_table[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

/* Huffman tables: the 16 code-length counts, then the values. */
std::vector<int> dc_luminance = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                                 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The counts must add up to the number of values after them: 3 + 9 * 1 = 12, for the values 0 to
// 11.
std::vector<int> dc_chrominance = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,
                                   0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

/* The AC tables end in runs of consecutive values; expand "lo..hi" rows. */
std::vector<int> ac_table(std::vector<int> head, std::vector<std::pair<int, int>> runs)
{
  // Both ends of a run are included: {0x43, 0x4a} appends eight values. They go after head, so the
  // counts and the irregular values must already stand there in payload order.
  for (auto run : runs)
    for (int v = run.first; v <= run.second; v++)
      head.push_back(v);
  return head;
}

// The counts add up to 162 (0x7d of them in the last length), which is 57 values written out and
// 105 from the runs.
const std::vector<int> ac_luminance = ac_table(
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d,
     0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
     0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
     0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
     0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a},
    {{0x43, 0x4a}, {0x53, 0x5a}, {0x63, 0x6a}, {0x73, 0x7a}, {0x83, 0x8a}, {0x92, 0x9a},
     {0xa2, 0xaa}, {0xb2, 0xba}, {0xc2, 0xca}, {0xd2, 0xda}, {0xe1, 0xea}, {0xf1, 0xfa}});

// Also 162 values, but split differently: 52 written out and 110 from the runs, the first of which
// starts at 0x35.
const std::vector<int> ac_chrominance = ac_table(
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77,
     0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
     0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
     0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
     0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a},
    {{0x35, 0x3a}, {0x43, 0x4a}, {0x53, 0x5a}, {0x63, 0x6a}, {0x73, 0x7a}, {0x82, 0x8a},
     {0x92, 0x9a}, {0xa2, 0xaa}, {0xb2, 0xba}, {0xc2, 0xca}, {0xd2, 0xda}, {0xe2, 0xea},
     {0xf2, 0xfa}});

/* Zigzag position k to natural index, walking the anti-diagonals. */
// clang-format on

std::vector<int> zigzag_to_natural(void)
{
  std::vector<int> order;
  // On diagonal d, row + col == d; an 8x8 block has 15 of them, 0 to 14.
  for (int d = 0; d < 15; d++) {
    for (int i = 0; i <= d; i++) {
      // Even diagonals run upwards from the left, odd ones downwards from the top, so the order
      // begins 0, 1, 8, 16, 9, 2.
      int row = (d % 2 == 0) ? d - i : i;
      int col = d - row;
      // From d = 8 on, a diagonal sticks out of the block at both ends; skipping those positions
      // leaves exactly 64 entries.
      if (row < 8 && col < 8)
        order.push_back(row * 8 + col);
    }
  }
  return order;
}

/* A DQT payload for table id at quality 75: scale factor 50. */
bytes quality_75_dqt(int id, const int *table)
{
  // The high half of this byte is the precision, 0 for 8-bit entries, so the id alone makes the
  // byte.
  bytes payload = {(unsigned char)id};
  for (int natural : zigzag_to_natural()) {
    // Adding 50 before dividing rounds to nearest: 11 gives 600 / 100 = 6, and 99 gives 50. The
    // limits 1 and 255 are those of an 8-bit entry; these tables stay within them.
    int v = (table[natural] * 50 + 50) / 100;
    payload.push_back((unsigned char)(v < 1 ? 1 : v > 255 ? 255 : v));
  }
  return payload;
}

bytes dht(int class_and_id, const std::vector<int> &table)
{
  // The high half is the class (0 DC, 1 AC), the low half the table id: 0x11 is AC table 1. The
  // counts and values follow just as the table holds them.
  bytes payload = {(unsigned char)class_and_id};
  for (int v : table)
    payload.push_back((unsigned char)v);
  return payload;
}

// sampling is the byte as SOF0 stores it, horizontal factor in the high half, vertical in the low.
// table selects the quantization table and both Huffman tables.
struct component {
  int id, sampling, table;
};

// expected_layout fills this by position, so the order of the fields matters. dqt and dht need one
// payload for each 0xDB and 0xC4 in markers, since copy_layout_errors indexes them by those
// markers.
struct layout {
  std::vector<int> markers; /* every marker from SOI to EOI, in order */
  std::vector<component> components;
  std::vector<bytes> dqt; /* payloads, in order */
  std::vector<bytes> dht;
  // Otherwise the value expected in the last byte of the APP14 payload.
  int adobe_transform; /* -1: JFIF APP0 instead */
};

layout expected_layout(fixture_kind kind)
{
  bytes q0 = quality_75_dqt(0, luminance_table), q1 = quality_75_dqt(1, chrominance_table);
  std::vector<bytes> four_tables = {dht(0x00, dc_luminance), dht(0x10, ac_luminance),
                                    dht(0x01, dc_chrominance), dht(0x11, ac_chrominance)};
  std::vector<bytes> two_tables = {dht(0x00, dc_luminance), dht(0x10, ac_luminance)};
  switch (kind) {
  case GREY:
    return {{0xD8, 0xE0, 0xDB, 0xC0, 0xC4, 0xC4, 0xDA, 0xD9}, {{1, 0x11, 0}}, {q0}, two_tables, -1};
  // No component is subsampled and all share table 0; the ids are letters, not numbers.
  case CMYK:
    return {{0xD8, 0xEE, 0xDB, 0xC0, 0xC4, 0xC4, 0xDA, 0xD9},
            {{'C', 0x11, 0}, {'M', 0x11, 0}, {'Y', 0x11, 0}, {'K', 0x11, 0}},
            {q0},
            two_tables,
            0};
  // The fourth component is treated like the first: full resolution (0x22 against 0x11) and table
  // 0.
  case YCCK:
    return {{0xD8, 0xEE, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9},
            {{1, 0x22, 0}, {2, 0x11, 1}, {3, 0x11, 1}, {4, 0x22, 0}},
            {q0, q1},
            four_tables,
            2};
  default:
    return {{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9},
            {{1, 0x22, 0}, {2, 0x11, 1}, {3, 0x11, 1}},
            {q0, q1},
            four_tables,
            -1};
  }
}

std::string hex(int v)
{
  char text[8];
  snprintf(text, sizeof(text), "%02X", v);
  return text;
}

} // namespace

// Returns an empty string when the copy matches, else a description of each difference found.
std::string copy_layout_errors(const bytes &copy, fixture_kind kind, int width, int height)
{
  layout want = expected_layout(kind);
  std::vector<segment> segments = read_markers(copy);
  std::string errors;
  std::vector<int> markers;
  for (const segment &s : segments)
    markers.push_back(s.marker);
  // Stops here on a mismatch: equal marker lists are what keep next_dqt and next_dht within the
  // expected tables below.
  if (markers != want.markers) {
    errors += "markers:";
    for (int m : markers)
      errors += " " + hex(m);
    return errors;
  }
  size_t next_dqt = 0, next_dht = 0;
  for (const segment &s : segments) {
    const bytes &p = s.payload;
    switch (s.marker) {
    case 0xE0: {
      bytes jfif = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
      if (p != jfif)
        errors += "JFIF APP0 fields differ; ";
      break;
    }
    case 0xEE:
      // The size is tested first, so the reads of the first five bytes and of p[11] stay in range.
      // The bytes between them are not compared.
      if (p.size() != 12 || std::string(p.begin(), p.begin() + 5) != "Adobe" ||
          p[11] != want.adobe_transform)
        errors += "Adobe APP14 differs; ";
      break;
    case 0xDB:
      if (p != want.dqt[next_dqt])
        errors += "quantization table " + std::to_string(next_dqt) + " differs; ";
      next_dqt++;
      break;
    case 0xC4:
      if (p != want.dht[next_dht])
        errors += "Huffman table " + std::to_string(next_dht) + " differs; ";
      next_dht++;
      break;
    case 0xC0: {
      // Sample precision, then height before width, each high byte first: a height of 480 becomes
      // 0x01, 0xE0.
      bytes sof = {8,
                   (unsigned char)(height >> 8),
                   (unsigned char)height,
                   (unsigned char)(width >> 8),
                   (unsigned char)width,
                   (unsigned char)want.components.size()};
      for (const component &c : want.components) {
        sof.push_back((unsigned char)c.id);
        sof.push_back((unsigned char)c.sampling);
        sof.push_back((unsigned char)c.table);
      }
      if (p != sof)
        errors += "SOF0 differs; ";
      break;
    }
    case 0xDA: {
      bytes sos = {(unsigned char)want.components.size()};
      for (const component &c : want.components) {
        sos.push_back((unsigned char)c.id);
        // Times 0x11 puts the same table number in both halves, the DC and the AC selector: table
        // 1 gives 0x11.
        sos.push_back((unsigned char)(c.table * 0x11));
      }
      // One sequential scan: coefficients 0 to 63 with no successive approximation.
      sos.insert(sos.end(), {0, 63, 0});
      if (p != sos)
        errors += "SOS differs; ";
      break;
    }
    }
  }
  return errors;
}
