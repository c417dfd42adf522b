// The pieces of a pushed quote, for the push path and for what measures it.
#ifndef ZIDIDIRERA_QUOTES_PUSH_H_
#define ZIDIDIRERA_QUOTES_PUSH_H_

#include <string>

#include "norvale/norvale_base.h"
#include "queue/queue_items.h"

namespace quotes {

// Writes the 42 pushed values of a push record into row 0 of a cached quote row.
void WritePushRow(CDataTable& row, const unsigned char* record);

// A pushed-quote response with every key in place, "To", "Topic" and "Table" still
// empty. Each response starts as a copy of it that shares its storage, so building one
// takes a single copy and three writes rather than eleven insertions. The scalar keys
// left at their defaults are written too: a response that holds every scalar key is
// stored by the response thread as it stands, without a key-by-key envelope copy.
// Built once and never destroyed.
const CQueueRespData& PushedQuoteTemplate();

// The pushed quote of `row` for `to` under `topic`: the response thread's builder.
void BuildPushedQuote(CQueueRespData& response, const std::string& topic, const std::string& to,
                      const CDataTable& row);

}  // namespace quotes

#endif  // ZIDIDIRERA_QUOTES_PUSH_H_
