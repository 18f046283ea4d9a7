// Embeds the network blobs, converted from a trained person-segmentation
// model (VL_MCNN_TRAINED_DIR, data/cnn): the segmentation and HDR networks
// and the depth engine's two-class network (a person mask standing in for
// its depth classes).
#include "cnn/mcnn_model_data.h"

#ifndef VL_MCNN_DATA_DIR
#error "VL_MCNN_DATA_DIR names the folder of the generated network blobs"
#endif

#ifndef VL_MCNN_TRAINED_DIR
#error "VL_MCNN_TRAINED_DIR names the folder of the converted network blobs"
#endif

// Places the file's bytes in read-only data between the labels sym and sym_end. The 16-byte
// alignment lets a proto blob be read as floats, hidden visibility keeps the labels from being
// exported, and extern "C" makes the declared names match the assembler's.
#define VL_EMBED_FROM(sym, dir, file)                                                                                  \
  __asm__(".pushsection .rodata\n.balign 16\n.globl " #sym "\n.hidden " #sym "\n" #sym                      \
          ":\n.incbin \"" dir "/" file "\"\n.globl " #sym "_end\n.hidden " #sym "_end\n" #sym    \
          "_end:\n.popsection\n");                                                                           \
  extern "C" const u8 sym[];                                                                                 \
  extern "C" const u8 sym##_end[];

#define VL_EMBED(sym, file) VL_EMBED_FROM(sym, VL_MCNN_DATA_DIR, file)
// The folder macro must expand to a quoted string, because it is joined to the neighbouring
// literals to form the path.
#define VL_EMBED_TRAINED(sym, file) VL_EMBED_FROM(sym, VL_MCNN_TRAINED_DIR, file)

VL_EMBED_TRAINED(mcnn_depth_proto, "depth_proto.bin")
VL_EMBED_TRAINED(mcnn_depth_weights, "depth_weights.bin")
VL_EMBED_TRAINED(mcnn_seg_proto, "seg_proto.bin")
VL_EMBED_TRAINED(mcnn_seg_weights, "seg_weights.bin")
VL_EMBED_TRAINED(mcnn_hdr_proto, "hdr_proto.bin")
VL_EMBED_TRAINED(mcnn_hdr_weights, "hdr_weights.bin")

namespace {
// The length is the distance between the labels, so b and e must belong to one blob. Padding for
// the next blob's alignment follows the end label and is not counted.
McnnBlob Blob(const u8* b, const u8* e) { return McnnBlob{b, static_cast<u64>(e - b)}; }
}  // namespace

// The returned blob points straight into the program's read-only data: it must be neither written
// nor freed.
McnnBlob mcDepthNetProto(void) { return Blob(mcnn_depth_proto, mcnn_depth_proto_end); }
McnnBlob mcDepthNetWeights(void) { return Blob(mcnn_depth_weights, mcnn_depth_weights_end); }
McnnBlob mcSegNetProto(void) { return Blob(mcnn_seg_proto, mcnn_seg_proto_end); }
McnnBlob mcSegNetWeights(void) { return Blob(mcnn_seg_weights, mcnn_seg_weights_end); }
McnnBlob mcHdrNetProto(void) { return Blob(mcnn_hdr_proto, mcnn_hdr_proto_end); }
McnnBlob mcHdrNetWeights(void) { return Blob(mcnn_hdr_weights, mcnn_hdr_weights_end); }
