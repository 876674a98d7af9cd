#pragma once
// The row kernels behind the BGRA <-> NV12 conversions, one set per instruction set, for the
// converters and for the tests and benchmarks that hold every path to the scalar output.
// All of them compute the BT.709 limited-range integer formulas exactly:
//   Y = ((47 R + 157 G + 16 B + 128) >> 8) + 16
//   U = ((-26 R - 87 G + 112 B + 128) >> 8) + 128,  V = ((112 R - 102 G - 10 B + 128) >> 8) + 128
//     (R, G, B of a 2 x 2 block, each the sum of the four components >> 2)
//   C = (Y - 16) 298, D = U - 128, E = V - 128
//   B = (C + 541 D + 128) >> 8, G = (C - 55 D - 136 E + 128) >> 8, R = (C + 459 E + 128) >> 8,
//     each clamped to 0..255

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/cpu_features.hpp"

namespace ov::color {

using Kernel = SimdLevel;
using ov::toString;

inline bool supported(Kernel kernel) {
    return cpuSupports(kernel);
}
inline Kernel best() {  // the fastest kernel this CPU runs
    return bestSimdLevel();
}

// Two output rows from two rows of width BGRA pixels (width even): luma into y0 and y1,
// U, V pairs into uv. Alpha is ignored.
using BgraRowPairFn = void (*)(const uint8_t* row0, const uint8_t* row1, int32_t width, uint8_t* y0,
                               uint8_t* y1, uint8_t* uv);

// One row of width BGRA pixels (A = 255) from a luma row and its chroma row of U, V pairs;
// pixel x takes the pair at column x with its lowest bit cleared, so an odd width reads one
// whole pair for its last pixel.
using Nv12RowFn = void (*)(const uint8_t* luma, const uint8_t* chroma, int32_t width,
                           uint8_t* bgra);

BgraRowPairFn bgraRowPair(Kernel kernel);  // kernel must be supported
Nv12RowFn nv12Row(Kernel kernel);

void bgraRowPairScalar(const uint8_t* row0, const uint8_t* row1, int32_t width, uint8_t* y0,
                       uint8_t* y1, uint8_t* uv);
void bgraRowPairSse2(const uint8_t* row0, const uint8_t* row1, int32_t width, uint8_t* y0,
                     uint8_t* y1, uint8_t* uv);
void bgraRowPairAvx2(const uint8_t* row0, const uint8_t* row1, int32_t width, uint8_t* y0,
                     uint8_t* y1, uint8_t* uv);

void nv12RowScalar(const uint8_t* luma, const uint8_t* chroma, int32_t width, uint8_t* bgra);
void nv12RowSse2(const uint8_t* luma, const uint8_t* chroma, int32_t width, uint8_t* bgra);
void nv12RowAvx2(const uint8_t* luma, const uint8_t* chroma, int32_t width, uint8_t* bgra);

// Nearest-neighbour column selection for scaling, built once per frame: output column x
// takes source column columns[x] = min(x * sourceWidth / width, sourceWidth - 1).
struct ColumnMap {
    static constexpr int32_t kGroup = 8;    // output pixels per permuted group
    static constexpr int32_t kWindow = 16;  // source pixels one group may draw from

    int32_t sourceWidth = 0;
    std::vector<int32_t> columns;
    // The leading fastGroups groups of 8 output pixels each draw from the 16 source pixels
    // starting at their first column; offsets holds column - first column for each pixel.
    int32_t fastGroups = 0;
    std::vector<int32_t> offsets;

    void build(int32_t sourceWidth, int32_t width);
    bool identity() const;
};

// Two output rows from two whole source rows whose columns are picked through map (its size
// is the output width, even); scratch holds at least 8 * width bytes.
using BgraMappedRowPairFn = void (*)(const uint8_t* source0, const uint8_t* source1,
                                     const ColumnMap& map, uint8_t* y0, uint8_t* y1, uint8_t* uv,
                                     uint8_t* scratch);

BgraMappedRowPairFn bgraMappedRowPair(Kernel kernel);

void bgraRowPairMappedScalar(const uint8_t* source0, const uint8_t* source1, const ColumnMap& map,
                             uint8_t* y0, uint8_t* y1, uint8_t* uv, uint8_t* scratch);
void bgraRowPairMappedSse2(const uint8_t* source0, const uint8_t* source1, const ColumnMap& map,
                           uint8_t* y0, uint8_t* y1, uint8_t* uv, uint8_t* scratch);
// Picks the pixels with permutes straight into the registers of the conversion.
void bgraRowPairMappedAvx2(const uint8_t* source0, const uint8_t* source1, const ColumnMap& map,
                           uint8_t* y0, uint8_t* y1, uint8_t* uv, uint8_t* scratch);

}  // namespace ov::color
