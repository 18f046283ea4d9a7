// Converts the person-segmentation TFLite graph into the CNN engine's layers
// (see seg_convert.cpp for the operator mapping) and runs that graph in plain
// float as the reference the converted nets are checked against.
#ifndef VORLUNE_TOOLS_SEG_CONVERT_SEG_CONVERT_H
#define VORLUNE_TOOLS_SEG_CONVERT_SEG_CONVERT_H

#include <string>
#include <vector>

#include "mcnn_model_writer.h"
#include "tflite_reader.h"

namespace segconv {

struct Target {
  int size = 320;                        // square input size
  std::string inName = "input_1";        // input blob name
  std::string outName = "conv2d_1/BiasAdd";
  // The engine hands the net (x - inMean) / inScale for 8-bit x; the stem
  // folds whatever brings that back to the graph's 0..1 input.
  float inMean = 0.0f, inScale = 255.0f;
  float clampLogit = 16.0f;              // |channel 1 - channel 0| limit
  // The logit in channel 0 - channel 1 instead of channel 1 - channel 0.
  bool logitInChannel0 = false;
  // A second input of one channel (a previous mask) that reaches the output
  // through a convolution of zero weights: accepted, without effect.
  std::string premaskName;
};

// Builds the net into `m` (framework 187). False with a reason on an
// operator or shape the mapping does not cover.
bool Convert(const tfl::Model& g, const Target& t, mcnnw::Model* m, std::string* err);

// Float forward of the original graph on an R,G,B image in 0..1 (HWC,
// size x size); returns the logits (size x size) before the final sigmoid.
bool Reference(const tfl::Model& g, int size, const std::vector<float>& rgb, std::vector<float>* logits,
               std::string* err);

}  // namespace segconv

#endif
