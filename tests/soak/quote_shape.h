// What the soak's host knows about the responses it may receive: the envelope keys and
// kinds of snapshot answers (2032) and pushed quotes (2106), the 60-column quote table,
// and the values a pushed update carries, taken from a table row or from a vendor push
// record so that the two can be compared.
//
// Pure functions; safe for concurrent use.
#ifndef ZIDIDIRERA_TESTS_SOAK_QUOTE_SHAPE_H_
#define ZIDIDIRERA_TESTS_SOAK_QUOTE_SHAPE_H_

#include <cstdint>
#include <string>

#include "norvale/norvale_base.h"

namespace soak {

constexpr int kQuoteColumns = 60;
constexpr int kDepthValues = 20;  // per kind: 10 levels on each of two sides

// Column indices of the fields a pushed update writes.
constexpr int kColumnCode = 0;    // "4"
constexpr int kColumnMarket = 2;  // "3"
constexpr int kColumnLast = 13;   // "10"
constexpr int kColumnInt1 = 52;   // "1"

// The fields of a quote that a pushed update overwrites: "1", "10" and the depth.
struct Quote {
  int32_t int1 = 0;
  double last = 0;
  double prices[kDepthValues] = {};  // side 1 levels 1-10, then side 2 levels 1-10
  int32_t volumes[kDepthValues] = {};
};

bool operator==(const Quote& a, const Quote& b);
inline bool operator!=(const Quote& a, const Quote& b) { return !(a == b); }

// Checks one response as the host receives it: for a snapshot answer or a pushed quote,
// every envelope key with its kind and value, no key outside the envelope, and a quote
// table of 60 named columns whose cells hold the kind of their column (pushed quotes:
// exactly one row). False with the first fault in `why`.
bool CheckResponse(const CUIData& response, std::string* why);

// The update fields of row `row` of a quote table of the checked shape.
Quote QuoteOfRow(const CDataTable& table, int row);

// The update fields of a 277-byte push record.
Quote QuoteOfPushRecord(const unsigned char* record);

}  // namespace soak

#endif  // ZIDIDIRERA_TESTS_SOAK_QUOTE_SHAPE_H_
