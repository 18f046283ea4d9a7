// Read-only data of the detectors, compiled into the library from the files
// under src/detect/data/ (written by tools/gen_detect_data). The shipped
// values are generated, not trained: a trained set replaces the same files.
#ifndef VORLUNE_DETECT_DETECT_DATA_H
#define VORLUNE_DETECT_DETECT_DATA_H

#include "platform/vl_types.h"

// The head network's weight table (float32, per convolution layer its
// weights, then its biases); *count receives the number of values.
const float* DetectData_HeadWeights(i64* count);

#endif
