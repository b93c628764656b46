/*
 * fault_photos.cpp: the folder of the system-call fault tables
 * (fault_photos.h).
 */
#include "fault_photos.h"

#include <stdio.h>

const std::vector<photo> &photos(void)
{
  static const std::vector<photo> set = [] {
    std::vector<photo> made;
    for (int i = 0; i < 72; i++) {
      fixture_options o = colour(2, 2);
      o.width = 16 + i % 23;
      o.height = 12 + i % 7;
      if (i == 7 || i == 36 || i == 65) {
        o.width = 300 + i;
        o.height = 220;
      }
      char name[16];
      snprintf(name, sizeof(name), "p%02d.jpg", i);
      photo p;
      p.name = name;
      p.source = make_jpeg(o);
      p.copy = reference_copy(p.source, 75);
      p.earlier = reference_copy(p.source, 50);
      made.push_back(p);
    }
    return made;
  }();
  return set;
}

size_t photo_index(const std::string &name)
{
  size_t i = 0;
  while (i < photos().size() && photos()[i].name != name)
    i++;
  return i;
}

bool has_earlier_copy(size_t index)
{
  return index % 3 == 0;
}
const std::vector<std::string> PLANTED = {"p10" + TEMPORARY_SUFFIX, "p30" + TEMPORARY_SUFFIX,
                                          "p50" + TEMPORARY_SUFFIX, "gone1" + TEMPORARY_SUFFIX,
                                          "gone2" + TEMPORARY_SUFFIX};
const std::string PLANTED_TEXT = "half a copy";

void prepare_outfile(const std::string &dir, outfile_state state, size_t count)
{
  std::string outfile = dir + "/outfile";
  remove_tree(outfile);
  if (state == FRESH)
    return;
  make_folder(outfile);
  for (size_t i = 0; i < count; i++)
    if (has_earlier_copy(i))
      write_file(outfile + "/" + photos()[i].name, photos()[i].earlier);
  for (const std::string &name : PLANTED)
    write_text(outfile + "/" + name, PLANTED_TEXT);
}

const std::vector<std::string> MESSAGES_NAMING_A_FILE = {
    "can't open ", "can't write ", "can't read ", "not enough memory to decode ",
    "can't recompress "};

std::string photo_named(const std::string &line, const std::string &dir)
{
  for (const std::string &message : MESSAGES_NAMING_A_FILE) {
    if (line.compare(0, message.size(), message) != 0)
      continue;
    std::string path = line.substr(message.size());
    path = path.substr(0, path.find(':'));
    for (const photo &p : photos())
      if (path == dir + "/" + p.name || path == dir + "/outfile/" + p.name)
        return p.name;
  }
  return "";
}
