// CDataTable: cells of all rows in one row-major vector, column layout in storage of
// its own. Both are shared between copies and copied on the first write, separately:
// writing a cell of a shared table copies the cells and shares the columns.

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "norvale/norvale_base.h"
#include "platform/static_object.h"
#include "sdk/block_pool.h"
#include "sdk/cell.h"
#include "sdk/containers.h"
#include "sdk/json_text.h"
#include "sdk/ref_count.h"
#include "sdk/value.h"

namespace norvale_detail {

namespace {

const char kNameProperty[] = "name";

// A column name as the lookup compares it: its first eight bytes as one word, its
// size and a hash of all of it. Names of up to eight bytes, which most are, compare as
// these numbers alone, without touching the column.
struct NameKey {
  explicit NameKey(const std::string& name) noexcept : size(name.size()) {
    constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15u;
    const char* p = name.data();
    word = Load(p, size < 8 ? size : 8);
    std::uint64_t h = (word ^ size) * kMix;
    for (std::size_t at = 8; at < size; at += 8) {
      h = (h ^ (h >> 29) ^ Load(p + at, size - at < 8 ? size - at : 8)) * kMix;
    }
    hash = static_cast<std::uint32_t>(h >> 32);
  }
  static std::uint64_t Load(const char* p, std::size_t n) noexcept {
    std::uint64_t w = 0;
    if (n == 8) {
      std::memcpy(&w, p, 8);
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
      }
    }
    return w;
  }

  std::uint64_t word;
  std::size_t size;
  std::uint32_t hash;
};

// One slot of the lookup; `col` is -1 for a free slot.
struct NameSlot {
  std::uint64_t word = 0;
  std::uint32_t hash = 0;
  std::uint32_t size = 0;
  int col = -1;
};

template <typename Vector>
void CheckRoom(const Vector& v, std::uint64_t count) {
  if (count > v.max_size()) throw std::bad_alloc();
}

struct ColumnInfo {
  std::string name;  // the "name" property, kept apart for the lookup
  std::vector<std::pair<std::string, std::string>> properties;  // all but "name"
};

// The count of a layout's sharers. A kept layout (CDataTable::KeepLayout) is never
// freed and no longer counted: every copy and release of a table would otherwise update
// the one line of memory that all tables of the layout share, and a layout shared by
// rows copied on one thread and released on another would trade that line between
// them at every row. A sharer that still sees the layout as counted counts it, which is
// harmless: the keeper's own reference is never given back, so the count stays above 0.
class LayoutRefs {
 public:
  LayoutRefs() noexcept = default;
  // A copied layout is counted, with one holder of its own.
  LayoutRefs(const LayoutRefs&) noexcept {}
  LayoutRefs& operator=(const LayoutRefs&) = delete;

  void Acquire() noexcept {
    if (!IsKept()) refs_.Acquire();
  }
  bool Release() noexcept { return !IsKept() && refs_.Release(); }
  // A kept layout is never unique: whoever changes it changes a copy.
  bool IsUnique() const noexcept { return !IsKept() && refs_.IsUnique(); }
  void Keep() noexcept { kept_.store(true, std::memory_order_relaxed); }
  bool IsKept() const noexcept { return kept_.load(std::memory_order_relaxed); }

 private:
  RefCount refs_;
  std::atomic<bool> kept_{false};
};

// Column layout with a lookup from "name" to the first column of that name.
struct ColumnsImpl {
  LayoutRefs refs;
  std::vector<ColumnInfo> columns;
  // Open addressing over column indices. It holds the first column of each non-empty
  // name; its size is a power of two and at least twice `names`.
  std::vector<NameSlot> slots;
  std::size_t names = 0;

  // Slot holding `name`, or the free slot where it belongs. `table` must have room.
  std::size_t Probe(const std::vector<NameSlot>& table, const std::string& name,
                    const NameKey& key) const {
    const std::size_t mask = table.size() - 1;
    for (std::size_t i = key.hash & mask;; i = (i + 1) & mask) {
      const NameSlot& s = table[i];
      if (s.col < 0) return i;
      if (s.hash == key.hash && s.word == key.word && s.size == key.size &&
          (key.size <= 8 || columns[static_cast<std::size_t>(s.col)].name == name)) {
        return i;
      }
    }
  }

  int Find(const std::string& name) const {
    if (slots.empty() || name.empty()) return -1;
    return slots[Probe(slots, name, NameKey(name))].col;
  }

  static void Fill(NameSlot* slot, const NameKey& key, int col) {
    slot->word = key.word;
    slot->hash = key.hash;
    slot->size = static_cast<std::uint32_t>(key.size);
    slot->col = col;
  }

  // The lookup over the first `count` columns.
  std::vector<NameSlot> BuildSlots(std::size_t count, std::size_t* distinct) const {
    std::size_t named = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!columns[i].name.empty()) ++named;
    }
    std::size_t size = 8;
    while (size < 2 * named) size *= 2;
    std::vector<NameSlot> table(size);
    *distinct = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const ColumnInfo& c = columns[i];
      if (c.name.empty()) continue;
      const NameKey key(c.name);
      const std::size_t slot = Probe(table, c.name, key);
      if (table[slot].col >= 0) continue;
      Fill(&table[slot], key, static_cast<int>(i));
      ++*distinct;
    }
    return table;
  }

  void Rebuild() { slots = BuildSlots(columns.size(), &names); }

  void Rename(std::size_t col, const std::string& name) {
    ColumnInfo& c = columns[col];
    const bool was_first = !c.name.empty() && Find(c.name) == static_cast<int>(col);
    std::string previous = name;  // the old name once swapped
    c.name.swap(previous);
    // A later column of the old name may take over, or the lookup must grow.
    const bool rebuild = was_first || slots.empty() || 2 * (names + 1) > slots.size();
    if (!rebuild) return Insert(col);
    try {
      Rebuild();
    } catch (...) {
      c.name.swap(previous);
      throw;
    }
  }

  // Enters `col` after its name changed; the lookup has room for one more name.
  void Insert(std::size_t col) {
    const ColumnInfo& c = columns[col];
    if (c.name.empty()) return;
    const NameKey key(c.name);
    const std::size_t slot = Probe(slots, c.name, key);
    const int index = static_cast<int>(col);
    if (slots[slot].col < 0) {
      Fill(&slots[slot], key, index);
      ++names;
    } else if (slots[slot].col > index) {
      slots[slot].col = index;
    }
  }
};

void ColumnsRelease(ColumnsImpl* columns) noexcept {
  if (columns->refs.Release()) delete columns;
}

const std::string* FindProperty(const ColumnInfo& c, const std::string& property) {
  if (property == kNameProperty) return &c.name;
  for (const auto& p : c.properties) {
    if (p.first == property) return &p.second;
  }
  return nullptr;
}

void SetProperty(ColumnInfo* c, const std::string& property, const std::string& value) {
  for (auto& p : c->properties) {
    if (p.first == property) {
      p.second = value;
      return;
    }
  }
  c->properties.emplace_back(property, value);
}

}  // namespace

// Cells live in pooled blocks when they fit: a quote row is written on one thread
// and often released on another.
using CellVector = std::vector<Cell, BlockAllocator<Cell>>;

struct TableImpl {
  TableImpl() : columns(new ColumnsImpl) {}
  TableImpl(const TableImpl& other)
      : columns(other.columns), rows(other.rows), long_texts(other.long_texts), cells(other.cells) {
    if (long_texts) {
      for (const Cell& cell : cells) cell.ShareText();
    }
    columns->refs.Acquire();
  }
  TableImpl& operator=(const TableImpl&) = delete;
  // In pooled blocks as the cells are: a row copied on write on one thread is often
  // released on another.
  static void* operator new(std::size_t bytes) { return AllocateBlock(bytes); }
  static void operator delete(void* block, std::size_t bytes) noexcept {
    ReleaseBlock(block, bytes);
  }
  ~TableImpl() {
    if (long_texts) {
      for (const Cell& cell : cells) cell.Drop();
    }
    ColumnsRelease(columns);
  }

  std::size_t width() const { return columns->columns.size(); }
  std::size_t At(int row, std::size_t col) const {
    return static_cast<std::size_t>(row) * width() + col;
  }

  RefCount refs;
  ColumnsImpl* columns;  // never null
  int rows = 0;
  // Set once a cell held a long text: until then the passes over the cells that only
  // matter for long texts are skipped, and copying a row is a plain memcpy.
  bool long_texts = false;
  CellVector cells;  // row-major, rows * width()
};

static_assert(sizeof(TableImpl) >= kSmallPooledMinBytes &&
                  sizeof(TableImpl) <= kSmallPooledMaxBytes,
              "a table's header is a small pooled block");

void TableAcquire(TableImpl* table) noexcept {
  if (table != nullptr) table->refs.Acquire();
}

void TableRelease(TableImpl* table) noexcept {
  if (table != nullptr && table->refs.Release()) delete table;
}

TableImpl* TableDeepCopy(const TableImpl* table) {
  if (table == nullptr) return nullptr;
  TableImpl* copy = new TableImpl(*table);
  try {
    ColumnsImpl* columns = new ColumnsImpl(*table->columns);
    ColumnsRelease(copy->columns);
    copy->columns = columns;
    if (copy->long_texts) {
      for (Cell& cell : copy->cells) cell.UnshareText();
    }
  } catch (...) {
    TableRelease(copy);
    throw;
  }
  return copy;
}

int TableJsonDepth(const TableImpl* table) noexcept {
  return table != nullptr && table->rows > 0 ? 3 : 2;
}

void AppendTableJson(const TableImpl* table, std::string* out) {
  *out += "{\"columns\":[";
  const std::size_t width = table != nullptr ? table->width() : 0;
  for (std::size_t c = 0; c < width; ++c) {
    if (c > 0) *out += ',';
    AppendJsonString(table->columns->columns[c].name, out);
  }
  *out += "],\"rows\":[";
  const int rows = table != nullptr ? table->rows : 0;
  for (int r = 0; r < rows; ++r) {
    *out += r > 0 ? ",[" : "[";
    for (std::size_t c = 0; c < width; ++c) {
      if (c > 0) *out += ',';
      table->cells[table->At(r, c)].AppendJson(out);
    }
    *out += ']';
  }
  *out += "]}";
}

namespace {

TableImpl* MutableTable(TableImpl*& impl) {
  if (impl == nullptr) {
    impl = new TableImpl;
  } else if (!impl->refs.IsUnique()) {
    TableImpl* copy = new TableImpl(*impl);
    TableRelease(impl);
    impl = copy;
  }
  return impl;
}

ColumnsImpl* MutableColumns(TableImpl* table) {
  if (!table->columns->refs.IsUnique()) {
    ColumnsImpl* copy = new ColumnsImpl(*table->columns);
    ColumnsRelease(table->columns);
    table->columns = copy;
  }
  return table->columns;
}

std::size_t Width(const TableImpl* table) { return table != nullptr ? table->width() : 0; }

bool ValidColumn(const TableImpl* table, int col) {
  return table != nullptr && col >= 0 && static_cast<std::size_t>(col) < table->width();
}

bool ValidCell(const TableImpl* table, int row, int col) {
  return ValidColumn(table, col) && row >= 0 && row < table->rows;
}

const Cell* ReadCell(const TableImpl* table, int row, int col) {
  if (!ValidCell(table, row, col)) return nullptr;
  return &table->cells[table->At(row, static_cast<std::size_t>(col))];
}

// The cell at `row`, `col` made writable; null when either does not exist (then
// nothing is copied, and a table shared with a copy stays shared).
Cell* WritableCell(TableImpl*& impl, int row, int col) {
  if (!ValidCell(impl, row, col)) return nullptr;
  TableImpl* table = MutableTable(impl);
  return &table->cells[table->At(row, static_cast<std::size_t>(col))];
}

int WriteText(TableImpl*& impl, int row, int col, const char* text, std::size_t size) {
  Cell* cell = WritableCell(impl, row, col);
  if (cell == nullptr) return -1;
  cell->SetText(text, size);
  if (cell->HasLongText()) impl->long_texts = true;
  return 0;
}

void SetNumber(Cell& cell, int value) noexcept { cell.SetInteger(value); }
void SetNumber(Cell& cell, double value) noexcept { cell.SetDouble(value); }

// Every column is checked before the first write, so a refused call writes nothing and
// copies nothing.
template <typename T>
int WriteNumbers(TableImpl*& impl, int row, const int* cols, const T* values, int count) {
  if (count <= 0) return 0;
  if (cols == nullptr || values == nullptr || !ValidCell(impl, row, 0)) return -1;
  const std::size_t n = static_cast<std::size_t>(count);
  for (std::size_t i = 0; i < n; ++i) {
    if (!ValidColumn(impl, cols[i])) return -1;
  }
  TableImpl* table = MutableTable(impl);
  Cell* cells = &table->cells[table->At(row, 0)];
  for (std::size_t i = 0; i < n; ++i) SetNumber(cells[cols[i]], values[i]);
  return 0;
}

// Changes the width of every row to `width`, keeping the leading cells.
void Relayout(TableImpl* table, std::size_t width) {
  const std::size_t old_width = table->width();
  const std::size_t rows = static_cast<std::size_t>(table->rows);
  CellVector cells;
  CheckRoom(cells, static_cast<std::uint64_t>(rows) * width);
  cells.reserve(rows * width);
  ColumnsImpl* columns = MutableColumns(table);
  CheckRoom(columns->columns, width);
  if (width < old_width) {
    std::size_t names = 0;
    std::vector<NameSlot> slots = columns->BuildSlots(width, &names);
    columns->columns.resize(width);
    columns->slots.swap(slots);
    columns->names = names;
  } else {
    columns->columns.resize(width);
  }
  // Nothing below allocates: the kept cells move into reserved room, the cut ones
  // are released.
  const std::size_t kept = std::min(width, old_width);
  for (std::size_t r = 0; r < rows; ++r) {
    Cell* row = table->cells.data() + r * old_width;  // no cells at all when 0 wide
    cells.insert(cells.end(), row, row + kept);
    cells.resize(cells.size() + (width - kept));
    for (std::size_t c = kept; c < old_width && table->long_texts; ++c) row[c].Clear();
  }
  table->cells.swap(cells);
}

}  // namespace

}  // namespace norvale_detail

using norvale_detail::Cell;
using norvale_detail::TableImpl;

CDataTable::CDataTable() : impl_(nullptr) {}

CDataTable::CDataTable(const CDataTable& other) : impl_(other.impl_) {
  norvale_detail::TableAcquire(impl_);
}

CDataTable::CDataTable(CDataTable&& other) noexcept : impl_(other.impl_) { other.impl_ = nullptr; }

CDataTable& CDataTable::operator=(const CDataTable& other) {
  norvale_detail::TableAcquire(other.impl_);
  norvale_detail::TableRelease(impl_);
  impl_ = other.impl_;
  return *this;
}

CDataTable& CDataTable::operator=(CDataTable&& other) noexcept {
  if (this != &other) {
    norvale_detail::TableRelease(impl_);
    impl_ = other.impl_;
    other.impl_ = nullptr;
  }
  return *this;
}

CDataTable::~CDataTable() { norvale_detail::TableRelease(impl_); }

// Kept layouts stay listed, so that they remain reachable once their tables are gone.
void CDataTable::KeepLayout() {
  if (impl_ == nullptr) return;
  static platform::StaticObject<std::mutex> lock;
  static platform::StaticObject<std::vector<const norvale_detail::ColumnsImpl*>> kept;
  std::lock_guard<std::mutex> hold(*lock);
  if (impl_->columns->refs.IsKept()) return;
  kept->push_back(impl_->columns);
  impl_->columns->refs.Keep();
}

void CDataTable::SetColumnNumber(int n) {
  const std::size_t width = n < 0 ? 0 : static_cast<std::size_t>(n);
  if (norvale_detail::Width(impl_) == width) return;
  try {
    norvale_detail::Relayout(norvale_detail::MutableTable(impl_), width);
  } catch (const std::bad_alloc&) {
    // Relayout allocates before it changes anything: the table stays as it was.
  }
}

bool CDataTable::SetColumnProperty(int col, const std::string& property, const std::string& value) {
  if (!norvale_detail::ValidColumn(impl_, col)) return false;
  const std::size_t index = static_cast<std::size_t>(col);
  const std::string* current =
      norvale_detail::FindProperty(impl_->columns->columns[index], property);
  if (current != nullptr ? *current == value : value.empty()) return true;
  TableImpl* table = norvale_detail::MutableTable(impl_);
  norvale_detail::ColumnsImpl* columns = norvale_detail::MutableColumns(table);
  if (property == norvale_detail::kNameProperty) {
    columns->Rename(index, value);
  } else {
    norvale_detail::SetProperty(&columns->columns[index], property, value);
  }
  return true;
}

int CDataTable::InsertItem(int pos) {
  if (pos < -1 || (impl_ != nullptr && impl_->rows == INT_MAX)) return -1;
  try {
    TableImpl* table = norvale_detail::MutableTable(impl_);
    const int row = (pos == -1 || pos >= table->rows) ? table->rows : pos;
    const std::size_t width = table->width();
    norvale_detail::CheckRoom(table->cells, (static_cast<std::uint64_t>(table->rows) + 1) * width);
    const auto at = table->cells.begin() + static_cast<std::ptrdiff_t>(table->At(row, 0));
    table->cells.insert(at, width, Cell());  // grows before it moves a cell
    ++table->rows;
    return row;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int CDataTable::SetItemText(int row, const std::string& column, const std::string& value) {
  return SetItemAt(row, FindColumn(column), value);
}

int CDataTable::SetItemText(int row, const std::string& column, const char* value) {
  return SetItemAt(row, FindColumn(column), value);
}

int CDataTable::SetItemText(int row, const std::string& column, int value) {
  return SetItemAt(row, FindColumn(column), value);
}

int CDataTable::SetItemText(int row, const std::string& column, double value) {
  return SetItemAt(row, FindColumn(column), value);
}

int CDataTable::SetItemAt(int row, int col, const std::string& value) {
  return norvale_detail::WriteText(impl_, row, col, value.data(), value.size());
}

int CDataTable::SetItemAt(int row, int col, const char* value) {
  if (value == nullptr) value = "";
  return norvale_detail::WriteText(impl_, row, col, value, std::strlen(value));
}

int CDataTable::SetItemAt(int row, int col, int value) {
  Cell* cell = norvale_detail::WritableCell(impl_, row, col);
  if (cell == nullptr) return -1;
  cell->SetInteger(value);
  return 0;
}

int CDataTable::SetItemAt(int row, int col, double value) {
  Cell* cell = norvale_detail::WritableCell(impl_, row, col);
  if (cell == nullptr) return -1;
  cell->SetDouble(value);
  return 0;
}

int CDataTable::SetItemsAt(int row, const int* cols, const int* values, int count) {
  return norvale_detail::WriteNumbers(impl_, row, cols, values, count);
}

int CDataTable::SetItemsAt(int row, const int* cols, const double* values, int count) {
  return norvale_detail::WriteNumbers(impl_, row, cols, values, count);
}

void CDataTable::InsertTable(const CDataTable& other) {
  if (other.impl_ == nullptr || other.impl_->rows == 0) return;
  const CDataTable source(other);  // keeps the rows alive when `other` is this table
  const TableImpl& from = *source.impl_;
  if (impl_ != nullptr && from.rows > INT_MAX - impl_->rows) return;
  TableImpl* table = nullptr;
  try {
    table = norvale_detail::MutableTable(impl_);
    norvale_detail::CellVector& cells = table->cells;
    norvale_detail::CheckRoom(cells,
                              static_cast<std::uint64_t>(table->rows + from.rows) * table->width());
    // Room grows geometrically: a table built by appending one row at a time must not
    // copy all its cells again for every row.
    const std::size_t needed = cells.size() + static_cast<std::size_t>(from.rows) * table->width();
    if (needed > cells.capacity()) {
      cells.reserve(std::max(needed, std::min(cells.max_size(), 2 * cells.capacity())));
    }
  } catch (const std::bad_alloc&) {
    return;  // nothing appended yet
  }
  const std::size_t width = table->width();
  const std::size_t shared = std::min(width, from.width());
  norvale_detail::CellVector& cells = table->cells;
  const std::size_t old_size = cells.size();
  // Within the reserved room nothing below allocates or throws.
  for (int r = 0; r < from.rows; ++r) {
    const Cell* row = from.cells.data() + from.At(r, 0);
    cells.insert(cells.end(), row, row + shared);
    cells.resize(cells.size() + (width - shared));
  }
  if (from.long_texts) {
    for (std::size_t i = old_size; i < cells.size(); ++i) cells[i].ShareText();
    table->long_texts = true;
  }
  table->rows += from.rows;
}

int CDataTable::GetColumnNumber() const { return static_cast<int>(norvale_detail::Width(impl_)); }

int CDataTable::GetRowCount() const { return impl_ != nullptr ? impl_->rows : 0; }

std::string CDataTable::GetColumnProperty(int col, const std::string& property) const {
  if (!norvale_detail::ValidColumn(impl_, col)) return std::string();
  const std::string* value = norvale_detail::FindProperty(
      impl_->columns->columns[static_cast<std::size_t>(col)], property);
  return value != nullptr ? *value : std::string();
}

int CDataTable::FindColumn(const std::string& name) const {
  return impl_ != nullptr ? impl_->columns->Find(name) : -1;
}

NorvaleKind CDataTable::GetItemKind(int row, int col) const {
  const Cell* cell = norvale_detail::ReadCell(impl_, row, col);
  return cell != nullptr ? cell->kind() : NorvaleKind::kEmpty;
}

std::string CDataTable::GetItemText(int row, int col) const {
  const Cell* cell = norvale_detail::ReadCell(impl_, row, col);
  return cell != nullptr ? cell->AsText() : std::string();
}

long CDataTable::GetItemLong(int row, int col) const {
  const Cell* cell = norvale_detail::ReadCell(impl_, row, col);
  return cell != nullptr ? cell->AsLong() : 0;
}

double CDataTable::GetItemDouble(int row, int col) const {
  const Cell* cell = norvale_detail::ReadCell(impl_, row, col);
  return cell != nullptr ? cell->AsDouble() : 0.0;
}

std::string CDataTable::ToJson() const {
  std::string out;
  norvale_detail::AppendTableJson(impl_, &out);
  return out;
}
