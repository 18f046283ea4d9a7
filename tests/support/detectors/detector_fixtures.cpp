/*
 * Supplies the head, subject and face detectors with fixture weights and tables and creates
 * detectors from them. Each set is built on first use in a function-local static and then shared
 * by later calls, so the pointers handed out stay valid until the program exits. The create
 * functions pass on the status of the detector's own create call.
 */
#include "support/detectors/detector_fixtures.h"

#include <cstdint>

#include "face/face_tables.h"
#include "head_weights.h"
#include "mcnn_model_writer.h"
#include "subject_nets.h"

namespace vltest {

namespace {

alignas(4) const u32 kS1[] = {
#include "support/face_tables/face_s1.inc"
};
alignas(4) const u32 kS2[] = {
#include "support/face_tables/face_s2.inc"
};
alignas(4) const u32 kS2M[] = {
#include "support/face_tables/face_s2m.inc"
};
alignas(4) const u32 kS3[] = {
#include "support/face_tables/face_s3.inc"
};
alignas(4) const u32 kS3M[] = {
#include "support/face_tables/face_s3m.inc"
};

// The model points into this object's own vectors, so a copy would still refer to the source's
// buffers.
struct SubjectBlobs {
  std::vector<float> proto;
  std::vector<uint8_t> weights;
  SubjectNetModel model;
  explicit SubjectBlobs(int side) {
    mcnnw::Model m(1, 3);
    subjectnets::Build(m, side, subjectnets::Heads::kFixture);
    proto = m.Proto();
    weights = m.Weights();
    // Taken last, because filling the vectors sets their addresses; proto is counted in floats,
    // weights in bytes.
    model = SubjectNetModel{proto.data(), static_cast<u32>(proto.size()), weights.data(), weights.size()};
  }
};

}  // namespace

const std::vector<float>& FixtureHeadWeights() {
  static const std::vector<float> table = headweights::Make(headweights::Variant::kFixture);
  return table;
}

i32 CreateFixtureHead(MemHandle mem, i32 maxBoxes, QhdHandle** out) {
  const std::vector<float>& t = FixtureHeadWeights();
  // The length is a count of floats, not bytes.
  return QHD_CreateWithWeights(mem, maxBoxes, t.data(), static_cast<i64>(t.size()), out);
}

const SubjectNetModel* FixtureSubjectModel(int side) {
  // The first call builds both sizes, whichever side it asks for; sides other than 256 and 192 get
  // null.
  static const SubjectBlobs full(256), region(192);
  return side == 256 ? &full.model : (side == 192 ? &region.model : nullptr);
}

i32 CreateFixtureSubject(MemHandle mem, SubjectDetCtx** out) {
  return SubjectDet_CreateWithModels(mem, FixtureSubjectModel(256), FixtureSubjectModel(192), out);
}

const FaceTableBlob* FixtureFaceTables() {
  static const struct Tables {
    FaceTableBlob t[FACE_TAB_COUNT];
    Tables() {
      // Must run before the assignments below, which replace five entries; the others keep the
      // library's tables.
      for (i32 i = 0; i < FACE_TAB_COUNT; ++i) t[i] = FaceTables_Get(i);
      t[FACE_TAB_S1] = {kS1, sizeof(kS1)};
      t[FACE_TAB_S2] = {kS2, sizeof(kS2)};
      t[FACE_TAB_S2M] = {kS2M, sizeof(kS2M)};
      t[FACE_TAB_S3] = {kS3, sizeof(kS3)};
      t[FACE_TAB_S3M] = {kS3M, sizeof(kS3M)};
    }
  } tables;
  return tables.t;
}

i32 CreateFixtureFace(MemHandle mem, FaceDetHandle* out, i32 orientMode, i32 scale, i32 maxFaces) {
  return FaceDet_CreateWithTables(mem, out, orientMode, scale, maxFaces, FixtureFaceTables());
}

}  // namespace vltest
