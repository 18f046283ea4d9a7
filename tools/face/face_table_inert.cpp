// Writes the still detector's built-in detection tables (src/face/tables)
// from the tables face_table_gen trained on the synthetic face pattern
// (tests/support/face_tables, the tests' fixtures): the same tables with
// every stage threshold out of reach (facetab::InertPair), so that the
// library finds no face in any picture until trained detection tables
// replace them. A test checks that the stored tables are what this writes.
//
//   face_table_inert FIXTURE_DIR OUT_DIR
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "face/face_table_writer.h"

namespace {

bool Read(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  *out = facetab::FromArrayText(text.str());
  return in.good() || in.eof() ? !out->empty() : false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FIXTURE_DIR OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string in = argv[1], out = argv[2];
  // Each table with the table its lookups come from (a twin's partner).
  const char* const tables[][2] = {{"face_s1", nullptr},   {"face_s2", nullptr}, {"face_s2m", "face_s2"},
                                   {"face_s3", nullptr},   {"face_s3m", "face_s3"}};
  for (const auto& t : tables) {
    std::vector<uint8_t> table, partner;
    if (!Read(in + "/" + t[0] + ".inc", &table) || (t[1] && !Read(in + "/" + t[1] + ".inc", &partner))) {
      std::fprintf(stderr, "cannot read %s/%s.inc\n", in.c_str(), t[0]);
      return 1;
    }
    const std::vector<uint8_t> inert = facetab::InertPair(table, t[1] ? &partner : nullptr);
    if (inert.empty()) {
      std::fprintf(stderr, "%s/%s.inc is not a pixel-pair table\n", in.c_str(), t[0]);
      return 1;
    }
    const std::string path = out + "/" + t[0] + ".inc";
    std::ofstream o(path);
    o << facetab::ToArrayText(inert);
    if (!o) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
