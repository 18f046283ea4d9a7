// Converts OpenCV Haar cascades (stumps on 20 x 20 windows with two- and
// three-rectangle upright features) into the engine's rectangle-feature
// table format: each feature maps onto types 0..4 (with the sign its weights
// give), each stump becomes a 48-bin lookup (bin 0 below the split, 1..47 at
// or above it), leaves and stage thresholds in units of 2^-14.
//
//   face_cascade_convert FRONTAL.xml PROFILE.xml OUT_DIR
//
// writes OUT_DIR/face_v1.inc (frontal), face_v2.inc (profile) and
// face_v2m.inc (its mirror twin), and OUT_DIR/LICENSE.cascades with the
// notices the two cascades carry.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "face/face_table_writer.h"

namespace {

using facetab::Rect;
using facetab::RectFeature;
using facetab::RectModel;
using facetab::RectStage;

constexpr double kSplitUnit = 268435456.0;  // 2^28: value x norm of a unit feature value
constexpr double kLeafUnit = 16384.0;
constexpr int32_t kBinScale = 8192;         // bin = floor((t + 128) / 256)

struct WRect {
  Rect r;
  float w;
};

// Type and sign of an OpenCV feature: value = sign x (the type's value).
bool MapFeature(const std::vector<WRect>& rs, RectFeature* f, int* sign) {
  if (rs.size() < 2 || rs[0].w != -1.0f) return false;
  const Rect a = rs[0].r, b = rs[1].r;
  if (rs.size() == 2 && rs[1].w == 2.0f) {
    if (b.y == a.y && b.h == a.h && 2 * b.w == a.w) {
      f->type = 0;
      f->r1 = a;
      f->r2 = {a.x, a.y, b.w, a.h};
      if (b.x == a.x) *sign = 1;
      else if (b.x == a.x + b.w) *sign = -1;
      else return false;
      return true;
    }
    if (b.x == a.x && b.w == a.w && 2 * b.h == a.h) {
      f->type = 1;
      f->r1 = a;
      f->r2 = {a.x, a.y, a.w, b.h};
      if (b.y == a.y) *sign = 1;
      else if (b.y == a.y + b.h) *sign = -1;
      else return false;
      return true;
    }
    return false;
  }
  if (rs.size() == 2 && rs[1].w == 3.0f) {
    if (b.y == a.y && b.h == a.h && 3 * b.w == a.w && b.x == a.x + b.w) {
      f->type = 2;
    } else if (b.x == a.x && b.w == a.w && 3 * b.h == a.h && b.y == a.y + b.h) {
      f->type = 3;
    } else {
      return false;
    }
    f->r1 = a;
    f->r2 = b;
    *sign = 1;
    return true;
  }
  if (rs.size() == 3 && rs[1].w == 2.0f && rs[2].w == 2.0f) {
    const Rect c = rs[2].r;
    if (2 * b.w != a.w || 2 * b.h != a.h || c.w != b.w || c.h != b.h) return false;
    const int hw = b.w, hh = b.h;
    auto quad = [&](const Rect& q) { return ((q.x - a.x) / hw) + 2 * ((q.y - a.y) / hh); };
    const int qb = quad(b), qc = quad(c);
    f->type = 4;
    f->r1 = a;
    f->r2 = {a.x, a.y, hw, hh};
    f->r3 = {a.x + hw, a.y + hh, hw, hh};
    if ((qb == 0 && qc == 3) || (qb == 3 && qc == 0)) *sign = 1;
    else if ((qb == 1 && qc == 2) || (qb == 2 && qc == 1)) *sign = -1;
    else return false;
    return true;
  }
  return false;
}

int16_t Leaf(double v) {
  const long q = std::lround(v * kLeafUnit);
  if (q > 32767 || q < -32768) throw std::runtime_error("leaf value out of range");
  return static_cast<int16_t>(q);
}

RectModel Convert(const std::string& path) {
  cv::FileStorage fs(path, cv::FileStorage::READ);
  if (!fs.isOpened()) throw std::runtime_error("cannot read " + path);
  const cv::FileNode root = fs["cascade"];
  if ((int)root["width"] != 20 || (int)root["height"] != 20) throw std::runtime_error("window is not 20 x 20");
  std::vector<std::vector<WRect>> feats;
  for (const cv::FileNode& fn : root["features"]) {
    if (!fn["tilted"].empty() && (int)fn["tilted"] != 0) throw std::runtime_error("tilted feature");
    std::vector<WRect> rs;
    for (const cv::FileNode& rn : fn["rects"]) {
      std::vector<float> v;
      rn >> v;
      if (v.size() != 5) throw std::runtime_error("bad rectangle");
      rs.push_back({{(int)v[0], (int)v[1], (int)v[2], (int)v[3]}, v[4]});
    }
    feats.push_back(rs);
  }
  RectModel m;
  for (const cv::FileNode& sn : root["stages"]) {
    RectStage st;
    const double thr = (double)sn["stageThreshold"];
    st.threshold = static_cast<int32_t>(std::lround(thr * kLeafUnit)) - 1;  // passes when the sum reaches thr
    for (const cv::FileNode& wn : sn["weakClassifiers"]) {
      std::vector<double> nodes, leaves;
      wn["internalNodes"] >> nodes;
      wn["leafValues"] >> leaves;
      if (nodes.size() != 4 || leaves.size() != 2) throw std::runtime_error("not a stump");
      const int idx = static_cast<int>(nodes[2]);
      const double split = static_cast<float>(nodes[3]);
      RectFeature f;
      int sign = 1;
      if (idx < 0 || idx >= (int)feats.size() || !MapFeature(feats[idx], &f, &sign))
        throw std::runtime_error("feature without a type");
      // value < split takes the left leaf. With sign +1 bin 0 holds raw x norm
      // below split x 2^28; with sign -1 (value = -raw) bins 1..47 hold
      // raw x norm above -split x 2^28, which is where the left leaf applies.
      const double at = sign > 0 ? split * kSplitUnit : -split * kSplitUnit + 1.0;
      f.c = static_cast<int32_t>(std::llround(at)) - (1 << 21) + 8192;
      f.d = kBinScale;
      const int16_t lo = Leaf(sign > 0 ? leaves[0] : leaves[1]);
      const int16_t hi = Leaf(sign > 0 ? leaves[1] : leaves[0]);
      f.lut[0] = lo;
      for (int b = 1; b < facetab::kBins; ++b) f.lut[b] = hi;
      st.features.push_back(f);
    }
    m.stages.push_back(st);
  }
  return m;
}

std::string Notice(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string t = ss.str();
  const size_t a = t.find("<!--"), b = t.find("-->");
  if (a == std::string::npos || b == std::string::npos) throw std::runtime_error("no notice in " + path);
  return t.substr(a + 4, b - a - 4);
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string Base(const std::string& p) {
  const size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FRONTAL.xml PROFILE.xml OUT_DIR\n", argv[0]);
    return 2;
  }
  try {
    const RectModel frontal = Convert(argv[1]);
    const RectModel profile = Convert(argv[2]);
    const std::string dir = argv[3];
    WriteText(dir + "/face_v1.inc", facetab::ToArrayText(facetab::WriteRect(frontal, false)));
    WriteText(dir + "/face_v2.inc", facetab::ToArrayText(facetab::WriteRect(profile, false)));
    WriteText(dir + "/face_v2m.inc", facetab::ToArrayText(facetab::WriteRect(facetab::MirrorRect(profile), true)));
    WriteText(dir + "/LICENSE.cascades",
              "The verification tables face_v1.inc, face_v2.inc and face_v2m.inc are converted from\n"
              "OpenCV's " + Base(argv[1]) + " and " + Base(argv[2]) +
                  " (Debian package opencv-data).\nTheir notices follow.\n\n== " + Base(argv[1]) + "\n" +
                  Notice(argv[1]) + "\n== " + Base(argv[2]) + "\n" + Notice(argv[2]));
    std::printf("frontal %zu stages, profile %zu stages\n", frontal.stages.size(), profile.stages.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
