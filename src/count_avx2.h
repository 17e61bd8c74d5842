// Where the compiler can target AVX2 for one function (x86 under GCC or
// Clang): its intrinsics, and NORSVIK_AVX2 for the paths built with them.
// haveAvx2() (count_kernels.h) says at run time whether the processor
// has it.
#ifndef NORSVIK_AVX2_H
#define NORSVIK_AVX2_H

#if (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define NORSVIK_AVX2 1
#endif

#endif
