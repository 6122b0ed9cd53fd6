// Search kernels built for AVX-512 processors: the AVX2 nine-position sums,
// which with 32 vector registers keep all nine running sums in registers.
#include "encode/me_kernels.h"
#include "encode/me_sad9_x86.h"

// The kernels AVX-512 does better, laid over the AVX2 table.
void me_dsp_fill_avx512(MeDsp* d) {
  d->sad_half9 = sad9_lines2<true>;
  d->sad_full9 = sad9_lines2<false>;
}
