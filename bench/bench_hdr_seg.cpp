// HDR segmentation kernels next to their peers on the same input, one thread:
// - the seam cut between two working-scale exposures (500x374, CutBetweenImages
//   with its constraint masks) against Boost's boykov_kolmogorov_max_flow on
//   the same terminals and weights (graph built outside the timed loop for
//   Boost, inside ours: ours includes its own graph set-up);
// - 8-connected labelling of a 500x374 mask against
//   cv::connectedComponentsWithStats.
#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <random>
#include <vector>

#include "hdrpipe/seg/hdr_ccl.h"
#include "hdrpipe/seg/hdr_seam.h"

namespace {

// Two groups of benchmarks run here. For the seam cut, Seam() builds one pair of exposures and
// constraint masks on first use; the project's kernel receives them as frames, while the Boost
// side turns the same pixels into an explicit flow graph using Weight and the two masks. For
// labelling, each benchmark thresholds smoothed noise into a blob mask before its loop and then
// labels that mask repeatedly.
constexpr int kW = 500, kH = 374;

struct SeamInput {
  cv::Mat a, b, ma, mb;
  ImageFrame fa{}, fb{}, fma{}, fmb{};
  SeamInput() {
    a = cv::Mat(kH, kW, CV_8UC1);
    cv::Mat noise(kH, kW, CV_8UC1);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) a.at<uint8_t>(y, x) = static_cast<uint8_t>((x / 5 + y / 3) % 256);
    cv::randu(noise, 0, 12);
    // The addition saturates, so b exceeds a by 0 to 11 and stops at 255. The brightened rectangle
    // below saturates in the same way.
    b = a + noise;
    b(cv::Rect(200, 100, 120, 90)) += 60;  // a moved object
    ma = cv::Mat(kH, kW, CV_8UC1, cv::Scalar(0));
    mb = cv::Mat(kH, kW, CV_8UC1, cv::Scalar(1));
    // The left 60 columns are forced to one side through ma = 255 and the right 60 to the other
    // through mb = 0. The columns between are left for the cut to decide.
    ma(cv::Rect(0, 0, 60, kH)).setTo(255);
    mb(cv::Rect(kW - 60, 0, 60, kH)).setTo(0);
    // The frames point into the Mats of this same object, so they are filled only after the Mats
    // have their final storage.
    for (auto [f, m] : {std::make_pair(&fa, &a), std::make_pair(&fb, &b), std::make_pair(&fma, &ma),
                        std::make_pair(&fmb, &mb)})
      *f = ImageFrame{0x701, kW, kH, {m->data}, {static_cast<int32_t>(m->step)}};
  }
  // Cutting between two pixels costs little where the exposures agree or where both cross a strong
  // edge. With a = 100 and b = 110 at both ends the cost is 200 / 4 = 50; if the second pixel is
  // 40 brighter in both, 200 / 324 truncates to 0. The added 1 keeps the divisor above zero.
  int64_t Weight(int px, int py, int qx, int qy) const {
    const int ap = a.at<uint8_t>(py, px), bp = b.at<uint8_t>(py, px), aq = a.at<uint8_t>(qy, qx),
              bq = b.at<uint8_t>(qy, qx);
    return ((ap - bp) * (ap - bp) + (aq - bq) * (aq - bq)) / (4 * (std::abs(ap - aq) + std::abs(bp - bq) + 1));
  }
};

const SeamInput& Seam() {
  static const SeamInput s;
  return s;
}

void BM_HdrSeamCut(benchmark::State& st) {
  const SeamInput& s = Seam();
  cv::Mat out(kH, kW, CV_8UC1);
  ImageFrame fo{0x701, kW, kH, {out.data}, {static_cast<int32_t>(out.step)}};
  for (auto _ : st) benchmark::DoNotOptimize(HdrSeam_CutBetweenImages(0, &s.fa, &s.fb, &s.fma, &s.fmb, &fo));
}
BENCHMARK(BM_HdrSeamCut)->Unit(benchmark::kMillisecond);

void BM_BoostBkSeamCut(benchmark::State& st) {
  using Traits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
  using Graph = boost::adjacency_list<
      boost::vecS, boost::vecS, boost::directedS,
      boost::property<boost::vertex_index_t, long,
                      boost::property<boost::vertex_color_t, boost::default_color_type,
                                      boost::property<boost::vertex_distance_t, long,
                                                      boost::property<boost::vertex_predecessor_t,
                                                                      Traits::edge_descriptor>>>>,
      boost::property<boost::edge_capacity_t, long,
                      boost::property<boost::edge_residual_capacity_t, long,
                                      boost::property<boost::edge_reverse_t, Traits::edge_descriptor>>>>;
  const SeamInput& s = Seam();
  for (auto _ : st) {
    st.PauseTiming();
    // Pixels take vertices 0 to 186999, and the source and sink follow as 187000 and 187001, hence
    // n + 2 vertices.
    const int n = kW * kH, S = n, T = n + 1;
    Graph g(n + 2);
    auto cap = boost::get(boost::edge_capacity, g);
    auto rev = boost::get(boost::edge_reverse, g);
    // Boost's max-flow needs every edge to have a partner in the opposite direction, each naming
    // the other as its reverse. c is the forward capacity and r the backward one.
    auto add = [&](int u, int v, long c, long r) {
      auto e1 = boost::add_edge(u, v, g).first, e2 = boost::add_edge(v, u, g).first;
      cap[e1] = c;
      cap[e2] = r;
      rev[e1] = e2;
      rev[e2] = e1;
    };
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int i = y * kW + x;
        // The sink test comes first, so it wins if both masks constrain a pixel. A link weight is
        // at most 130050 / 4 = 32512, so even four of them stay far below 1 << 20 and cutting a
        // constraint never pays.
        if (s.mb.at<uint8_t>(y, x) == 0) add(i, T, 1 << 20, 0);
        else if (s.ma.at<uint8_t>(y, x) == 255) add(S, i, 1 << 20, 0);
        // Linking only right and down adds each neighbour pair once, and the bounds keep i + 1 and
        // i + kW inside the image. Row 0 and column 0 get no neighbour links.
        if (y >= 1 && y <= kH - 2 && x >= 1 && x <= kW - 2) {
          const long wv = s.Weight(x, y, x, y + 1), wh = s.Weight(x, y, x + 1, y);
          add(i, i + kW, wv, wv);
          add(i, i + 1, wh, wh);
        }
      }
    st.ResumeTiming();
    benchmark::DoNotOptimize(boost::boykov_kolmogorov_max_flow(g, S, T));
  }
}
BENCHMARK(BM_BoostBkSeamCut)->Unit(benchmark::kMillisecond);

cv::Mat LabelMask() {
  cv::Mat m(kH, kW, CV_8UC1), t;
  cv::randu(m, 0, 256);
  cv::blur(m, t, cv::Size(7, 7));
  // The 7x7 mean of uniform noise stays near 127.5, so this threshold marks somewhat under half
  // the pixels, in connected blobs. The comparison yields 255 or 0.
  return (t > 130);
}

void BM_HdrCclLabel(benchmark::State& st) {
  const cv::Mat m = LabelMask();
  HdrCclMap map;
  // The map is set up once and reused by every iteration, so its creation and release are not
  // timed.
  HdrCcl_Create(0, &map, 0, 0, kW, kH, static_cast<int32_t>(m.step), kH, 32768);
  for (auto _ : st) benchmark::DoNotOptimize(HdrCcl_Label(0, &map, m.data, 8, 255, 1));
  HdrCcl_Destroy(0, &map);
}
BENCHMARK(BM_HdrCclLabel)->Unit(benchmark::kMicrosecond);

void BM_CvConnectedComponentsWithStats(benchmark::State& st) {
  const cv::Mat m = LabelMask();
  cv::Mat lab, stats, cent;
  const int old = cv::getNumThreads();
  cv::setNumThreads(1);
  // 16-bit labels suffice: with 8-connectivity a 500x374 mask holds at most 250 * 187 = 46750
  // separate components.
  for (auto _ : st) benchmark::DoNotOptimize(cv::connectedComponentsWithStats(m, lab, stats, cent, 8, CV_16U));
  cv::setNumThreads(old);
}
BENCHMARK(BM_CvConnectedComponentsWithStats)->Unit(benchmark::kMicrosecond);

}  // namespace
