// Mesh stages: the smoothing against an exact solve, level refits, coverage
// weights, the corner refit, the cell stage's statuses and fallbacks.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "night/registration/night_fits.h"
#include "night/registration/night_global.h"
#include "night/registration/night_mesh.h"

namespace {

void Identity(f64 (*m)[9], int n) {
  for (int c = 0; c < n; ++c)
    for (int k = 0; k < 9; ++k) m[c][k] = (k % 4 == 0) ? 1 : 0;
}

void Pairs(NightPointList* s, NightPointList* d, int n, double dx, double dy, unsigned seed, double x0, double x1,
           double y0, double y1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(x0, x1), uy(y0, y1);
  for (int i = 0; i < n; ++i) {
    const double x = ux(rng), y = uy(rng);
    NightArray_PushBack(s, NightPoint2f{float(x), float(y)});
    NightArray_PushBack(d, NightPoint2f{float(x + dx), float(y + dy)});
  }
}

}  // namespace

TEST(NightMesh, SmoothingSolvesTheGridSystem) {
  for (int n : {6, 12}) {
    const int N = n * n;
    Eigen::MatrixXd A = Eigen::MatrixXd::Identity(N, N);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const int i = y * n + x;
        const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& q : nb)
          if (q[0] >= 0 && q[1] >= 0 && q[0] < n && q[1] < n) A(i, i) += 0.1, A(i, q[1] * n + q[0]) = -0.1;
      }
    std::mt19937 rng(n);
    std::uniform_real_distribution<double> u(-5, 5);
    std::vector<f64> mesh(9 * N);
    for (double& v : mesh) v = u(rng);
    std::vector<f32> out(9 * N);
    ASSERT_EQ(NightReg_SmoothMesh(0, reinterpret_cast<f64(*)[9]>(mesh.data()), reinterpret_cast<f32(*)[9]>(out.data()),
                                  n, n),
              0);
    for (int k = 0; k < 8; ++k) {
      Eigen::VectorXd b(N);
      for (int i = 0; i < N; ++i) b[i] = mesh[9 * i + k];
      const Eigen::VectorXd x = A.partialPivLu().solve(b);
      for (int i = 0; i < N; ++i) ASSERT_NEAR(out[9 * i + k], x[i], 1e-5 * (1 + std::fabs(x[i]))) << n << " " << k;
    }
    for (int i = 0; i < N; ++i) EXPECT_EQ(out[9 * i + 8], 1.0f);
  }
  // A constant mesh stays; a corner bump spreads to its two neighbours.
  f64 m[36][9];
  Identity(m, 36);
  for (auto& c : m) c[2] = 3.5, c[5] = -2;
  f32 out[36][9];
  ASSERT_EQ(NightReg_SmoothMesh(0, m, out, 6, 6), 0);
  for (const auto& c : out) {
    EXPECT_NEAR(c[2], 3.5f, 1e-5);
    EXPECT_NEAR(c[5], -2.0f, 1e-5);
  }
  Identity(m, 36);
  m[0][2] = 10;
  ASSERT_EQ(NightReg_SmoothMesh(0, m, out, 6, 6), 0);
  EXPECT_LT(out[0][2], 10.0f);
  EXPECT_GT(out[1][2], 0.0f);
  EXPECT_GT(out[6][2], 0.0f);
  f64 m81[81][9];
  Identity(m81, 81);
  f32 o81[81][9];
  EXPECT_EQ(NightReg_SmoothMesh(0, m81, o81, 9, 9), NIGHT_REG_BAD_ARG);
  EXPECT_EQ(NightReg_SmoothMesh(0, m, out, 6, 4), NIGHT_REG_BAD_ARG);
  EXPECT_EQ(NightReg_SmoothMesh(0, nullptr, out, 6, 6), NIGHT_REG_BAD_ARG);
}

TEST(NightMesh, LevelRefitRules) {
  NightMeshState st;
  st.fitKind = NIGHT_FIT_HOMOGRAPHY;
  const int W = 1200, H = 1200;
  const double cw = std::trunc(W / 5.9);  // 6 x 6 cells of 203 px
  f64 mesh[36][9];
  Identity(mesh, 36);
  u8 labels[36] = {};
  labels[1] = 1;
  NightArrayHolder<NightPoint2f> s, d;
  Pairs(s.get(), d.get(), 6, 4, -3, 1, 10, cw - 10, 10, cw - 10);           // cell 0: six pairs
  Pairs(s.get(), d.get(), 8, 4, -3, 2, cw + 10, 2 * cw - 10, 10, cw - 10);  // cell 1: labelled
  Pairs(s.get(), d.get(), 5, 4, -3, 3, 10, cw - 10, cw + 10, 2 * cw - 10);  // cell 6: five pairs
  ASSERT_EQ(NightReg_RefineMeshLevel(&st, mesh, labels, s.get(), d.get(), W, H, 6, 6), 0);
  EXPECT_NEAR(mesh[0][2], 4, 1e-3);
  EXPECT_NEAR(mesh[0][5], -3, 1e-3);
  EXPECT_EQ(mesh[1][2], 0);  // label 1 keeps its model
  EXPECT_EQ(mesh[6][2], 0);  // five pairs are too few
  // A shear beyond the limit: the homography is refused and so is the affine
  // refit; a plausible model is kept.
  NightArrayHolder<NightPoint2f> s2, d2;
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(10, cw - 10);
  for (int i = 0; i < 10; ++i) {
    const double x = u(rng), y = u(rng);
    NightArray_PushBack(s2.get(), NightPoint2f{float(x), float(y)});
    NightArray_PushBack(d2.get(), NightPoint2f{float(x + 0.1 * y), float(y)});
  }
  Identity(mesh, 36);
  ASSERT_EQ(NightReg_RefineMeshLevel(&st, mesh, nullptr, s2.get(), d2.get(), W, H, 6, 6), 0);
  EXPECT_EQ(mesh[0][1], 0);
  EXPECT_EQ(NightReg_RefineMeshLevel(&st, nullptr, nullptr, s2.get(), d2.get(), W, H, 6, 6), NIGHT_REG_BAD_ARG);
  NightArray_Resize(d2.get(), 9);
  EXPECT_EQ(NightReg_RefineMeshLevel(&st, mesh, nullptr, s2.get(), d2.get(), W, H, 6, 6), NIGHT_REG_BAD_ARG);
}

// A frame 1081 wide in 12 columns: cells of trunc(1081 / 11.9) = 90 px put
// x = 1080 in column 12; it belongs to the last column.
TEST(NightMesh, LastColumnClamped) {
  NightMeshState st;
  st.fitKind = NIGHT_FIT_HOMOGRAPHY;
  f64 mesh[144][9];
  Identity(mesh, 144);
  NightArrayHolder<NightPoint2f> s, d;
  const float ys[] = {1082, 1090, 1100, 1110, 1120, 1130, 1140};
  const float xs[] = {1080, 1000, 1080, 1010, 1080, 1020, 1040};
  for (int i = 0; i < 7; ++i) {
    NightArray_PushBack(s.get(), NightPoint2f{xs[i], ys[i]});
    NightArray_PushBack(d.get(), NightPoint2f{xs[i] + 2, ys[i] + 1});
  }
  ASSERT_EQ(NightReg_RefineMeshLevel(&st, mesh, nullptr, s.get(), d.get(), 1081, 1150, 12, 12), 0);
  EXPECT_NEAR(mesh[143][2], 2, 1e-3);
  EXPECT_NEAR(mesh[143][5], 1, 1e-3);
}

TEST(NightMesh, CoverageWeightsAndCornerRefit) {
  NightMeshState st;
  st.frameCount = 2;
  st.gridSize = 12;
  st.levelMode = 2;
  ASSERT_EQ(NightMesh_AllocFrames(&st), 0);
  NightArrayHolder<NightPoint2f> pts, dummy;
  Pairs(pts.get(), dummy.get(), 29, 0, 0, 5, 0, 1199, 0, 899);
  const i64 size = NightMesh_Size(1200, 900);
  NightMesh_CoverageWeights(&st, pts.get(), size, 1);
  EXPECT_EQ(st.records[1].ready, 0u);
  NightArray_PushBack(pts.get(), NightPoint2f{600, 450});
  NightMesh_CoverageWeights(&st, pts.get(), size, 1);
  EXPECT_EQ(st.records[1].ready, 1u);
  for (int i = 0; i < 144; ++i) {
    EXPECT_GE(st.records[1].weights[i], 0.06f - 1e-6f);
    EXPECT_LE(st.records[1].weights[i], 1.0f + 1e-6f);
  }
  // An identity mesh stays the identity; a shifted one keeps its shift.
  std::vector<f32> t(9 * 144);
  NightReg_SetIdentity(t.data(), 144);
  NightMesh_RefineCellTransforms(&st, t.data(), size, 1);
  for (int c = 0; c < 144; ++c) {
    EXPECT_NEAR(t[9 * c + 0], 1, 1e-4);
    EXPECT_NEAR(t[9 * c + 2], 0, 5e-3);  // float corners up to 1200 px
  }
  for (int c = 0; c < 144; ++c) t[9 * c + 2] = 2.5f;
  NightMesh_RefineCellTransforms(&st, t.data(), size, 1);
  // Refits from float corners: the cell centres move by the shift.
  for (int c = 0; c < 144; ++c) {
    const f32* m = t.data() + 9 * c;
    const double x = (c % 12) * 100 + 50, y = (c / 12) * 75 + 37.5;
    const double w = m[6] * x + m[7] * y + 1;
    EXPECT_NEAR((m[0] * x + m[1] * y + m[2]) / w, x + 2.5, 0.01);
    EXPECT_NEAR((m[3] * x + m[4] * y + m[5]) / w, y, 0.01);
  }
  // Not ready: nothing changes.
  st.records[0].ready = 0;
  t[2] = 7;
  NightMesh_RefineCellTransforms(&st, t.data(), size, 0);
  EXPECT_EQ(t[2], 7.0f);
}

TEST(NightMesh, CellStageStatusesAndFallbacks) {
  const int W = 1500, H = 1200;
  u8 labels[9] = {};
  f64 models[9][9], G[9];
  f32 region[9];
  {
    NightArrayHolder<NightPoint2f> s, d;
    Pairs(s.get(), d.get(), 9, 3, 0, 1, 0, W - 1, 0, H - 1);
    EXPECT_EQ(NightReg_EstimateCells(0, nullptr, nullptr, labels, s.get(), d.get(), models, G, region, W, H),
              NIGHT_REG_BAD_ARG);
  }
  {
    // One shift everywhere: G is the shift and so is every cell.
    NightArrayHolder<NightPoint2f> s, d;
    Pairs(s.get(), d.get(), 200, 3, -2, 2, 0, W - 1, 0, H - 1);
    std::memset(models, 0, sizeof(models));
    ASSERT_EQ(NightReg_EstimateCells(0, nullptr, nullptr, labels, s.get(), d.get(), models, G, region, W, H), 0);
    EXPECT_NEAR(G[2], 3, 1e-3);
    EXPECT_NEAR(G[5], -2, 1e-3);
    EXPECT_EQ(s.size(), 200);
    for (auto& m : models) {
      EXPECT_NEAR(m[2] / m[8], 3, 1e-2);
      EXPECT_NEAR(m[5] / m[8], -2, 1e-2);
    }
  }
  {
    // 60 pairs of which 45 follow the shift: fewer than 50 selected.
    NightArrayHolder<NightPoint2f> s, d;
    Pairs(s.get(), d.get(), 45, 3, -2, 3, 0, W - 1, 0, H - 1);
    Pairs(s.get(), d.get(), 15, 60, 40, 4, 0, W - 1, 0, H - 1);
    EXPECT_EQ(NightReg_EstimateCells(0, nullptr, nullptr, labels, s.get(), d.get(), models, G, region, W, H),
              NIGHT_REG_NO_MESH);
  }
  // The mesh path's fallback on the same pairs: every cell the accepted
  // global affine model.
  NightMeshState st;
  st.frameCount = 1, st.gridSize = 12, st.levelMode = 2, st.fitKind = NIGHT_FIT_HOMOGRAPHY;
  ASSERT_EQ(NightMesh_AllocFrames(&st), 0);
  NightArrayHolder<NightPoint2f> s, d;
  Pairs(s.get(), d.get(), 45, 3, -2, 3, 0, W - 1, 0, H - 1);
  Pairs(s.get(), d.get(), 15, 60, 40, 4, 0, W - 1, 0, H - 1);
  std::vector<f32> mesh(9 * 144, 0.f);
  u8 lab[NIGHT_LABEL_BYTES] = {};
  ASSERT_EQ(NightReg_EstimateMesh(&st, nullptr, nullptr, lab, s.get(), d.get(), mesh.data(), region, W, H, 12, 12, 0), 0);
  for (int c = 0; c < 144; ++c) {
    EXPECT_NEAR(mesh[9 * c + 2], 3, 1e-2);
    EXPECT_EQ(mesh[9 * c + 6], 0.0f);
    EXPECT_EQ(mesh[9 * c + 8], 1.0f);
  }
  // A grid of 9 cells a side: status 2.
  NightArrayHolder<NightPoint2f> s9, d9;
  Pairs(s9.get(), d9.get(), 200, 3, -2, 2, 0, W - 1, 0, H - 1);
  std::vector<f32> m9(9 * 81);
  EXPECT_EQ(NightReg_EstimateMesh(&st, nullptr, nullptr, lab, s9.get(), d9.get(), m9.data(), region, W, H, 9, 9, 0),
            NIGHT_REG_BAD_ARG);
}

// Under a guide mask: a 255 region with 3 pairs gets the rest model as its
// region model and loses its pairs.
TEST(NightMesh, MaskRegionWithFewPairs) {
  const int W = 1500, H = 1200;
  std::vector<u8> mask(300 * 240, 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) mask[y * 300 + x] = 255;  // frame area x, y < 100
  ImageFrame mf{PIXFMT_GRAY8, 300, 240, {mask.data()}, {300}};
  NightArrayHolder<NightPoint2f> s, d;
  Pairs(s.get(), d.get(), 3, 9, 9, 5, 5, 95, 5, 95);
  Pairs(s.get(), d.get(), 150, 3, -2, 6, 200, W - 1, 200, H - 1);
  u8 labels[9] = {};
  f64 models[9][9] = {}, G[9];
  f32 region[9];
  ASSERT_EQ(NightReg_EstimateCells(0, nullptr, &mf, labels, s.get(), d.get(), models, G, region, W, H), 0);
  EXPECT_NEAR(region[2] / region[8], 3, 1e-2);
  EXPECT_NEAR(region[5] / region[8], -2, 1e-2);
  for (int i = 0; i < s.size(); ++i) EXPECT_FALSE(s[i].x < 100 && s[i].y < 100);
}

// The mask under a source point is read by the width ratio for columns and
// the height ratio for rows: with a mask of another aspect, a labelled cell's
// 255 region holds only its own 30 pairs, and its model is theirs.
TEST(NightMesh, MaskOfAnotherAspect) {
  const int W = 1500, H = 1200;
  std::vector<u8> mask(300 * 120, 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) mask[y * 300 + x] = 255;  // frame x < 100, y < 100
  ImageFrame mf{PIXFMT_GRAY8, 300, 120, {mask.data()}, {300}};
  NightArrayHolder<NightPoint2f> s, d;
  Pairs(s.get(), d.get(), 30, 9, 9, 7, 2, 98, 2, 98);
  // Under the height ratio (0.1) these would read mask columns below 20.
  Pairs(s.get(), d.get(), 60, 3, -2, 8, 110, 190, 2, 98);
  Pairs(s.get(), d.get(), 150, 3, -2, 9, 200, W - 1, 200, H - 1);
  u8 labels[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  f64 models[9][9] = {}, G[9];
  f32 region[9];
  ASSERT_EQ(NightReg_EstimateCells(0, nullptr, &mf, labels, s.get(), d.get(), models, G, region, W, H), 0);
  EXPECT_NEAR(region[2] / region[8], 9, 1e-2);
  EXPECT_NEAR(region[5] / region[8], 9, 1e-2);
  EXPECT_NEAR(models[0][2] / models[0][8], 9, 1e-2);  // the labelled cell takes the region model
}
