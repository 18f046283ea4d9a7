// Thread count of a layer's OpenMP regions.
//
// A layer entry asks for its record's count (4 when the record holds 0) for
// the duration of the layer. Layers may run from several threads at once
// (worker-pool tasks, separate engines), each opening its own team; their
// teams share the processors, so a layer takes at most its share of them:
// max(1, processors / layers running at once), never more than it asked
// for. Results never depend on the count.
#ifndef VORLUNE_CNN_CPU_MCNN_OMP_H
#define VORLUNE_CNN_CPU_MCNN_OMP_H

#include "platform/vl_types.h"

class McnnLayerThreads {
 public:
  explicit McnnLayerThreads(i32 requested);
  ~McnnLayerThreads();
  McnnLayerThreads(const McnnLayerThreads&) = delete;
  McnnLayerThreads& operator=(const McnnLayerThreads&) = delete;
  // The count this layer runs with.
  i32 Count() const { return count_; }

 private:
  i32 count_;
};

// Layers running now (test and benchmark view).
i32 McnnLayersRunning();
// With 0, every layer takes the count it asks for whatever else runs (the
// benchmark's comparison); 1 (the default) shares the processors.
void McnnLayerThreads_ShareProcessors(int on);

#endif
