// A quote row as flat as it gets, and the decode floor that fills it: the benchmarks
// compare the plug-in's push path against the 42 values of a push record written into
// 60 cells of a tag and a number. Inline, so that each program's loop decodes as if it
// had written the decode itself. Plain functions of their arguments; safe on any thread.
#ifndef ZIDIDIRERA_BENCH_FLAT_ROW_H_
#define ZIDIDIRERA_BENCH_FLAT_ROW_H_

#include <cstddef>
#include <cstdint>

#include "vendor/tds_records.h"

namespace bench {

struct FlatCell {
  union {
    int64_t integer;
    double real;
  };
  int64_t kind;
};
struct FlatRow {
  FlatCell cells[60];
};

// Column of each pushed value in the 60-column layout.
inline constexpr int kInt1Column = 52;
inline constexpr int kDouble10Column = 13;
inline constexpr int kSide1PriceColumns[10] = {23, 22, 21, 20, 19, 18, 17, 16, 15, 14};
inline constexpr int kSide2PriceColumns[10] = {12, 11, 10, 9, 8, 7, 6, 5, 4, 3};
inline constexpr int kSide1VolumeColumns[10] = {38, 39, 40, 41, 42, 43, 44, 45, 46, 47};
inline constexpr int kSide2VolumeColumns[10] = {37, 36, 35, 34, 33, 32, 31, 30, 29, 28};

inline void SetInteger(FlatCell& cell, int32_t value) {
  cell.integer = value;
  cell.kind = 1;
}
inline void SetReal(FlatCell& cell, double value) {
  cell.real = value;
  cell.kind = 2;
}

// The decode floor: the 42 values of a push record into a flat row.
inline void DecodePush(const unsigned char* record, FlatRow& row) {
  namespace push = tds::push;
  SetInteger(row.cells[kInt1Column], tds::ReadInt32(record, push::kInt1));
  SetReal(row.cells[kDouble10Column], tds::ReadDouble(record, push::kDouble10));
  for (std::size_t k = 0; k < 10; ++k) {
    SetReal(row.cells[kSide1PriceColumns[k]], tds::ReadDouble(record, push::kSide1Prices + 8 * k));
    SetInteger(row.cells[kSide1VolumeColumns[k]],
               tds::ReadInt32(record, push::kSide1Volumes + 4 * k));
    SetReal(row.cells[kSide2PriceColumns[k]], tds::ReadDouble(record, push::kSide2Prices + 8 * k));
    SetInteger(row.cells[kSide2VolumeColumns[k]],
               tds::ReadInt32(record, push::kSide2Volumes + 4 * k));
  }
}

}  // namespace bench

#endif  // ZIDIDIRERA_BENCH_FLAT_ROW_H_
