// Small pixel-pair tables that fire on the synthetic face pattern, for tests
// and benchmarks that need hits (the built-in tracker tables are inert).
//
// Each weak classifier compares two block means that the drawn pattern
// orders reliably (a dark eye against a cheek, hair against the forehead);
// it passes when the normalised difference reaches the smallest one seen on
// the pattern, and a stage passes only when all of its classifiers do. The
// classifiers are picked greedily to reject the most windows of the given
// photos. Window statistics, normalisation and binning are the engine's.
#ifndef VORLUNE_TOOLS_FACE_FACE_FIXTURE_TABLES_H
#define VORLUNE_TOOLS_FACE_FACE_FIXTURE_TABLES_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "face/face_pattern.h"
#include "face/face_table_writer.h"

namespace facetab {

// A further pose the early stages of a model pass (a frontal cascade's
// first stages also pass the side views, as trained ones do).
struct EarlyPose {
  PatternPose pose;
  float angle;
  float lift;
  bool mirror;
};

struct FixtureSpec {
  PatternPose pose = kPatternFrontal;
  float angle = 0.0f;       // turn of the pattern in the window, degrees counter-clockwise
  float lift = 0.09f;       // pattern centre above the window centre, in window sides
  int stages = 7;           // stages that test the pattern
  int weakPerStage = 10;    // at most 10
  int rejectingTail = 0;    // further stages that reject every window
  std::vector<EarlyPose> earlyPoses;
  int earlyStages = 0;      // stages that pass earlyPoses too
  uint32_t seed = 1;
};

// The model; negatives are 8-bit grey or BGR photos to take windows from.
PairModel PatternPairModel(const FixtureSpec& spec, const std::vector<cv::Mat>& negatives);

// The opencv-doc sample photos the fixtures learn their negatives from
// (empty when the package is missing).
std::vector<cv::Mat> FixturePhotos();

// The six tracker tables (frontal with 3 rejecting stages, default, profile
// with 1 and its mirror, +30 degrees with 1 and its mirror) as stored bytes,
// built once per process. With a cache file they are read from it when it
// holds this builder's tables, and written to it otherwise (through a
// temporary file and a rename, so that processes running at once never see
// half a file).
const std::vector<std::vector<uint8_t>>& TrackerFixtureTables(const char* cacheFile = nullptr);

}  // namespace facetab

#endif
