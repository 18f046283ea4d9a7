/*
 * Unpacks a NumPy array by hand: the whole archive is read into memory, its first zip entry is
 * copied or inflated with zlib, and the text header decides how the body becomes a float matrix. A
 * check that fails returns an empty matrix, which the pair loader turns into a false ok flag.
 */
#include "support/npz_reader.h"

#include <zlib.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <vector>

namespace vltest {

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The caller sizes out to the expected length beforehand; a stream that ends short of it or would
// overrun it gives false.
bool Inflate(const uint8_t* src, size_t n, std::vector<uint8_t>* out) {
  z_stream z{};
  // Negative window bits select raw deflate, since zip entries carry no zlib header or checksum.
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(src);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  const int r = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return r == Z_STREAM_END && z.total_out == out->size();
}

}  // namespace

cv::Mat ReadNpzFloat2D(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  const std::vector<uint8_t> zip((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (zip.size() < 30 || Le32(zip.data()) != 0x04034b50u) return {};
  const uint16_t method = Le16(&zip[8]);
  const uint32_t csize = Le32(&zip[18]), usize = Le32(&zip[22]);
  // The entry's name and extra field, both of variable length, follow the 30 fixed bytes: a 9-byte
  // name and 20 extra bytes put the data at 59.
  const size_t data = 30 + static_cast<size_t>(Le16(&zip[26])) + Le16(&zip[28]);
  if (data + csize > zip.size()) return {};
  std::vector<uint8_t> npy(usize);
  if (method == 0) {
    if (csize != usize) return {};
    std::memcpy(npy.data(), &zip[data], usize);
  } else if (method != 8 || !Inflate(&zip[data], csize, &npy)) {
    return {};
  }
  if (npy.size() < 10 || std::memcmp(npy.data(), "\x93NUMPY", 6) != 0) return {};
  const int major = npy[6];
  // Version 1 stores a 2-byte header length and later ones 4 bytes, so the text starts at 10 or
  // 12; version 1 with length 118 puts the body at 128.
  const size_t hlen = major == 1 ? Le16(&npy[8]) : Le32(&npy[8]);
  const size_t body = (major == 1 ? 10 : 12) + hlen;
  const std::string header(npy.begin() + (major == 1 ? 10 : 12), npy.begin() + static_cast<long>(body));
  std::smatch m;
  if (header.find("'fortran_order': False") == std::string::npos) return {};
  if (!std::regex_search(header, m, std::regex("'descr': '<f([48])'"))) return {};
  const int bytes = m[1] == "4" ? 4 : 8;
  if (!std::regex_search(header, m, std::regex("'shape': \\((\\d+), (\\d+)\\)"))) return {};
  const int rows = std::stoi(m[1]), cols = std::stoi(m[2]);
  if (body + static_cast<size_t>(rows) * cols * bytes > npy.size()) return {};
  cv::Mat out(rows, cols, CV_32F);
  for (int i = 0; i < rows * cols; ++i) {
    const uint8_t* p = &npy[body + static_cast<size_t>(i) * bytes];
    if (bytes == 4) {
      float v;
      const uint32_t u = Le32(p);
      std::memcpy(&v, &u, 4);
      out.at<float>(i / cols, i % cols) = v;
    } else {
      const uint64_t u = Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
      double v;
      std::memcpy(&v, &u, 8);
      out.at<float>(i / cols, i % cols) = static_cast<float>(v);
    }
  }
  return out;
}

MotorcyclePair LoadMotorcyclePair() {
  const std::string dir = "/usr/lib/python3/dist-packages/skimage/data/";
  MotorcyclePair p;
  p.left = cv::imread(dir + "motorcycle_left.png");
  p.right = cv::imread(dir + "motorcycle_right.png");
  p.disp = ReadNpzFloat2D(dir + "motorcycle_disp.npz");
  // An empty disparity matrix is 0 x 0 and cannot match a loaded picture, so this comparison also
  // catches a failed read.
  p.ok = !p.left.empty() && !p.right.empty() && p.disp.size() == p.left.size();
  return p;
}

}  // namespace vltest
