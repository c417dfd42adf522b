// One table cell in sixteen trivially copyable bytes: empty, an integer, a double or
// text. Text of up to 14 bytes sits in the cell itself; longer text lives in a shared,
// immutable block that the copies of a cell hold by reference. Copying a row of cells
// is therefore one memcpy, plus ShareText for the rare long texts.
//
// The owner of a cell (the table storage) releases it with Clear; copying the bytes
// hands over that duty, and ShareText makes the copy an owner too. Not safe for
// concurrent writes; long text blocks are shared safely between threads.
#ifndef ZIDIDIRERA_SDK_CELL_H_
#define ZIDIDIRERA_SDK_CELL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "norvale/norvale_base.h"

namespace norvale_detail {

struct LongText;

class Cell {
 public:
  NorvaleKind kind() const noexcept { return static_cast<NorvaleKind>(bytes_[kKindByte]); }
  bool HasLongText() const noexcept { return bytes_[kSizeByte] == kLong; }

  void SetText(const char* text, std::size_t size);
  void SetInteger(std::int64_t v) noexcept { SetNumber(NorvaleKind::kInteger, &v); }
  void SetDouble(double v) noexcept { SetNumber(NorvaleKind::kDouble, &v); }
  void Clear() noexcept {
    if (HasLongText()) ReleaseText();
    std::memset(bytes_, 0, sizeof bytes_);
  }
  // Lets go of a long text without clearing: for cells about to be freed.
  void Drop() const noexcept {
    if (HasLongText()) ReleaseText();
  }
  // After the bytes were copied: the copy becomes an owner of the long text too.
  void ShareText() const noexcept {
    if (HasLongText()) AcquireText();
  }
  // Gives the cell a long text block of its own, shared with no other cell.
  void UnshareText();

  std::string AsText() const;
  long AsLong() const noexcept;
  double AsDouble() const noexcept;
  void AppendJson(std::string* out) const;

 private:
  static constexpr std::size_t kKindByte = 0;
  static constexpr std::size_t kSizeByte = 1;  // inline text length, or kLong
  static constexpr std::size_t kTextByte = 2;
  static constexpr std::size_t kInlineText = 14;
  static constexpr std::size_t kValueByte = 8;  // integer, double or LongText*
  static constexpr unsigned char kLong = 0xFF;

  template <typename T>
  void SetNumber(NorvaleKind kind, const T* v) noexcept {
    Clear();
    bytes_[kKindByte] = static_cast<unsigned char>(kind);
    std::memcpy(bytes_ + kValueByte, v, sizeof(T));
  }
  LongText* long_text() const noexcept;
  void AcquireText() const noexcept;
  void ReleaseText() const noexcept;
  const char* text_data() const noexcept;
  std::size_t text_size() const noexcept;

  alignas(8) unsigned char bytes_[16] = {};
};

static_assert(sizeof(Cell) == 16, "a cell is sixteen bytes");

}  // namespace norvale_detail

#endif  // ZIDIDIRERA_SDK_CELL_H_
