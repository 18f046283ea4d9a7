// A CPU net of the CNN engine as an OpenCV DNN net with the same layers and
// weights: the independent reference of whole-network checks and the peer of
// the network benchmarks. The net's input layers become the DNN net's inputs
// (fed with planes of the already normalised pixels: the mean and scale steps
// stay with the caller).
#ifndef VORLUNE_TESTS_SUPPORT_MCNN_DNN_H
#define VORLUNE_TESTS_SUPPORT_MCNN_DNN_H

#include <opencv2/dnn.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "cnn/core/mcnn_blob.h"
#include "cnn/cpu/mcnn_layer_params.h"
#include "cnn/cpu/mcnn_net.h"

namespace vltest {

// The converted net together with the names needed to feed it and to fetch its results. The
// weights are copies, so running it doesn't touch the source net's blobs.
struct DnnTwin {
  cv::dnn::Net net;
  std::vector<std::string> inputs;  // DNN input names, in input-layer order
  std::string last;                 // the last layer added
  std::vector<std::string> layerOf; // by image id: the DNN layer that produces it last
  // The DNN layer producing the net output called `name` ("" when none).
  std::string Output(const McnnNet* n, const char* name) const {
    // An id beyond the table gives "", as does an image that no converted layer wrote.
    const u32 id = mcGetImgIDByName(name, n->iNetOutImgNum, n->pstNetOutputImgIDMapTable);
    return id < layerOf.size() ? layerOf[id] : std::string();
  }
};

// Copies the data into a matrix that owns it; data must hold as many floats as the product of
// shape.
inline cv::Mat McnnBlobMat(const float* data, std::vector<int> shape) {
  cv::Mat m(static_cast<int>(shape.size()), shape.data(), CV_32F);
  std::memcpy(m.ptr<float>(), data, m.total() * sizeof(float));
  return m;
}

// Walks the layers in their stored order, adds a DNN counterpart for each and wires it through
// tables indexed by image id. This needs producers to come before their consumers, and image ids
// below 4096.
inline DnnTwin McnnToDnn(const McnnNet* net) {
  DnnTwin t;
  auto Blob = McnnBlobMat;
  std::vector<std::string>& names = t.layerOf;
  names.assign(4096, std::string());
  std::vector<int> producer(4096, -1);  // DNN layer id of each image (0 = the inputs)
  // Which output of the producer carries the image. It matters for the net's inputs, which all
  // share layer 0 and differ only by this number; other layers use output 0.
  std::vector<int> pin(4096, 0);
  std::vector<std::string> inputs;
  for (i32 i = 0; i < net->iLayerNum; ++i) {
    McnnLayerUnit& u = net->pstLayerUnitHead[i];
    const std::string name = "l" + std::to_string(i);
    auto out = [&](i32 k = 0) { return McnnImgId(u.stOutTensor.pstTensData[k].iImgID); };
    auto in = [&](i32 k = 0) { return McnnImgId(u.stInpTensor.pstTensData[k].iImgID); };
    cv::dnn::LayerParams lp;
    lp.name = name;
    int padLayer = -1;  // a Padding layer in front (DNN convolutions take even margins only)
    switch (u.iLayerType) {
      case MCNN_LAYER_INPIMG:
        // An input adds no DNN layer: it becomes the next output of layer 0, and continue skips
        // the adding and wiring below.
        names[out()] = "in" + std::to_string(inputs.size());
        producer[out()] = 0;
        pin[out()] = static_cast<int>(inputs.size());
        inputs.push_back(names[out()]);
        continue;
      case MCNN_LAYER_CONV: {
        const McnnConvParam* p = static_cast<const McnnConvParam*>(u.pvdLayerParam);
        lp.type = "Convolution";
        lp.set("kernel_h", p->iKnlSize_h);
        lp.set("kernel_w", p->iKnlSize_w);
        lp.set("stride_h", p->iStride_h);
        lp.set("stride_w", p->iStride_w);
        const McnnPad& pd = p->stPad;
        if (pd.iPadTop != pd.iPadBottom || pd.iPadLeft != pd.iPadRight) {
          cv::dnn::LayerParams pp;
          pp.name = name + "_pad";
          // Pairs of before and after margins for batch, channel, height and width. One extra row
          // at the bottom and one column at the right give {0, 0, 0, 0, 0, 1, 0, 1}; the
          // convolution itself then gets no margins.
          const int v[8] = {0, 0, 0, 0, pd.iPadTop, pd.iPadBottom, pd.iPadLeft, pd.iPadRight};
          pp.set("paddings", cv::dnn::DictValue::arrayInt(v, 8));
          pp.set("value", pd.fPadVal);
          padLayer = t.net.addLayer(pp.name, "Padding", pp);
        } else {
          lp.set("pad_t", pd.iPadTop);
          lp.set("pad_b", pd.iPadBottom);
          lp.set("pad_l", pd.iPadLeft);
          lp.set("pad_r", pd.iPadRight);
        }
        lp.set("group", p->iGroupNum);
        const i32 co = u.stOutTensor.pstTensData[0].iImgChnl, ci = u.stInpTensor.pstTensData[0].iImgChnl;
        lp.set("num_output", co);
        lp.set("bias_term", p->iBiasTerm == 1);
        // Each output channel sees only its group's inputs: 32 channels in 32 groups with a 3 x 3
        // kernel give {32, 1, 3, 3}.
        lp.blobs.push_back(Blob(p->stKnlMat_mcnn.pfMatData, {co, ci / p->iGroupNum, p->iKnlSize_h, p->iKnlSize_w}));
        if (p->iBiasTerm == 1) lp.blobs.push_back(Blob(p->stBias.pfVectData, {1, co}));
        break;
      }
      case MCNN_LAYER_DECONV: {
        const McnnDeConvParam* p = static_cast<const McnnDeConvParam*>(u.pvdLayerParam);
        lp.type = "Deconvolution";
        lp.set("kernel_h", p->iKnlSize_h);
        lp.set("kernel_w", p->iKnlSize_w);
        lp.set("stride_h", p->iStride_h);
        lp.set("stride_w", p->iStride_w);
        // Only the top and left margins are passed on, each standing for both sides of its axis.
        lp.set("pad_h", p->stPad.iPadTop);
        lp.set("pad_w", p->stPad.iPadLeft);
        const i32 G = p->iGroupNum > 0 ? p->iGroupNum : 1;
        lp.set("group", G);
        const i32 co = u.stOutTensor.pstTensData[0].iImgChnl, ci = u.stInpTensor.pstTensData[0].iImgChnl;
        lp.set("num_output", co);
        lp.set("bias_term", p->iBiasTerm == 1);
        const int K = p->iKnlSize_h * p->iKnlSize_w;
        cv::Mat w = Blob(p->stKnlMat_mcnn.pfMatData, {ci, co / G, p->iKnlSize_h, p->iKnlSize_w});
        // Whole kernels change places, their K values staying in order. With ci 2 and co 3, the
        // kernel for output 1 and input 0 moves from block 1 * 2 + 0 = 2 to block 0 * 3 + 1 = 1.
        // Reading from the source and writing to the copy keeps unread kernels from being
        // overwritten.
        if (p->iFramework == 187 && G == 1)  // [j][i][t] to DNN's [i][j][t]
          for (int i = 0; i < ci; ++i)
            for (int j = 0; j < co; ++j)
              std::memcpy(w.ptr<float>() + (static_cast<size_t>(i) * co + j) * K,
                          p->stKnlMat_mcnn.pfMatData + (static_cast<size_t>(j) * ci + i) * K, K * sizeof(float));
        lp.blobs.push_back(w);
        if (p->iBiasTerm == 1) lp.blobs.push_back(Blob(p->stBias.pfVectData, {1, co}));
        break;
      }
      case MCNN_LAYER_RELU: {
        const McnnReluParam* p = static_cast<const McnnReluParam*>(u.pvdLayerParam);
        if (p->iReluType == 1 || p->iReluType == 2) {
          lp.type = "PReLU";
          const i32 c = u.stInpTensor.pstTensData[0].iImgChnl;
          std::vector<float> s(c);
          // A single shared slope is repeated for every channel, so the blob has c entries in both
          // cases.
          for (i32 k = 0; k < c; ++k) s[k] = p->stSlopeData.pfVectData[p->stSlopeData.iVectLenth == 1 ? 0 : k];
          lp.blobs.push_back(Blob(s.data(), {1, c}));
        } else if (p->iReluType == 0) {
          lp.type = "ReLU";
        } else {
          lp.type = "ReLU6";
        }
        break;
      }
      case MCNN_LAYER_POOLING: {
        const McnnPoolParam* p = static_cast<const McnnPoolParam*>(u.pvdLayerParam);
        lp.type = "Pooling";
        lp.set("pool", p->iPoolMethod == 0 ? "max" : "ave");
        // The window is then the whole plane, so kernel and stride are left unset.
        if (p->iGlobalPooling == 1) {
          lp.set("global_pooling", true);
          break;
        }
        lp.set("kernel_h", p->iKernelHgt);
        lp.set("kernel_w", p->iKernelWth);
        lp.set("stride_h", p->iStrideHgt);
        lp.set("stride_w", p->iStrideWth);
        break;
      }
      case MCNN_LAYER_CONCAT:
        lp.type = "Concat";
        lp.set("axis", 1);
        break;
      case MCNN_LAYER_BN: {
        const McnnBnParam* p = static_cast<const McnnBnParam*>(u.pvdLayerParam);
        lp.type = "Scale";
        lp.set("bias_term", true);
        // Scale takes the multiplier first and the offset second, so the layer computes B * x + A:
        // with B 2 and A 1, an input of 3 gives 7. Swapping the blobs would still build a net, but
        // with other results.
        lp.blobs.push_back(Blob(p->stBParam.pfVectData, {1, p->stBParam.iVectLenth}));
        lp.blobs.push_back(Blob(p->stAParam.pfVectData, {1, p->stAParam.iVectLenth}));
        break;
      }
      case MCNN_LAYER_ELTWISE: {
        const McnnEltwiseParam* p = static_cast<const McnnEltwiseParam*>(u.pvdLayerParam);
        const McnnImage& b = u.stInpTensor.pstTensData[1];
        // Scale without blobs takes its factors from the second input, one per channel, which is
        // how a 1 x 1 plane spreads over the first input. Other shapes go to Eltwise, where an
        // operation that is neither product nor maximum becomes a sum.
        if (p->iEltOp == MCNN_ELT_PROD && b.iImgHgt == 1 && b.iImgWth == 1) {
          lp.type = "Scale";  // a per-channel gate replicated over the plane
          lp.set("axis", 1);
          lp.set("bias_term", false);
        } else {
          lp.type = "Eltwise";
          lp.set("operation", p->iEltOp == MCNN_ELT_PROD ? "prod" : (p->iEltOp == MCNN_ELT_MAX ? "max" : "sum"));
        }
        break;
      }
      case MCNN_LAYER_SIGMOID:
        lp.type = "Sigmoid";
        break;
      case MCNN_LAYER_UPSAMPLE: {  // factor 2, multiplier 1
        lp.type = "Resize";
        lp.set("interpolation", "nearest");
        // The target size is read from the output image, so no factor has to be passed.
        lp.set("height", u.stOutTensor.pstTensData[0].iImgHgt);
        lp.set("width", u.stOutTensor.pstTensData[0].iImgWth);
        break;
      }
      case MCNN_LAYER_RESIZE_BILINEAR:
        lp.type = "Resize";
        lp.set("interpolation", "bilinear");
        // Corner pixels map onto corner pixels: going from 3 to 5 columns, the source step is (3 -
        // 1) / (5 - 1) = 0.5.
        lp.set("align_corners", true);
        lp.set("height", u.stOutTensor.pstTensData[0].iImgHgt);
        lp.set("width", u.stOutTensor.pstTensData[0].iImgWth);
        break;
      default:
        // Layer types not listed above pass their input through unchanged.
        lp.type = "Identity";
    }
    const int id = t.net.addLayer(name, lp.type, lp);
    if (padLayer >= 0) {
      // The padding layer takes over the link from the image's producer, and the convolution reads
      // only the padded result.
      t.net.connect(producer[in(0)], pin[in(0)], padLayer, 0);
      t.net.connect(padLayer, 0, id, 0);
    } else {
      for (i32 k = 0; k < u.stInpTensor.iTensLen; ++k) t.net.connect(producer[in(k)], pin[in(k)], id, k);
    }
    // Recorded only after the inputs are connected: a layer that writes to its own input image
    // must first be wired to the previous producer, or it would be linked to itself. Later readers
    // of that image then get this layer.
    names[out()] = name;
    producer[out()] = id;
    pin[out()] = 0;
    t.last = name;
  }
  // The order of the names fixes the output numbers of layer 0, so it must match the pins given
  // out in the loop.
  t.net.setInputsNames(std::vector<cv::String>(inputs.begin(), inputs.end()));
  t.net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  t.net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  t.inputs = inputs;
  return t;
}

}  // namespace vltest

#endif
