// The host SDK containers: CUIData (keys to values), CDataTable (rows of numbered,
// named columns) and CJsonObject (a JSON value). Host and plug-in exchange every
// message and answer in them.
//
// Storage is shared between copies and copied on the first write (copy on write):
// copying a container, however large, costs one atomic increment, and a copy may be
// handed to another thread. A single container object is not safe for concurrent use;
// distinct objects that share storage are, whatever threads they live on.
//
// How a value of one kind reads as another:
//   - GetDataString: text as stored; an integer as its decimal text ("1066"); a double
//     in the shortest form that reads back the same ("2.5"); a bool as "1" or "0";
//     a nested container, or an absent key, as "".
//   - GetDataLong: an integer as stored; text that is a whole decimal number (optional
//     sign, digits, nothing else, within the range of long) as that number, any other
//     text as 0; a double truncated toward zero (0 when out of range); a bool as 1 or
//     0; anything else, or an absent key, as 0.
//   - GetDataDouble: like GetDataLong, with text read as a decimal floating number.
//   - GetDataBool: a bool as stored; an integer or double as value != 0; text as true
//     when it is "1" or "true" (any case); anything else, or an absent key, as false.
//   - GetDataShared: true only when the key holds a nested value of exactly the asked
//     class; `out` then shares it. Otherwise false, and `out` is left as it was.
// Table cells read the same way through GetItemText, GetItemLong and GetItemDouble.
#ifndef NORVALE_NORVALE_BASE_H_
#define NORVALE_NORVALE_BASE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#if defined(NORVALE_BUILDING)
#define NORVALE_API __declspec(dllexport)
#else
#define NORVALE_API __declspec(dllimport)
#endif
#else
#define NORVALE_API __attribute__((visibility("default")))
#endif

namespace norvale_detail {
struct UIDataImpl;
struct TableImpl;
struct JsonImpl;
}  // namespace norvale_detail

// A JSON value, kept as validated JSON text.
class NORVALE_API CJsonObject {
 public:
  CJsonObject();
  CJsonObject(const CJsonObject& other);
  CJsonObject(CJsonObject&& other) noexcept;
  CJsonObject& operator=(const CJsonObject& other);
  CJsonObject& operator=(CJsonObject&& other) noexcept;
  virtual ~CJsonObject();

  // Replaces the value by the JSON text given; false (and unchanged) when it is not
  // one well-formed JSON value. Objects and arrays nest at most 256 deep.
  bool Parse(const std::string& text);
  // The value as compact JSON text; "null" for an empty object.
  std::string ToString() const;
  bool IsEmpty() const;

 private:
  friend class CUIData;
  norvale_detail::JsonImpl* impl_;
};

// What a table cell or a container value holds.
enum class NorvaleKind {
  kEmpty,  // absent key, or a cell never written
  kText,
  kInteger,  // stored by an int or long setter
  kDouble,
  kBool,
  kData,   // nested CUIData
  kTable,  // nested CDataTable
  kJson,   // nested CJsonObject
};

// A table of rows and numbered columns. Each column carries string properties; the
// property "name" names the column for SetItemText. Cells hold text, an integer, a
// double, or nothing.
class NORVALE_API CDataTable {
 public:
  CDataTable();
  CDataTable(const CDataTable& other);
  CDataTable(CDataTable&& other) noexcept;
  CDataTable& operator=(const CDataTable& other);
  CDataTable& operator=(CDataTable&& other) noexcept;
  virtual ~CDataTable();

  // Gives the table n columns numbered 0 to n-1 (n < 0 counts as 0). Existing rows
  // are cut or padded with empty cells; properties of kept columns stay. A width that
  // memory cannot hold leaves the table as it was (see GetColumnNumber).
  void SetColumnNumber(int n);
  // Sets one property of one column; false for a column out of range.
  bool SetColumnProperty(int col, const std::string& property, const std::string& value);
  // Inserts an empty row before row `pos`; -1 (or any position past the end) appends.
  // Returns the new row's index, or -1 when pos is below -1, the table has INT_MAX
  // rows, or memory cannot hold one more row (then nothing changes).
  int InsertItem(int pos);
  // Writes one cell of `row` in the first column whose "name" is `column`. Returns 0,
  // or -1 when the row or the column does not exist (nothing is written).
  int SetItemText(int row, const std::string& column, const std::string& value);
  int SetItemText(int row, const std::string& column, const char* value);
  int SetItemText(int row, const std::string& column, int value);
  int SetItemText(int row, const std::string& column, double value);
  // The same by column index, for writers that know the layout: no name is looked up.
  // Returns 0, or -1 when the row or the column does not exist (nothing is written).
  int SetItemAt(int row, int col, const std::string& value);
  int SetItemAt(int row, int col, const char* value);
  int SetItemAt(int row, int col, int value);
  int SetItemAt(int row, int col, double value);
  // Writes `count` cells of `row` in one call: column cols[i] gets values[i], as
  // SetItemAt would, in order. Returns 0, or -1 with nothing written when the row or
  // any of the columns does not exist. A count of 0 or less writes nothing.
  int SetItemsAt(int row, const int* cols, const int* values, int count);
  int SetItemsAt(int row, const int* cols, const double* values, int count);
  // Appends the rows of `other`, matched column by column by position; cells of
  // columns `other` lacks stay empty. Appending a table to itself doubles its rows.
  // Rows that would take the table past INT_MAX rows, or that memory cannot hold, are
  // not appended at all (see GetRowCount).
  void InsertTable(const CDataTable& other);
  // Keeps the table's column layout (its columns and their properties) for the rest of
  // the process. Copies of a table share its layout and count their sharing; counting
  // updates one piece of memory that every copy shares, which costs most where copies
  // are made on one thread and released on another. Copies of a kept layout share it
  // without counting. For a template copied over and over, such as an empty table
  // whose copies each get one row. Changing the columns of this table or of any copy
  // gives that table a layout of its own, as it always does; a kept layout is never
  // freed.
  void KeepLayout();

  // Read side.
  int GetColumnNumber() const;
  int GetRowCount() const;
  // A column property, "" when the column or property does not exist.
  std::string GetColumnProperty(int col, const std::string& property) const;
  // Index of the first column whose "name" is `name`, or -1.
  int FindColumn(const std::string& name) const;
  NorvaleKind GetItemKind(int row, int col) const;  // kEmpty when out of range
  std::string GetItemText(int row, int col) const;
  long GetItemLong(int row, int col) const;
  double GetItemDouble(int row, int col) const;
  // {"columns": [names in column order], "rows": [[cells]]}, empty cells as null.
  std::string ToJson() const;

 private:
  friend class CUIData;
  norvale_detail::TableImpl* impl_;
};

// A key/value container. Keys are byte strings; a key holds one value of one kind.
class NORVALE_API CUIData {
 public:
  CUIData();
  CUIData(const CUIData& other);
  CUIData(CUIData&& other) noexcept;
  CUIData& operator=(const CUIData& other);
  CUIData& operator=(CUIData&& other) noexcept;
  virtual ~CUIData();

  // This container gets its own copy of every key, nested containers included, that
  // shares nothing with `source`.
  void DeepCopyFrom(const CUIData& source);

  std::string GetDataString(const std::string& key) const;
  long GetDataLong(const std::string& key) const;
  double GetDataDouble(const std::string& key) const;
  bool GetDataBool(const std::string& key) const;
  bool GetDataShared(const std::string& key, CUIData& out) const;
  bool GetDataShared(const std::string& key, CDataTable& out) const;
  bool GetDataShared(const std::string& key, CJsonObject& out) const;

  // Stores a value under the key, replacing what was there. A null text stores "".
  void SetData(const std::string& key, const std::string& value);
  void SetData(const std::string& key, const char* value);
  void SetData(const std::string& key, int value);
  void SetData(const std::string& key, long value);
  void SetData(const std::string& key, double value);
  void SetData(const std::string& key, bool value);
  void SetData(const std::string& key, const CUIData& value);
  void SetData(const std::string& key, const CDataTable& value);
  void SetData(const std::string& key, const CJsonObject& value);

  // Read side.
  bool HasKey(const std::string& key) const;
  NorvaleKind GetKind(const std::string& key) const;  // kEmpty when absent
  std::vector<std::string> GetKeys() const;           // ascending byte order
  std::size_t GetCount() const;
  // Walks the keys without copying them: key `index` of the ascending byte order (0 to
  // GetCount() - 1), its size in `size` and its kind in `kind`; null beyond the end,
  // with nothing written. The bytes stay valid until the container is next written,
  // assigned or destroyed.
  const char* GetKeyAt(std::size_t index, std::size_t* size, NorvaleKind* kind) const;
  // The text value of key `index`, as GetKeyAt counts, without copying it: its size in
  // `size`. Null, with nothing written, beyond the end or when that value is not text
  // (GetDataString reads other kinds as text). Valid as long as GetKeyAt's bytes.
  const char* GetTextAt(std::size_t index, std::size_t* size) const;
  // Names the container's keys and their kinds: two containers of the same nonzero
  // shape hold the same keys, each of the same kind. A copy has the shape of its source
  // until either adds or removes a key or gives a key a value of another kind; writing
  // a value of the same kind keeps the shape. Another shape says nothing: containers of
  // the same keys may have different shapes. A new or cleared container has shape 0.
  // Shapes are never reused while the process runs. For code that decides something
  // from a container's keys alone and meets containers of the same keys again and again.
  std::uint64_t GetShape() const;
  // A hint for code about to read a container that another thread wrote: starts
  // bringing its storage into this processor's cache, and returns at once. Changes
  // nothing; calling it or not gives the same results.
  void Prefetch() const;
  bool RemoveData(const std::string& key);  // false when absent
  void Clear();
  // The container as one JSON object: keys in ascending order, nested containers as
  // objects, tables as CDataTable::ToJson, JSON values as they are. Text that is not
  // valid UTF-8 is escaped byte by byte (\u00XX), so the output is always valid JSON.
  // A value that would nest objects and arrays deeper than 256 levels is written as
  // null, so that the output also parses with CJsonObject::Parse.
  std::string ToJson() const;

 private:
  norvale_detail::UIDataImpl* impl_;
};

#endif  // NORVALE_NORVALE_BASE_H_
