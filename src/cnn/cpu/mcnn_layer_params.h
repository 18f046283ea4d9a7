// Layer records of the CPU net: one per layer type, each in its own header
// (mcnn_param_<kind>.h) beside its layer; this one gathers them for the code
// that sees every kind. Members are in the order the loaders fill them: the
// proto loaders fill the hyper-parameters, the weight loaders point the
// vectors and matrices into the net's parameter block, and the forward loop
// copies the current image records and thread count in before each layer
// runs.
#ifndef VORLUNE_CNN_CPU_MCNN_LAYER_PARAMS_H
#define VORLUNE_CNN_CPU_MCNN_LAYER_PARAMS_H

#include "cnn/cpu/mcnn_param_bn.h"
#include "cnn/cpu/mcnn_param_conv.h"
#include "cnn/cpu/mcnn_param_dropout.h"
#include "cnn/cpu/mcnn_param_eltwise.h"
#include "cnn/cpu/mcnn_param_fc.h"
#include "cnn/cpu/mcnn_param_lrn.h"
#include "cnn/cpu/mcnn_param_pool.h"
#include "cnn/cpu/mcnn_param_relu.h"
#include "cnn/cpu/mcnn_param_softmax.h"
#include "cnn/cpu/mcnn_param_deconv.h"
#include "cnn/cpu/mcnn_param_inpimg.h"
#include "cnn/cpu/mcnn_param_concat.h"
#include "cnn/cpu/mcnn_param_scale.h"
#include "cnn/cpu/mcnn_param_roipool.h"
#include "cnn/cpu/mcnn_param_sigmoid.h"
#include "cnn/cpu/mcnn_param_upsample.h"
#include "cnn/cpu/mcnn_param_slice.h"
#include "cnn/cpu/mcnn_param_normalize.h"
#include "cnn/cpu/mcnn_param_flatten.h"
#include "cnn/cpu/mcnn_param_detout.h"
#include "cnn/cpu/mcnn_param_reshape.h"
#include "cnn/cpu/mcnn_param_priorbox.h"
#include "cnn/cpu/mcnn_param_shuffle.h"
#include "cnn/cpu/mcnn_param_permute.h"
#include "cnn/cpu/mcnn_param_resize.h"
#include "cnn/cpu/mcnn_param_proposal.h"

#endif
