// What CUIData needs of the table's storage, which data_table.cc keeps to itself.
#ifndef ZIDIDIRERA_SDK_CONTAINERS_H_
#define ZIDIDIRERA_SDK_CONTAINERS_H_

#include <string>

#include "norvale/norvale_base.h"

namespace norvale_detail {

// A table renders as {"columns":[...],"rows":[[...]]}: three levels of nesting, or two
// when it has no rows ("rows":[]).
int TableJsonDepth(const TableImpl* table) noexcept;

// New storage with one reference and nothing shared with `table` (null stays null).
TableImpl* TableDeepCopy(const TableImpl* table);
void AppendTableJson(const TableImpl* table, std::string* out);

}  // namespace norvale_detail

#endif  // ZIDIDIRERA_SDK_CONTAINERS_H_
