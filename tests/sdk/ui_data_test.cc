// CUIData: read conversions, key order, copy on write, nesting, deep copy, JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "norvale/norvale_base.h"

namespace {

using namespace std::string_literals;

// One stored value and what each of the four getters must return for it. The rows below are read
// independently, so a value may be good for one getter and fall back to zero in another.
struct ConversionCase {
  const char* what;
  void (*store)(CUIData& d);  // stores under "k"
  // Null means the text is not compared, as for NaN, where the row leaves the spelling open.
  const char* text;
  long integer;
  double real;
  bool flag;
};

// Text converts only as a whole: "5x" and " 5" give 0, and "2.5" gives 0 as a long although a
// stored double 2.5 truncates to 2. As a bool, text is true for "1" or the word true in the cases
// shown, so "1066" is false while the integer 1066 is true. Values out of range give 0, not the
// nearest limit: 1e20 reads as 0 through GetDataLong but stays 1e20 as a double.
const ConversionCase kConversions[] = {
    {"text 1066", [](CUIData& d) { d.SetData("k", "1066"); }, "1066", 1066, 1066.0, false},
    {"text -42", [](CUIData& d) { d.SetData("k", "-42"s); }, "-42", -42, -42.0, false},
    {"text +7", [](CUIData& d) { d.SetData("k", "+7"); }, "+7", 7, 7.0, false},
    {"text abc", [](CUIData& d) { d.SetData("k", "abc"); }, "abc", 0, 0.0, false},
    {"empty text", [](CUIData& d) { d.SetData("k", ""); }, "", 0, 0.0, false},
    {"null text", [](CUIData& d) { d.SetData("k", static_cast<const char*>(nullptr)); }, "", 0, 0.0,
     false},
    {"leading blank", [](CUIData& d) { d.SetData("k", " 5"); }, " 5", 0, 0.0, false},
    {"trailing junk", [](CUIData& d) { d.SetData("k", "5x"); }, "5x", 0, 0.0, false},
    {"sign only", [](CUIData& d) { d.SetData("k", "-"); }, "-", 0, 0.0, false},
    {"two signs", [](CUIData& d) { d.SetData("k", "+-5"); }, "+-5", 0, 0.0, false},
    {"text 2.5", [](CUIData& d) { d.SetData("k", "2.5"); }, "2.5", 0, 2.5, false},
    {"text 1e3", [](CUIData& d) { d.SetData("k", "1e3"); }, "1e3", 0, 1000.0, false},
    {"text -.5", [](CUIData& d) { d.SetData("k", "-.5"); }, "-.5", 0, -0.5, false},
    {"text inf", [](CUIData& d) { d.SetData("k", "inf"); }, "inf", 0, 0.0, false},
    {"text nan", [](CUIData& d) { d.SetData("k", "nan"); }, "nan", 0, 0.0, false},
    {"text hex", [](CUIData& d) { d.SetData("k", "0x1A"); }, "0x1A", 0, 0.0, false},
    {"text 1e999", [](CUIData& d) { d.SetData("k", "1e999"); }, "1e999", 0, 0.0, false},
    {"text beyond long", [](CUIData& d) { d.SetData("k", "99999999999999999999"); },
     "99999999999999999999", 0, 1e20, false},
    {"text 1", [](CUIData& d) { d.SetData("k", "1"); }, "1", 1, 1.0, true},
    {"text TRUE", [](CUIData& d) { d.SetData("k", "TRUE"); }, "TRUE", 0, 0.0, true},
    {"text True", [](CUIData& d) { d.SetData("k", "True"); }, "True", 0, 0.0, true},
    {"text yes", [](CUIData& d) { d.SetData("k", "yes"); }, "yes", 0, 0.0, false},
    {"int 1066", [](CUIData& d) { d.SetData("k", 1066); }, "1066", 1066, 1066.0, true},
    {"long -5", [](CUIData& d) { d.SetData("k", -5L); }, "-5", -5, -5.0, true},
    {"int 0", [](CUIData& d) { d.SetData("k", 0); }, "0", 0, 0.0, false},
    {"double 2.5", [](CUIData& d) { d.SetData("k", 2.5); }, "2.5", 2, 2.5, true},
    {"double -2.7", [](CUIData& d) { d.SetData("k", -2.7); }, "-2.7", -2, -2.7, true},
    {"double -0.5", [](CUIData& d) { d.SetData("k", -0.5); }, "-0.5", 0, -0.5, true},
    {"double 0.1", [](CUIData& d) { d.SetData("k", 0.1); }, "0.1", 0, 0.1, true},
    {"double 1e20", [](CUIData& d) { d.SetData("k", 1e20); }, "1e+20", 0, 1e20, true},
    {"double 0", [](CUIData& d) { d.SetData("k", 0.0); }, "0", 0, 0.0, false},
    {"double NaN", [](CUIData& d) { d.SetData("k", std::numeric_limits<double>::quiet_NaN()); },
     nullptr, 0, std::numeric_limits<double>::quiet_NaN(), true},
    {"bool true", [](CUIData& d) { d.SetData("k", true); }, "1", 1, 1.0, true},
    {"bool false", [](CUIData& d) { d.SetData("k", false); }, "0", 0, 0.0, false},
    {"nested data", [](CUIData& d) { d.SetData("k", CUIData()); }, "", 0, 0.0, false},
    {"nested table", [](CUIData& d) { d.SetData("k", CDataTable()); }, "", 0, 0.0, false},
    {"nested json", [](CUIData& d) { d.SetData("k", CJsonObject()); }, "", 0, 0.0, false},
    {"absent", [](CUIData&) {}, "", 0, 0.0, false},
};

TEST(UIDataConversion, EachKindReadsThroughEachGetter) {
  for (const ConversionCase& c : kConversions) {
    // A new container for each row, so the absent row really has no "k" and no value leaks from
    // the row before.
    CUIData d;
    c.store(d);
    if (c.text != nullptr) {
      EXPECT_EQ(d.GetDataString("k"), c.text) << c.what;
    }
    EXPECT_EQ(d.GetDataLong("k"), c.integer) << c.what;
    // NaN compares unequal to itself, so an equality check would fail even when the getter is
    // right.
    if (std::isnan(c.real)) {
      EXPECT_TRUE(std::isnan(d.GetDataDouble("k"))) << c.what;
    } else {
      EXPECT_EQ(d.GetDataDouble("k"), c.real) << c.what;
    }
    EXPECT_EQ(d.GetDataBool("k"), c.flag) << c.what;
  }
}

// The width of long differs between platforms, so the limits come from numeric_limits and no
// number is written out.
TEST(UIDataConversion, LongLimitsHoldOnEveryTarget) {
  const long max = std::numeric_limits<long>::max();
  const long min = std::numeric_limits<long>::min();
  CUIData d;
  d.SetData("max", std::to_string(max));
  d.SetData("min", std::to_string(min));
  // Appending a 0 multiplies the limit by ten: with a 32-bit long, 2147483647 becomes 21474836470.
  // The expected result is 0, which tells a refused number from one clamped to the limit or
  // wrapped around.
  d.SetData("over", std::to_string(max) + "0");
  d.SetData("under", std::to_string(min) + "0");
  d.SetData("ival", max);
  // The doubling is needed where long has 32 bits: there the limit itself converts to double
  // exactly and would still fit.
  d.SetData("dmax", static_cast<double>(max) * 2);  // beyond long on both targets
  d.SetData("dmin", static_cast<double>(min));      // exactly representable
  EXPECT_EQ(d.GetDataLong("max"), max);
  EXPECT_EQ(d.GetDataLong("min"), min);
  EXPECT_EQ(d.GetDataLong("over"), 0);
  EXPECT_EQ(d.GetDataLong("under"), 0);
  EXPECT_EQ(d.GetDataString("ival"), std::to_string(max));
  EXPECT_EQ(d.GetDataLong("dmax"), 0);
  EXPECT_EQ(d.GetDataLong("dmin"), min);
}

// The text form must carry enough digits to restore the same double. 0.30000000000000004 needs all
// 17 of them, since 0.3 is a different double, and 5e-324 and 1.7976931348623157e308 are the
// smallest and largest positive values.
TEST(UIDataConversion, DoubleTextReadsBackExactly) {
  const double values[] = {1.0 / 3, 123456789.125,      5e-324, 1.7976931348623157e308,
                           -0.0,    0.30000000000000004};
  for (double v : values) {
    CUIData d;
    d.SetData("k", v);
    CUIData back;
    back.SetData("k", d.GetDataString("k"));
    EXPECT_EQ(back.GetDataDouble("k"), v) << d.GetDataString("k");
  }
}

// Orders byte strings as unsigned bytes, the order GetKeys promises.
bool ByteLess(const std::string& a, const std::string& b) {
  // Where char is signed, "\xff" would compare as -1 and come before "a"; the cast makes it 255,
  // so it comes last. When one string is a prefix of the other, the shorter is less: "a", then
  // "a\0", then "a\0b", then "aa".
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// Wraps ByteLess in a type, since std::map takes its order as a template argument. The model maps
// below then iterate in the same order as GetKeys.
struct ByteOrder {
  bool operator()(const std::string& a, const std::string& b) const { return ByteLess(a, b); }
};

// The keys are written unsorted, then read back three ways: as a list, by index and by name. They
// include the empty key, keys with NUL bytes, and several that agree in their first eight bytes,
// where a comparison of those bytes alone could not decide.
TEST(UIDataKeys, AscendingByteOrder) {
  std::vector<std::string> keys = {
      "b",  "a",         "B",         "",         "ab",           "\xff", "a\0b"s,  "a\0"s,
      "aa", "abcdefgh1", "abcdefgh0", "abcdefgh", "abcdefgh\x80", "\x7f", "abcdefg"};
  CUIData d;
  for (const std::string& k : keys) d.SetData(k, k);
  // Replaces the text under this key with an integer, so the loop below meets one entry that
  // GetTextAt must refuse. The number of keys stays the same.
  d.SetData("abcdefgh", 8);
  const std::string longText(40, 'x');  // held outside the entry
  d.SetData("b", longText);
  std::sort(keys.begin(), keys.end(), ByteLess);
  EXPECT_EQ(d.GetKeys(), keys);
  EXPECT_EQ(d.GetCount(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::size_t size = 0;
    NorvaleKind kind = NorvaleKind::kEmpty;
    const char* key = d.GetKeyAt(i, &size, &kind);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(std::string(key, size), keys[i]);
    EXPECT_EQ(kind, keys[i] == "abcdefgh" ? NorvaleKind::kInteger : NorvaleKind::kText);
    // 99 is a marker no text here has as its length. If it is still there after a null return, the
    // call left the size alone.
    std::size_t textSize = 99;
    const char* text = d.GetTextAt(i, &textSize);
    if (keys[i] == "abcdefgh") {
      EXPECT_EQ(text, nullptr);  // GetDataString would give "8"
      EXPECT_EQ(textSize, 99u);
    } else {
      const std::string& value = keys[i] == "b" ? longText : keys[i];
      EXPECT_EQ(d.GetDataString(keys[i]), value);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text, textSize), value);
    }
  }
  // Marker values again: an index equal to the count, or index 0 in an empty container, must
  // return null and leave both outputs as they were.
  std::size_t size = 7;
  NorvaleKind kind = NorvaleKind::kBool;
  EXPECT_EQ(d.GetKeyAt(keys.size(), &size, &kind), nullptr);
  EXPECT_EQ(CUIData().GetKeyAt(0, &size, &kind), nullptr);
  EXPECT_EQ(d.GetTextAt(keys.size(), &size), nullptr);
  EXPECT_EQ(CUIData().GetTextAt(0, &size), nullptr);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(kind, NorvaleKind::kBool);
}

// Writing an existing key replaces both value and kind without adding an entry. RemoveData reports
// whether the key was there, so the second removal of "a" returns false, and an absent key has
// kind kEmpty.
TEST(UIDataKeys, ReplaceRemoveClear) {
  CUIData d;
  d.SetData("a", 1);
  d.SetData("a", "one");
  EXPECT_EQ(d.GetCount(), 1u);
  EXPECT_EQ(d.GetKind("a"), NorvaleKind::kText);
  EXPECT_TRUE(d.HasKey("a"));
  EXPECT_FALSE(d.HasKey("b"));
  EXPECT_EQ(d.GetKind("b"), NorvaleKind::kEmpty);
  EXPECT_FALSE(d.RemoveData("b"));
  EXPECT_TRUE(d.RemoveData("a"));
  EXPECT_FALSE(d.HasKey("a"));
  EXPECT_FALSE(d.RemoveData("a"));
  d.SetData("x", 1);
  d.SetData("y", 2);
  d.Clear();
  EXPECT_EQ(d.GetCount(), 0u);
  EXPECT_TRUE(d.GetKeys().empty());
  d.SetData("z", 3);  // usable after Clear
  EXPECT_EQ(d.GetDataLong("z"), 3);
}

// Random writes, removals and copies against std::map. The key set mixes short keys
// and long keys sharing their first eight bytes, the two paths of the lookup, and keys
// and texts on both sides of the lengths kept inside an entry.
TEST(UIDataKeys, MatchesAMapUnderRandomEdits) {
  // The seed is fixed, and the standard defines the numbers this generator yields, so a failing
  // step number can be reproduced.
  std::mt19937 rng(20240611);
  const std::vector<std::string> stems = {
      "", "k", "TableInd", "TableIndex", "prefix__", "fourteen_bytes", "a_key_past_fifteen_bytes"};
  auto random_key = [&] {
    std::string key = stems[rng() % stems.size()];
    const unsigned extra = rng() % 4;
    // Indexes into the literal to pick one of four bytes: a, b, 0xff or NUL. With zero to three of
    // them after a stem, keys often differ only in high bytes, embedded NULs or length.
    for (unsigned i = 0; i < extra; ++i) key += static_cast<char>("ab\xff\0"[rng() % 4]);
    return key;
  };
  CUIData d;
  std::map<std::string, std::string, ByteOrder> model;
  CUIData snapshot;
  std::map<std::string, std::string, ByteOrder> snapshot_model;
  for (int step = 0; step < 20000; ++step) {
    const std::string key = random_key();
    if (rng() % 3 == 0) {
      // Both sides report whether the key existed, so each removal also checks that the container
      // and the model agree on the key's presence at that step.
      EXPECT_EQ(d.RemoveData(key), model.erase(key) == 1) << step;
    } else {
      // Lengths run from 26 to 33.
      const std::string v(26 + rng() % 8, static_cast<char>('a' + step % 26));
      d.SetData(key, v);
      model[key] = v;
    }
    if (step == 5000) {
      // Taken mid-run, so the 14999 steps that follow edit d while the snapshot exists. If a write
      // reached storage the two share, the comparison with snapshot_model at the end would fail.
      snapshot = d;
      snapshot_model = model;
    }
  }
  std::vector<std::string> keys;
  for (const auto& kv : model) {
    keys.push_back(kv.first);
    EXPECT_EQ(d.GetDataString(kv.first), kv.second);
  }
  EXPECT_EQ(d.GetKeys(), keys);
  EXPECT_EQ(snapshot.GetCount(), snapshot_model.size());
  for (const auto& kv : snapshot_model) EXPECT_EQ(snapshot.GetDataString(kv.first), kv.second);
}

// Containers copied from one another and edited at random: whenever two have the same
// nonzero shape they hold the same keys with the same kinds, and a copy keeps its
// source's shape until either changes a key or a kind.
TEST(UIDataKeys, SameShapeMeansSameKeysAndKinds) {
  std::mt19937 rng(20261224);
  const std::vector<std::string> keys = {"a", "b", "Table", "To", "a_key_past_fifteen_bytes"};
  std::vector<CUIData> boxes(4);
  // A new container has shape 0. Zero makes no promise about content, which is why the comparison
  // below skips it.
  EXPECT_EQ(boxes[0].GetShape(), 0u);
  // Lists the keys with their kinds in GetKeys order, leaving out the values: two containers may
  // share a shape and still hold different values.
  auto layout = [](const CUIData& d) {
    std::vector<std::pair<std::string, NorvaleKind>> out;
    for (const std::string& key : d.GetKeys()) out.emplace_back(key, d.GetKind(key));
    return out;
  };
  for (int step = 0; step < 4000; ++step) {
    CUIData& box = boxes[rng() % boxes.size()];
    const std::string& key = keys[rng() % keys.size()];
    switch (rng() % 6) {
      case 0: {
        const CUIData& source = boxes[rng() % boxes.size()];
        // The source may be the box itself, so assigning a container to itself is covered too, and
        // must keep the shape.
        box = source;
        EXPECT_EQ(box.GetShape(), source.GetShape()) << step;
        break;
      }
      case 1: {
        const std::uint64_t before = box.GetShape();
        // An absent key has kind kEmpty, so this is true only when the key exists and already
        // holds an integer. The write then changes a value but no key and no kind, and the shape
        // must stay.
        const bool same_kind = box.GetKind(key) == NorvaleKind::kInteger;
        box.SetData(key, step);
        if (same_kind) {
          EXPECT_EQ(box.GetShape(), before) << step;
        }
        break;
      }
      case 2:
        box.SetData(key, std::string(static_cast<std::size_t>(step % 40), 'x'));
        break;
      case 3:
        box.SetData(key, CDataTable());
        break;
      case 4:
        box.RemoveData(key);
        break;
      default:
        // Clears in about one step of 48, since 1 in 6 reaches this branch and 1 in 8 of those
        // clears. More frequent clearing would keep the boxes nearly empty and the shapes trivial.
        if (rng() % 8 == 0) box.Clear();
        break;
    }
    // Checks all six pairs of the four boxes after each step, so a wrong shape is caught at the
    // step that caused it, before a later edit can hide it.
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        const std::uint64_t shape = boxes[i].GetShape();
        if (shape != 0 && shape == boxes[j].GetShape()) {
          ASSERT_EQ(layout(boxes[i]), layout(boxes[j])) << step << ": " << i << " " << j;
        }
      }
    }
  }
}

TEST(UIDataKeys, ManyKeysInAndOutOfOrder) {
  const int n = 100000;
  CUIData ascending;
  for (int i = 0; i < n; ++i) {
    char key[16];
    // The zero padding makes byte order equal numeric order, so each new key belongs at the end.
    // The key takes 10 characters and a NUL, which fits the 16 bytes.
    std::snprintf(key, sizeof key, "key%07d", i);
    ascending.SetData(key, i);
  }
  EXPECT_EQ(ascending.GetCount(), static_cast<std::size_t>(n));
  EXPECT_EQ(ascending.GetDataLong("key0054321"), 54321);
  CUIData shuffled;
  std::vector<int> order(20000);
  for (int i = 0; i < 20000; ++i) order[static_cast<std::size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  // These keys have no padding, so "10" sorts before "2", and the shuffle makes insertions land
  // anywhere among the existing keys. The fixed seed gives the shuffle the same random numbers
  // each run.
  for (int i : order) shuffled.SetData(std::to_string(i), i);
  const std::vector<std::string> keys = shuffled.GetKeys();
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), ByteLess));
  for (int i : order) EXPECT_EQ(shuffled.GetDataLong(std::to_string(i)), i);
}

TEST(UIDataCopy, WritesToACopyLeaveTheOriginal) {
  CUIData original;
  original.SetData("a", "1");
  CUIData copy(original);
  copy.SetData("a", "2");
  copy.SetData("b", 3);
  EXPECT_EQ(original.GetDataString("a"), "1");
  EXPECT_FALSE(original.HasKey("b"));

  CUIData assigned;
  assigned = original;
  // Now the original changes and the copies must hold: the isolation has to work in both
  // directions, not just for writes to the copy.
  original.RemoveData("a");
  EXPECT_EQ(assigned.GetDataString("a"), "1");
  EXPECT_EQ(copy.GetDataString("a"), "2");

  CUIData moved(std::move(assigned));
  EXPECT_EQ(moved.GetDataString("a"), "1");
  assigned.SetData("c", 1);  // a moved-from container is empty and usable
  EXPECT_EQ(assigned.GetCount(), 1u);
  CUIData& alias = moved;
  moved = std::move(alias);  // moving onto itself keeps the content
  EXPECT_EQ(moved.GetDataString("a"), "1");
}

// Outer and its copy share the nested storages as well as their own. The test edits a nested
// container and a nested table through the copy, then reads outer and the first handles, inner and
// table, which must still show the old values.
TEST(UIDataCopy, NestedContainersAreIsolatedToo) {
  CUIData inner;
  inner.SetData("x", 1);
  CDataTable table;
  table.SetColumnNumber(1);
  table.SetColumnProperty(0, "name", "c");
  table.InsertItem(-1);
  table.SetItemText(0, "c", "before");
  CUIData outer;
  outer.SetData("inner", inner);
  outer.SetData("table", table);

  CUIData copy(outer);
  CUIData got;
  ASSERT_TRUE(copy.GetDataShared("inner", got));
  // got shares its storage with inner and with what outer holds, so this write has to detach
  // first. The change reaches copy only through the SetData that follows.
  got.SetData("x", 2);
  copy.SetData("inner", got);
  CDataTable got_table;
  ASSERT_TRUE(copy.GetDataShared("table", got_table));
  got_table.SetItemText(0, "c", "after");

  CUIData check;
  ASSERT_TRUE(outer.GetDataShared("inner", check));
  EXPECT_EQ(check.GetDataLong("x"), 1);
  EXPECT_EQ(inner.GetDataLong("x"), 1);
  CDataTable check_table;
  ASSERT_TRUE(outer.GetDataShared("table", check_table));
  EXPECT_EQ(check_table.GetItemText(0, 0), "before");
  EXPECT_EQ(table.GetItemText(0, 0), "before");
}

// A storage counts only the entries that hold references (long texts and keys, nested
// containers and tables) when it is copied or released. Rewrites between plain and
// counted values, at entries below and beyond the first 63, and removals that move the
// last entry into a hole, must keep every copy whole: each must still read as its
// deep copy taken at the same moment.
TEST(UIDataCopy, CopiesStayWholeThroughRewritesOfReferences) {
  const std::string long_text(40, 'x');
  // Five digits with leading zeros make byte order follow the index, so key i is also at position
  // i in GetKeys.
  auto key_of = [](int i) {
    char key[8];
    std::snprintf(key, sizeof key, "k%05d", i);
    return std::string(key);
  };
  CUIData d;
  for (int i = 0; i < 70; ++i) d.SetData(key_of(i), i);
  std::vector<std::pair<CUIData, CUIData>> copies;  // (shared copy, deep copy)
  // Records the present state twice. The first copy shares storage with d and is exposed to later
  // edits; the deep one does not depend on d's storage and serves as the expected value.
  auto take = [&] {
    CUIData deep;
    deep.DeepCopyFrom(d);
    copies.emplace_back(d, deep);
  };
  // The indices surround the boundary: 62 is the 63rd entry, 63 is the first one past it, 69 is
  // the last, and 5 lies well inside.
  for (int index : {5, 62, 63, 64, 69}) {
    const std::string key = key_of(index);
    CDataTable table;
    table.SetColumnNumber(1);
    table.InsertItem(-1);
    table.SetItemAt(0, 0, index);
    CUIData inner;
    inner.SetData("v", long_text);
    d.SetData(key, long_text + key);
    take();
    d.SetData(key, table);
    take();
    d.SetData(key, inner);
    take();
    d.SetData(key, index);
    take();
    // Leaves a nested container at each of the five indices, so the removals below delete entries
    // that hold references.
    d.SetData(key, inner);
  }
  // The entries at 5, 69 and 63 hold nested containers by now, and the one at 0 a plain integer,
  // so both sorts are removed.
  for (int index : {5, 69, 63, 0}) {
    ASSERT_TRUE(d.RemoveData(key_of(index)));
    take();
  }
  // With d emptied, the copies must keep alive whatever they refer to. The comparison of all 24
  // pairs waits until here so that damage done to an early copy by a later edit is seen.
  d.Clear();
  for (std::size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(copies[i].first.ToJson(), copies[i].second.ToJson()) << "copy " << i;
  }

  // The entry that moved into a hole leaves nothing counted behind it.
  CUIData small;
  small.SetData("a", 1);
  {
    CUIData inner;
    inner.SetData("v", long_text);
    small.SetData("b", inner);
  }
  ASSERT_TRUE(small.RemoveData("a"));
  // The local inner is gone, so this overwrite drops the reference that small held. If the entry
  // were still marked as holding one, copying the storage below would count a container that no
  // longer exists.
  small.SetData("b", 2);  // the nested container goes
  CUIData written = small;
  written.SetData("c", 3);  // a copy of the storage counts what it holds
  EXPECT_EQ(written.ToJson(), "{\"b\":2,\"c\":3}");
}

// The argument is the very container being written. What gets stored is its content before the
// write, so "self" holds just {"a":1} and "self2" holds "a" and "self". No container ends up
// inside itself, which would make rendering endless.
TEST(UIDataCopy, StoringAContainerInItselfKeepsItsOldSelf) {
  CUIData d;
  d.SetData("a", 1);
  d.SetData("self", d);
  d.SetData("self2", d);
  EXPECT_EQ(d.ToJson(), R"({"a":1,"self":{"a":1},"self2":{"a":1,"self":{"a":1}}})");
  CUIData inner;
  ASSERT_TRUE(d.GetDataShared("self2", inner));
  ASSERT_TRUE(inner.GetDataShared("self", inner));  // `out` may be the container read
  EXPECT_EQ(inner.ToJson(), R"({"a":1})");
}

// What each class of `out` gets from each kind of stored value.
TEST(UIDataShared, TrueOnlyForTheExactClass) {
  const struct {
    const char* what;
    void (*store)(CUIData& d);
    bool data, table, json;
  } cases[] = {
      {"text", [](CUIData& d) { d.SetData("k", "x"); }, false, false, false},
      {"integer", [](CUIData& d) { d.SetData("k", 1); }, false, false, false},
      {"double", [](CUIData& d) { d.SetData("k", 1.5); }, false, false, false},
      {"bool", [](CUIData& d) { d.SetData("k", true); }, false, false, false},
      {"data", [](CUIData& d) { d.SetData("k", CUIData()); }, true, false, false},
      {"table", [](CUIData& d) { d.SetData("k", CDataTable()); }, false, true, false},
      {"json", [](CUIData& d) { d.SetData("k", CJsonObject()); }, false, false, true},
      {"absent", [](CUIData&) {}, false, false, false},
  };
  for (const auto& c : cases) {
    CUIData d;
    c.store(d);
    CUIData data;
    // The outputs start with recognizable content, a marker key, three columns and [7], so that an
    // output left alone can be told from one overwritten with the stored empty value.
    data.SetData("marker", 1);
    CDataTable table;
    table.SetColumnNumber(3);
    CJsonObject json;
    json.Parse("[7]");
    EXPECT_EQ(d.GetDataShared("k", data), c.data) << c.what;
    EXPECT_EQ(d.GetDataShared("k", table), c.table) << c.what;
    EXPECT_EQ(d.GetDataShared("k", json), c.json) << c.what;
    // Left as it was on false; the stored (empty) value on true.
    EXPECT_EQ(data.HasKey("marker"), !c.data) << c.what;
    EXPECT_EQ(table.GetColumnNumber(), c.table ? 0 : 3) << c.what;
    EXPECT_EQ(json.ToString(), c.json ? "null" : "[7]") << c.what;
  }
}

// The source and the three objects stored in it are destroyed at the inner closing brace. From
// then on the handles filled by GetDataShared are what keeps the content alive.
TEST(UIDataShared, OutlivesTheSource) {
  CUIData data;
  CDataTable table;
  CJsonObject json;
  {
    CUIData source;
    CUIData inner;
    inner.SetData("v", "inner");
    CDataTable t;
    t.SetColumnNumber(2);
    CJsonObject j;
    ASSERT_TRUE(j.Parse(R"({"q":[1,2]})"));
    source.SetData("d", inner);
    source.SetData("t", t);
    source.SetData("j", j);
    ASSERT_TRUE(source.GetDataShared("d", data));
    ASSERT_TRUE(source.GetDataShared("t", table));
    ASSERT_TRUE(source.GetDataShared("j", json));
  }
  EXPECT_EQ(data.GetDataString("v"), "inner");
  EXPECT_EQ(table.GetColumnNumber(), 2);
  EXPECT_EQ(json.ToString(), R"({"q":[1,2]})");
}

// Builds the same content on each call, so a test can compare a changed or copied container with a
// new sample. Column "b" of the row is left unset on purpose, to show how a cell without a value
// renders.
CUIData SampleWithEveryKind() {
  CUIData inner;
  inner.SetData("k", "v");
  CDataTable table;
  table.SetColumnNumber(2);
  table.SetColumnProperty(0, "name", "a");
  table.SetColumnProperty(1, "name", "b");
  table.InsertItem(-1);
  table.SetItemText(0, "a", "s");
  CJsonObject json;
  json.Parse("[1, 2]");
  CUIData d;
  d.SetData("t", "x\"y\\z\n");
  d.SetData("i", 42);
  d.SetData("l", -7L);
  d.SetData("d", 2.5);
  d.SetData("b", true);
  d.SetData("n", inner);
  d.SetData("tab", table);
  d.SetData("j", json);
  // JSON has no spelling for NaN or infinity, so both of these are expected as null.
  d.SetData("nan", std::numeric_limits<double>::quiet_NaN());
  d.SetData("inf", -std::numeric_limits<double>::infinity());
  d.SetData("ej", CJsonObject());
  return d;
}

// Members appear in byte order of their keys, whatever order they were stored in: "ej" comes
// before "i", and "i" before "inf". The unset cell renders as null, and the parsed JSON appears in
// its compact form.
TEST(UIDataJson, RendersEveryKind) {
  EXPECT_EQ(SampleWithEveryKind().ToJson(),
            R"({"b":true,"d":2.5,"ej":null,"i":42,"inf":null,"j":[1,2],"l":-7,)"
            R"("n":{"k":"v"},"nan":null,"t":"x\"y\\z\n",)"
            R"("tab":{"columns":["a","b"],"rows":[["s",null]]}})");
  EXPECT_EQ(CUIData().ToJson(), "{}");
}

TEST(UIDataJson, HostileBytesBecomeValidJson) {
  const struct {
    std::string bytes;
    const char* json;
  } cases[] = {
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"a\0b"s, R"("a\u0000b")"},
      {"\b\f\r\t", R"("\b\f\r\t")"},
      {"\x7f", "\"\x7f\""},
      {"\xff", R"("\u00ff")"},
      {"\xc0\xaf", R"("\u00c0\u00af")"},                      // overlong '/'
      {"\xe0\x80\x80", R"("\u00e0\u0080\u0080")"},            // overlong NUL
      {"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},  // above U+10FFFF
      {"\xe2\x82", R"("\u00e2\u0082")"},                      // cut short
      {"x\xc3", R"("x\u00c3")"},                              // cut at the end
      {"\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e", "\"\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e\""},
      {"\xe2\x82\xac\x80", "\"\xe2\x82\xac\\u0080\""},  // stray continuation
  };
  for (const auto& c : cases) {
    CUIData d;
    // The same bytes serve as key and value, so both must be escaped alike.
    d.SetData(c.bytes, c.bytes);
    const std::string expected = std::string("{") + c.json + ":" + c.json + "}";
    EXPECT_EQ(d.ToJson(), expected);
    CJsonObject parsed;
    // Parse refuses malformed UTF-8 and raw control bytes, so its success confirms the output
    // independently of the expected strings.
    EXPECT_TRUE(parsed.Parse(d.ToJson())) << d.ToJson();
  }
}

TEST(UIDataJson, RandomBytesAlwaysParse) {
  std::mt19937 rng(99);
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 23, so the empty string also comes up as a key, a text and a column
    // name.
    std::string bytes(rng() % 24, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() % 256);
    CUIData d;
    d.SetData(bytes, bytes);
    CDataTable t;
    t.SetColumnNumber(1);
    // The column is named with the random bytes and the cell is then addressed by that same name,
    // so the bytes reach the JSON as a column name and as a cell text too.
    t.SetColumnProperty(0, "name", bytes);
    t.InsertItem(-1);
    t.SetItemText(0, bytes, bytes);
    d.SetData("t", t);
    CJsonObject parsed;
    ASSERT_TRUE(parsed.Parse(d.ToJson())) << d.ToJson();
  }
}

// `inner` inside `levels` containers, each holding the next under "k".
CUIData Nest(CUIData inner, int levels) {
  for (int i = 0; i < levels; ++i) {
    CUIData outer;
    outer.SetData("k", inner);
    inner = std::move(outer);
  }
  return inner;
}

// The leaf is an object too, so Chain(n) renders as n + 1 nested objects: Chain(2) is
// {"k":{"k":{"leaf":1}}}.
CUIData Chain(int levels) {
  CUIData leaf;
  leaf.SetData("leaf", 1);
  return Nest(leaf, levels);
}

// Chain(255) has 256 objects and renders in full. Chain(256) has one too many, so its innermost
// object turns into null and the one around it, at level 256, becomes {"k":null}. The result still
// parses because the cut replaces a whole value.
TEST(UIDataJson, NestingBeyondTheLimitRendersNull) {
  // 256 levels of objects in all is the deepest JSON that parses.
  const std::string full = Chain(255).ToJson();
  const std::string cut = Chain(256).ToJson();
  EXPECT_EQ(full.find("null"), std::string::npos);
  EXPECT_NE(full.find("\"leaf\":1"), std::string::npos);
  EXPECT_NE(cut.find("{\"k\":null}"), std::string::npos);
  EXPECT_EQ(cut.find("leaf"), std::string::npos);
  CJsonObject parsed;
  EXPECT_TRUE(parsed.Parse(full));
  EXPECT_TRUE(parsed.Parse(cut));
}

// A nested value is rendered only if all of its levels fit; otherwise the whole value becomes
// null. Inside 252 wraps the members sit at depth 254, so "r" ends exactly at 256. With 253 wraps
// it would need 257 and is cut, while "t" and "j" still end at 256. With 254 wraps those two do
// not fit either.
TEST(UIDataJson, TablesAndJsonCountTheirOwnDepth) {
  CJsonObject json;
  ASSERT_TRUE(json.Parse("[[1]]"));
  CDataTable rows;
  rows.SetColumnNumber(1);
  rows.InsertItem(-1);
  CUIData holder;                     // depth 1, its members at depth 2
  holder.SetData("r", rows);          // needs three more levels
  holder.SetData("t", CDataTable());  // no rows: needs two more
  holder.SetData("j", json);          // needs two more
  const struct {
    int wraps;
    const char* rendered;
  } cases[] = {
      {252, R"({"j":[[1]],"r":{"columns":[""],"rows":[[null]]},"t":{"columns":[],"rows":[]}})"},
      {253, R"({"j":[[1]],"r":null,"t":{"columns":[],"rows":[]}})"},
      {254, R"({"j":null,"r":null,"t":null})"},
  };
  for (const auto& c : cases) {
    const std::string out = Nest(holder, c.wraps).ToJson();
    EXPECT_NE(out.find(c.rendered), std::string::npos) << c.wraps;
    CJsonObject parsed;
    EXPECT_TRUE(parsed.Parse(out)) << c.wraps;
  }
}

// Copying, rendering or releasing with one call per level could exhaust the stack at this depth.
// Each of the three runs on the full chain here, and the walk checks that the copy has all its
// levels.
TEST(UIDataDeep, HostileDepthIsCopiedRenderedAndReleased) {
  const int levels = 100000;
  CUIData chain = Chain(levels);
  CUIData copy;
  copy.DeepCopyFrom(chain);
  chain = CUIData();  // releases the original chain
  CUIData walk = copy;
  // The output is the container being read, so each call replaces walk with its own member and
  // goes one level down. At the end walk holds the leaf alone.
  for (int i = 0; i < levels; ++i) ASSERT_TRUE(walk.GetDataShared("k", walk)) << i;
  EXPECT_EQ(walk.GetDataLong("leaf"), 1);
  CJsonObject parsed;
  EXPECT_TRUE(parsed.Parse(copy.ToJson()));
  // The chain is moved in, so the last reference to it is dropped on the new thread, whose stack
  // is often smaller than the main thread's. The lambda is mutable because Clear changes the
  // captured container.
  std::thread([moved = std::move(copy)]() mutable { moved.Clear(); }).join();
}

TEST(UIDataDeep, DeepCopyMatchesAndOutlivesTheSource) {
  CUIData copy;
  {
    CUIData source = SampleWithEveryKind();
    copy.SetData("stale", 1);
    // A deep copy replaces the previous content and does not merge into it: "stale" must be gone
    // afterwards. The source is then changed and destroyed, and the copy must still equal a new
    // sample.
    copy.DeepCopyFrom(source);
    EXPECT_EQ(copy.ToJson(), source.ToJson());
    source.SetData("t", "changed");
  }
  EXPECT_FALSE(copy.HasKey("stale"));
  EXPECT_EQ(copy.ToJson(), SampleWithEveryKind().ToJson());
  // The source is the target itself, so clearing the target before reading would lose the content.
  copy.DeepCopyFrom(copy);
  EXPECT_EQ(copy.ToJson(), SampleWithEveryKind().ToJson());
  CUIData empty;
  copy.DeepCopyFrom(empty);
  EXPECT_EQ(copy.GetCount(), 0u);
}

// Each level holds the level below twice: 2^60 paths, 60 storages. A deep copy that
// unfolded the sharing would never finish.
TEST(UIDataDeep, SharedSubtreesAreCopiedOnce) {
  CUIData level;
  level.SetData("leaf", "x");
  CDataTable table;
  table.SetColumnNumber(1);
  for (int i = 0; i < 60; ++i) {
    CUIData next;
    next.SetData("a", level);
    next.SetData("b", level);
    next.SetData("t", table);
    level = std::move(next);
  }
  CUIData copy;
  copy.DeepCopyFrom(level);
  // Drops the original tree, so the walk below depends on the copy alone.
  level.Clear();
  CUIData walk = copy;
  // Alternates between the two branches on the way down. Both lead to equal content, so either
  // path must arrive at the leaf after 60 steps.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(walk.GetDataShared(i % 2 == 0 ? "a" : "b", walk));
  EXPECT_EQ(walk.GetDataString("leaf"), "x");
  CDataTable t;
  ASSERT_TRUE(copy.GetDataShared("t", t));
  EXPECT_EQ(t.GetColumnNumber(), 1);
}

// Copies of one storage read on other threads while the owner writes. After the
// readers let go, the owner writes the storage in place; only the reference count
// orders their reads before those writes (the "finished" count is relaxed on
// purpose), which is what the thread sanitizer checks here.
TEST(UIDataThreads, CopiesOnOtherThreadsStayConsistent) {
  CUIData inner;
  inner.SetData("n", 1);
  CDataTable table;
  table.SetColumnNumber(1);
  table.SetColumnProperty(0, "name", "c");
  table.InsertItem(-1);
  CUIData base;
  base.SetData("inner", inner);
  base.SetData("table", table);
  std::atomic<int> bad{0};
  for (int round = 0; round < 200; ++round) {
    const std::string text(64, static_cast<char>('a' + round % 26));
    base.SetData("text", text);
    std::atomic<int> finished{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
      // Each copy is made on the owner's thread, before its reader starts, so a reader never
      // touches base itself. The text is captured by value for the same reason: it is what this
      // round's copy must keep reading.
      readers.emplace_back([copy = base, text, &bad, &finished]() mutable {
        for (int i = 0; i < 20; ++i) {
          if (copy.GetDataString("text") != text) ++bad;
          CUIData nested;
          CDataTable t;
          if (!copy.GetDataShared("inner", nested) || !copy.GetDataShared("table", t)) ++bad;
          nested.SetData("n", i);  // each detaches from the shared storage
          t.SetItemText(0, "c", i);
          // The write to mine must detach from copy; otherwise the text check at the start of the
          // next pass would read "mine" and raise the count.
          CUIData mine(copy);
          mine.SetData("text", "mine");
        }
        // The reference has to go before the count goes up. In the opposite order the owner could
        // leave its wait while a reader still shares the storage.
        copy = CUIData();
        finished.fetch_add(1, std::memory_order_relaxed);
      });
    }
    while (finished.load(std::memory_order_relaxed) < 2) std::this_thread::yield();
    base.SetData("text", "owner");  // in place: the readers have let go
    CDataTable t;
    base.GetDataShared("table", t);
    // Takes the table out of base before writing it. While base still held a reference, the write
    // to t would have to make a copy.
    base.RemoveData("table");
    t.SetItemText(0, "c", round);  // in place as well
    base.SetData("table", t);
    // The join comes after the owner's writes on purpose. Joining earlier would itself order the
    // reads before the writes and hide a missing ordering in the reference count.
    for (std::thread& th : readers) th.join();
  }
  EXPECT_EQ(bad.load(), 0);
  CUIData check;
  ASSERT_TRUE(base.GetDataShared("inner", check));
  // Readers wrote values up to 19 under "n" in their own detached containers, and none of that may
  // reach base.
  EXPECT_EQ(check.GetDataLong("n"), 1);
  CDataTable t;
  ASSERT_TRUE(base.GetDataShared("table", t));
  EXPECT_EQ(t.GetItemLong(0, 0), 199);
}

// Containers built on one thread and released on another, the way responses travel:
// each arrives whole, whatever the other thread builds and releases meanwhile.
TEST(UIDataThreads, BuiltHereReleasedThere) {
  constexpr int kRounds = 20000;
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::pair<int, CUIData>> queue;
  std::atomic<int> bad{0};
  std::thread consumer([&] {
    for (int received = 0; received < kRounds; ++received) {
      std::unique_lock<std::mutex> hold(lock);
      // The condition is tested before waiting, so a container queued before the consumer gets
      // here is not missed, and a wakeup with nothing queued is ignored.
      ready.wait(hold, [&] { return !queue.empty(); });
      std::pair<int, CUIData> item = std::move(queue.front());
      queue.pop_front();
      // The item is already moved out, so the lock is released before it is read and destroyed.
      // The producer can then build and queue further containers at the same time, which is the
      // overlap this test needs.
      hold.unlock();
      CDataTable row;
      if (!item.second.GetDataShared("row", row) || row.GetItemLong(0, 59) != item.first ||
          item.second.GetDataLong("k15") != item.first + 15) {
        ++bad;
      }
    }
  });
  CDataTable row;
  row.SetColumnNumber(60);
  row.InsertItem(-1);
  for (int i = 0; i < kRounds; ++i) {
    CUIData data;
    for (int k = 0; k < 16; ++k) data.SetData("k" + std::to_string(k), i + k);
    // The row queued in the previous round may be in the consumer's hands by now. This write must
    // go to separate storage, or the consumer would find a later number than its tag.
    row.SetItemAt(0, 59, i);  // a copy of the row each round: the last one is queued
    data.SetData("row", row);
    // The guard lasts until the end of the iteration, so the container is built outside the lock
    // and only the queueing and the notification happen under it.
    std::lock_guard<std::mutex> hold(lock);
    queue.emplace_back(i, std::move(data));
    ready.notify_one();
  }
  consumer.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
