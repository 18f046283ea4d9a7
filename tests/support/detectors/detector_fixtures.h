// Detectors that find things, for the tests that need hits. The library's
// built-in weights and detection tables are generated stand-ins made inert
// (they find nothing on any picture); these fixtures are the same networks
// and tables with their live variants:
// - head: the head network with the fixture weight table, whose objectness
//   lets a share of the predictions pass (tools/detect/head_weights.h);
// - subject: both box networks with their fixture heads, whose logits sit
//   near known biases (tools/detect/subject_nets.h);
// - face: the built-in verification tables with the detection tables the
//   table generator trained on the synthetic face pattern
//   (tests/support/face_tables).
#ifndef VORLUNE_TESTS_SUPPORT_DETECTORS_DETECTOR_FIXTURES_H
#define VORLUNE_TESTS_SUPPORT_DETECTORS_DETECTOR_FIXTURES_H

#include <vector>

#include "detect/qhd_detect.h"
#include "detect/subject_det.h"
#include "face/face_det.h"

namespace vltest {

// The head network's fixture weight table.
const std::vector<float>& FixtureHeadWeights();
i32 CreateFixtureHead(MemHandle mem, i32 maxBoxes, QhdHandle** out);

// The fixture blobs of the subject network of `side` (256 or 192).
const SubjectNetModel* FixtureSubjectModel(int side);
i32 CreateFixtureSubject(MemHandle mem, SubjectDetCtx** out);

// All FACE_TAB_COUNT tables of the fixture face detector.
const FaceTableBlob* FixtureFaceTables();
i32 CreateFixtureFace(MemHandle mem, FaceDetHandle* out, i32 orientMode, i32 scale, i32 maxFaces);

}  // namespace vltest

#endif
