// What the container sources share with one another: the table's storage as seen
// from CUIData, and JSON rendering of stored values.
#ifndef ZIDIDIRERA_SDK_CONTAINERS_H_
#define ZIDIDIRERA_SDK_CONTAINERS_H_

#include <string>

#include "sdk/value.h"

namespace norvale_detail {

// A table renders as {"columns":[...],"rows":[[...]]}: three levels of nesting.
constexpr int kTableJsonDepth = 3;

// New storage with one reference and nothing shared with `table` (null stays null).
TableImpl* TableDeepCopy(const TableImpl* table);
void AppendTableJson(const TableImpl* table, std::string* out);
// Empty, text, integer, double and bool values; nested containers are the caller's.
void AppendScalarJson(const Value& value, std::string* out);

}  // namespace norvale_detail

#endif  // ZIDIDIRERA_SDK_CONTAINERS_H_
