// The colour-score table's one definition: the generated data.
#include "common/tables/yuv_color_score_table.inc"
