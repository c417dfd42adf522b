#include "queue/queue_items.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "zididirera/plugin_api.h"

namespace {

using Keys = std::vector<std::string>;

// Not in byte order ("RawData" stands before "REQTYPE", "Topic" before "To"), so it goes through
// Sorted() before it is compared with GetKeys().
const Keys kEnvelopeKeys = {"DATATYPE",  "FundToken", "IsLast",     "JsonData",
                            "MapData",   "RawData",   "REQTYPE",    "Request",
                            "SrcServer", "Table",     "TableIndex", "Topic",
                            "To",        "TraceID",   "UUID",       "thread_name"};

// These eleven and the five of kContainerKeys make up the sixteen envelope keys. The split matters
// because an envelope copy writes a scalar key even when the source lacks it, but leaves out a
// container key that is absent.
const Keys kScalarKeys = {"DATATYPE", "FundToken", "IsLast",  "RawData", "REQTYPE",    "SrcServer",
                          "Topic",    "To",        "TraceID", "UUID",    "thread_name"};

// The value type differs by key: "JsonData" holds a CJsonObject, "Table" a CDataTable, and the
// other three a nested CUIData. SetTaggedContainer and ContainerTag both branch on this and have
// to agree.
const Keys kContainerKeys = {"JsonData", "Table", "Request", "MapData", "TableIndex"};

// A table of `rows` rows whose first cell carries `tag`.
CDataTable TaggedTable(const std::string& tag, int rows) {
  CDataTable table;
  table.SetColumnNumber(1);
  table.SetColumnProperty(0, "name", "tag");
  // The row index comes from InsertItem itself, so the tag lands in the row just made. With `rows`
  // 0 the table keeps its column and has no rows.
  for (int row = 0; row < rows; ++row) table.SetItemText(table.InsertItem(-1), "tag", tag);
  return table;
}

// Stores a container value of the key's envelope type, told apart by `tag`.
void SetTaggedContainer(CUIData& data, const std::string& key, const std::string& tag) {
  // The tag is pasted into the JSON text unescaped, so it must hold no quote or backslash. A
  // failed ASSERT_TRUE leaves only this helper, not the calling test.
  if (key == "JsonData") {
    CJsonObject json;
    ASSERT_TRUE(json.Parse("{\"tag\":\"" + tag + "\"}"));
    data.SetData(key, json);
  } else if (key == "Table") {
    // The row count differs as well as the cell text: "old" gives two rows, any other tag one. A
    // merge that mixed the two tables could then show up as "new/2" instead of "new/1".
    data.SetData(key, TaggedTable(tag, tag == "old" ? 2 : 1));
  } else {
    CUIData nested;
    nested.SetData("tag", tag);
    data.SetData(key, nested);
  }
}

// The tag of the container under `key`, with the row count for a table; "" when the key
// holds no container of its envelope type.
std::string ContainerTag(const CUIData& data, const std::string& key) {
  // For JSON the result is the object's whole text, not the bare tag, so results are compared with
  // those of another ContainerTag call rather than with a literal tag.
  if (key == "JsonData") {
    CJsonObject json;
    return data.GetDataShared(key, json) ? json.ToString() : "";
  }
  if (key == "Table") {
    CDataTable table;
    // An absent key and a value of another type both end here as "", which lets a test check for
    // "not carried" with one comparison.
    if (!data.GetDataShared(key, table)) return "";
    return table.GetItemText(0, 0) + "/" + std::to_string(table.GetRowCount());
  }
  CUIData nested;
  return data.GetDataShared(key, nested) ? nested.GetDataString("tag") : "";
}

// A response holding all sixteen keys and one key outside the envelope.
CQueueRespData FullResponse() {
  CQueueRespData response;
  response.SetData("DATATYPE", zididirera::kDataTickSnapshot);
  response.SetData("REQTYPE", zididirera::kReqTickSnapshot);
  response.SetData("IsLast", false);
  for (const char* key :
       {"UUID", "RawData", "FundToken", "To", "Topic", "SrcServer", "TraceID", "thread_name"}) {
    response.SetData(key, std::string("v-") + key);
  }
  for (const std::string& key : kContainerKeys) SetTaggedContainer(response, key, "full");
  response.SetData("Extra", "outside");
  return response;
}

// Takes the list by value, so the shared constants stay as they are. Strings sort by unsigned
// bytes here, which is the order the tests expect from GetKeys().
Keys Sorted(Keys keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(QueueRespDataTest, DefaultHoldsExactlyTheFiveDefaults) {
  CQueueRespData response;
  // Comparing the complete key list also proves that no other envelope key, such as "To" or
  // "Table", is present in a fresh response.
  EXPECT_EQ(response.GetKeys(), Sorted({"DATATYPE", "REQTYPE", "IsLast", "MapData", "TableIndex"}));
  EXPECT_EQ(response.GetKind("DATATYPE"), NorvaleKind::kInteger);
  EXPECT_EQ(response.GetDataLong("DATATYPE"), 2001);
  EXPECT_EQ(response.GetKind("REQTYPE"), NorvaleKind::kInteger);
  EXPECT_EQ(response.GetDataLong("REQTYPE"), 1);
  EXPECT_EQ(response.GetKind("IsLast"), NorvaleKind::kBool);
  EXPECT_TRUE(response.GetDataBool("IsLast"));
  for (const char* key : {"MapData", "TableIndex"}) {
    CUIData nested;
    ASSERT_TRUE(response.GetDataShared(key, nested)) << key;
    EXPECT_EQ(nested.GetCount(), 0u) << key;
  }
  EXPECT_EQ(response.m_next, nullptr);
}

TEST(QueueRespDataTest, EnvelopeCopyAndAssignmentCarryTheSixteenKeysOnly) {
  const CQueueRespData full = FullResponse();
  CQueueRespData copied(full);
  CQueueRespData assigned;
  assigned = full;
  for (const CQueueRespData* target : {&copied, &assigned}) {
    EXPECT_EQ(target->GetKeys(), Sorted(kEnvelopeKeys));
    EXPECT_EQ(target->GetDataLong("DATATYPE"), zididirera::kDataTickSnapshot);
    EXPECT_EQ(target->GetDataLong("REQTYPE"), zididirera::kReqTickSnapshot);
    EXPECT_FALSE(target->GetDataBool("IsLast"));
    EXPECT_EQ(target->GetDataString("Topic"), "v-Topic");
    for (const std::string& key : kContainerKeys) {
      EXPECT_EQ(ContainerTag(*target, key), ContainerTag(full, key)) << key;
    }
  }
}

TEST(QueueRespDataTest, CopyOfAnEmptyResponseHoldsTheElevenScalarKeys) {
  // Going through an empty CQueueTaskItem gives a response without the five defaults, which the
  // default constructor would have set. The braces matter: with parentheses the line would declare
  // a function.
  const CQueueRespData empty{CQueueTaskItem()};
  ASSERT_EQ(empty.GetCount(), 0u);
  CQueueRespData copied(empty);
  // A missing scalar is read as its type's fallback (0, false or "") and then stored, so it exists
  // in the copy. Missing containers have no such fallback and stay absent.
  EXPECT_EQ(copied.GetKeys(), Sorted(kScalarKeys));
  EXPECT_EQ(copied.GetKind("DATATYPE"), NorvaleKind::kInteger);
  EXPECT_EQ(copied.GetDataLong("DATATYPE"), 0);
  EXPECT_EQ(copied.GetDataLong("REQTYPE"), 0);
  EXPECT_EQ(copied.GetKind("IsLast"), NorvaleKind::kBool);
  EXPECT_FALSE(copied.GetDataBool("IsLast"));
  for (const char* key : {"UUID", "To", "Topic", "thread_name"}) {
    EXPECT_EQ(copied.GetKind(key), NorvaleKind::kText) << key;
    EXPECT_EQ(copied.GetDataString(key), "") << key;
  }
}

// Scalar keys pass through the typed getter and setter, whatever kind the source holds.
TEST(QueueRespDataTest, ScalarKeysAreStoredAsTheirEnvelopeType) {
  struct Case {
    const char* key;
    std::function<void(CUIData&)> set;
    NorvaleKind kind;
    std::string text;
  } cases[] = {
      {"DATATYPE", [](CUIData& d) { d.SetData("DATATYPE", "2106"); }, NorvaleKind::kInteger,
       "2106"},
      {"REQTYPE", [](CUIData& d) { d.SetData("REQTYPE", 1066.7); }, NorvaleKind::kInteger, "1066"},
      {"REQTYPE", [](CUIData& d) { d.SetData("REQTYPE", "abc"); }, NorvaleKind::kInteger, "0"},
      {"IsLast", [](CUIData& d) { d.SetData("IsLast", "true"); }, NorvaleKind::kBool, "1"},
      {"IsLast", [](CUIData& d) { d.SetData("IsLast", 0); }, NorvaleKind::kBool, "0"},
      {"To", [](CUIData& d) { d.SetData("To", 42); }, NorvaleKind::kText, "42"},
      {"Topic", [](CUIData& d) { d.SetData("Topic", CUIData()); }, NorvaleKind::kText, ""},
  };
  for (const Case& c : cases) {
    CQueueTaskItem item;
    c.set(item);
    // This first step keeps the value's kind as it was set; only the response-to-response copy on
    // the next line converts it. So 1066.7 is still a floating-point value in `whole` and becomes
    // the integer 1066 in `copied`, cut off rather than rounded to 1067.
    const CQueueRespData whole(item);
    CQueueRespData copied(whole);
    EXPECT_EQ(copied.GetKind(c.key), c.kind) << c.key << " " << c.text;
    EXPECT_EQ(copied.GetDataString(c.key), c.text) << c.key;
  }
}

// Assignment is the merge rule of the response thread: scalar keys always take the new
// values, a container key only when the new response has one.
TEST(QueueRespDataTest, AssignmentReplacesScalarsAndOnlyCarriedContainers) {
  struct Case {
    bool storedHas;
    bool newHas;
    const char* expected;  // "old", "new" or "" (absent)
  } cases[] = {{true, true, "new"}, {true, false, "old"}, {false, true, "new"}, {false, false, ""}};
  for (const std::string& key : kContainerKeys) {
    for (const Case& c : cases) {
      // Both sides start empty because a default response already holds "MapData" and
      // "TableIndex", which would spoil the cases where a container is meant to be absent.
      CQueueRespData stored{CQueueTaskItem()};
      stored.SetData("To", "old-to");
      stored.SetData("REQTYPE", 5);
      if (c.storedHas) SetTaggedContainer(stored, key, "old");
      CQueueRespData newer{CQueueTaskItem()};
      newer.SetData("REQTYPE", 7);
      if (c.newHas) SetTaggedContainer(newer, key, "new");

      stored = newer;

      std::string expected;
      if (*c.expected != '\0') {
        // The expected text comes from the same helpers, so it has the form that ContainerTag
        // gives for this key: for "Table", "old" becomes "old/2" and "new" becomes "new/1".
        CQueueTaskItem reference;
        SetTaggedContainer(reference, key, c.expected);
        expected = ContainerTag(reference, key);
      }
      EXPECT_EQ(ContainerTag(stored, key), expected)
          << key << " stored " << c.storedHas << " new " << c.newHas;
      // `newer` never set "To", yet "old-to" must not survive: a missing scalar overwrites the
      // stored one with its empty value.
      EXPECT_EQ(stored.GetDataString("To"), "") << key;
      EXPECT_EQ(stored.GetDataLong("REQTYPE"), 7) << key;
    }
  }
}

TEST(QueueRespDataTest, SelfAssignmentChangesNothing) {
  CQueueRespData response = FullResponse();
  const std::string before = response.ToJson();
  // The alias names the same object, so the assignment reads from the very container it writes to.
  CQueueRespData& alias = response;
  response = alias;
  EXPECT_EQ(response.ToJson(), before);
}

TEST(QueueRespDataTest, KeyOutsideTheEnvelopePassesOnlyInAWholeCopy) {
  const CQueueRespData full = FullResponse();
  // The declared types pick the constructor. Held as a CQueueTaskItem, the data is copied whole
  // and "Extra" stays; passed as a CQueueRespData, the same data goes through the envelope and
  // "Extra" is dropped.
  const CQueueTaskItem item(full);
  EXPECT_TRUE(item.HasKey("Extra"));
  EXPECT_TRUE(CQueueRespData(item).HasKey("Extra"));
  EXPECT_FALSE(CQueueRespData(full).HasKey("Extra"));
  CQueueRespData target{CQueueTaskItem()};
  target = full;
  EXPECT_FALSE(target.HasKey("Extra"));
}

// A response as the push path posts it: every scalar key of its kind, and a table.
CQueueRespData PushedResponse() {
  CQueueRespData response;
  response.SetData("DATATYPE", zididirera::kDataPushedQuote);
  for (const char* key : {"UUID", "RawData", "FundToken", "TraceID"}) response.SetData(key, "");
  response.SetData("To", "alice");
  response.SetData("Topic", "600000:17");
  response.SetData("Table", TaggedTable("pushed", 1));
  response.SetData("SrcServer", kResponseServerName);
  response.SetData("thread_name", kResponseThreadName);
  return response;
}

// Keys placed before, between and after the envelope keys in byte order, prefixes of
// envelope keys, keys that envelope keys are prefixes of, and keys one byte away from
// one of them.
const Keys kForeignKeys = {"",      "A",      "Extra", "FundTokex", "T",  "Tab",         "Tables",
                           "Top",   "Topics", "Toxic", "TO",        "Tp", "thread_namf", "topic",
                           "UUID2", "zz",     "\xff"};

// The foreign key goes into a pushed response, one without "To" (the foreign key may
// then sit where "To" would), and an empty one.
TEST(QueueRespDataTest, ForeignKeyAnywhereAmongTheEnvelopeKeysIsNotCarried) {
  // Without "To" thirteen keys remain, and one foreign key brings the count back to fourteen, that
  // of a complete pushed response. A count alone therefore cannot tell the two shapes apart.
  CQueueTaskItem withoutTo(PushedResponse());
  ASSERT_TRUE(withoutTo.RemoveData("To"));
  for (const CQueueTaskItem& base :
       {CQueueTaskItem(PushedResponse()), withoutTo, CQueueTaskItem()}) {
    const CQueueRespData whole(base);
    // The baseline is the envelope copy of the same base before the foreign key goes in. For the
    // empty base it holds the eleven scalar fallbacks.
    const std::string expected = CQueueRespData(whole).ToJson();
    for (const std::string& foreign : kForeignKeys) {
      CQueueTaskItem item(base);
      item.SetData(foreign, "foreign");
      const CQueueRespData source(item);
      const std::string before = source.ToJson();
      CQueueRespData copied(source);
      CQueueRespData assigned{CQueueTaskItem()};
      assigned = source;
      EXPECT_EQ(copied.ToJson(), expected) << "'" << foreign << "'";
      EXPECT_EQ(assigned.ToJson(), expected) << "'" << foreign << "'";
      // The source is compared too, since looking up keys for the copy must not add, convert or
      // remove anything in it.
      EXPECT_EQ(source.ToJson(), before) << "'" << foreign << "'";
    }
  }
}

// One key of another kind than the envelope's, among keys that are all of theirs.
TEST(QueueRespDataTest, KeyOfAnotherKindIsConvertedOrLeftOut) {
  struct Case {
    const char* key;
    std::function<void(CUIData&)> set;
    NorvaleKind copied;  // kEmpty: not carried
    std::string text;
  } cases[] = {
      {"Topic", [](CUIData& d) { d.SetData("Topic", 42); }, NorvaleKind::kText, "42"},
      {"DATATYPE", [](CUIData& d) { d.SetData("DATATYPE", "2106"); }, NorvaleKind::kInteger,
       "2106"},
      {"IsLast", [](CUIData& d) { d.SetData("IsLast", 1); }, NorvaleKind::kBool, "1"},
      {"thread_name", [](CUIData& d) { d.SetData("thread_name", CUIData()); }, NorvaleKind::kText,
       ""},
      {"Table", [](CUIData& d) { d.SetData("Table", "rows"); }, NorvaleKind::kEmpty, ""},
      {"MapData", [](CUIData& d) { d.SetData("MapData", CDataTable()); }, NorvaleKind::kEmpty, ""},
      {"Request", [](CUIData& d) { d.SetData("Request", CJsonObject()); }, NorvaleKind::kEmpty, ""},
  };
  for (const Case& c : cases) {
    CQueueTaskItem item(PushedResponse());
    c.set(item);
    const CQueueRespData source(item);
    CQueueRespData copied(source);
    EXPECT_EQ(copied.GetKind(c.key), c.copied) << c.key;
    EXPECT_EQ(copied.GetDataString(c.key), c.text) << c.key;
    for (const std::string& key : kEnvelopeKeys) {
      // Only the key under test may differ. For the others the kinds must match, including those
      // absent on both sides.
      if (key == c.key) continue;
      EXPECT_EQ(copied.GetKind(key), source.GetKind(key)) << c.key << " " << key;
    }
  }
}

// A key of the target outside the envelope survives an assignment, wherever it sorts.
TEST(QueueRespDataTest, AssignmentKeepsTheTargetsForeignKey) {
  CQueueRespData newer = PushedResponse();
  newer.SetData("Topic", "600001:17");
  for (const std::string& foreign : kForeignKeys) {
    CQueueTaskItem item(PushedResponse());
    item.SetData(foreign, "mine");
    // Built from the task item so that the foreign key gets into the target; an envelope copy
    // would have dropped it before the assignment.
    CQueueRespData target(item);
    target = newer;
    EXPECT_EQ(target.GetDataString(foreign), "mine") << "'" << foreign << "'";
    // `newer` has fourteen keys and the target must end with fifteen: the envelope keys replaced
    // in place plus the one foreign key.
    EXPECT_EQ(target.GetCount(), newer.GetCount() + 1) << "'" << foreign << "'";
    EXPECT_EQ(target.GetDataString("Topic"), "600001:17") << "'" << foreign << "'";
  }
}

// An assignment that remembers the shapes it walked gives what a plain one gives,
// whatever the sources and targets it meets in turn: of the pushed shape, with a
// foreign key, with a key of another kind, empty.
TEST(QueueRespDataTest, RememberedShapesAssignAsThePlainAssignment) {
  CQueueTaskItem foreign(PushedResponse());
  foreign.SetData("Extra", "foreign");
  CQueueTaskItem otherKind(PushedResponse());
  otherKind.SetData("Topic", 42);
  // Each element is constructed directly from its expression, as C++17 guarantees. A further
  // response copy would drop "Extra" and turn the integer "Topic" into text, leaving the sources
  // too much alike.
  const CQueueRespData sources[] = {PushedResponse(), CQueueRespData(foreign),
                                    CQueueRespData(otherKind), CQueueRespData(CQueueTaskItem())};
  // One memo serves all starts and steps, so it still holds shapes from earlier pairs when a
  // different source or target arrives. The fixed seed repeats the same sequence in each run.
  CQueueRespData::ShapeMemo memo;
  std::mt19937 rng(7);
  for (const CQueueRespData& start : sources) {
    // The cast selects the whole copy, so both targets begin with the start's foreign key or odd
    // kind.
    CQueueRespData remembered(static_cast<const CQueueTaskItem&>(start));
    CQueueRespData plain(static_cast<const CQueueTaskItem&>(start));
    for (int step = 0; step < 40; ++step) {
      const CQueueRespData& source = sources[rng() % std::size(sources)];
      remembered.AssignEnvelope(source, memo);
      plain = source;
      // Stops at the first difference, because each step builds on the result of the one before.
      ASSERT_EQ(remembered.ToJson(), plain.ToJson()) << step;
    }
  }
}

TEST(QueueTaskItemTest, CopiesCarryTheLinkOnlyWhereStated) {
  // Declared first and so destroyed last: `other` outlives the items whose m_next points at it.
  CQueueTaskItem other;
  CQueueTaskItem linked;
  linked.SetData("k", "v");
  linked.m_next = &other;

  EXPECT_EQ(CQueueTaskItem(linked).m_next, &other);
  EXPECT_EQ(CQueueSendItem(linked).m_next, &other);
  EXPECT_EQ(CQueueRespData(linked).m_next, &other);
  // Seen as a plain CUIData, the source offers only its data, so the new item starts unlinked.
  EXPECT_EQ(CQueueTaskItem(static_cast<const CUIData&>(linked)).m_next, nullptr);
  CQueueTaskItem assigned;
  assigned = linked;
  EXPECT_EQ(assigned.m_next, &other);
  EXPECT_EQ(assigned.GetDataString("k"), "v");

  // This response does carry the link, having been made from a task item. The null results below
  // thus show that the envelope copy and assignment leave it out.
  CQueueRespData response(linked);
  EXPECT_EQ(CQueueRespData(response).m_next, nullptr);
  CQueueRespData target;
  target = response;
  EXPECT_EQ(target.m_next, nullptr);
}

TEST(QueueTaskItemTest, TypeNames) {
  CQueueTaskItem item;
  CQueueSendItem send(item);
  CQueueRespData response;
  // Called through base pointers, so the names must come from the objects' own types. The base's
  // name has no leading "C", unlike the other two.
  const CQueueTaskItem* items[] = {&item, &send, &response};
  const char* expected[] = {"QueueTaskItem", "CQueueSendItem", "CQueueRespData"};
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(items[i]->GetTypeName(), expected[i]);
}

// Request intake reads "Params" of a host message through a CQueueSendItem.
TEST(QueueSendItemTest, ParamsAreFoundOnlyAsANestedContainer) {
  CUIData params;
  params.SetData("codeID", "600000:17");
  struct Case {
    const char* name;
    std::function<void(CUIData&)> set;
    bool found;
  } cases[] = {
      {"nested", [&](CUIData& m) { m.SetData("Params", params); }, true},
      {"missing", [](CUIData&) {}, false},
      {"text", [](CUIData& m) { m.SetData("Params", "codeID=1"); }, false},
  };
  for (const Case& c : cases) {
    CUIData message;
    message.SetData("msg_type", zididirera::kMsgDatafeed);
    c.set(message);
    CQueueSendItem request{CQueueTaskItem(message)};
    CUIData out;
    EXPECT_EQ(request.GetDataShared("Params", out), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(out.GetDataString("codeID"), "600000:17");
    }
  }
}

}  // namespace
