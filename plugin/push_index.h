// Instrument keys to their hand-over points, for the push path, which looks up every
// pushed record and takes no lock to do so.
//
// Readers (Find) may run on any thread at any time. Writers (Insert) run one at a time,
// under a lock of the caller's. A key, once in, stays with the same value for the life
// of the index: an open-addressed table of pointers to entries that never move, replaced
// whole when it fills and kept to the end, since a reader may still be probing it.
#ifndef ZIDIDIRERA_PLUGIN_PUSH_INDEX_H_
#define ZIDIDIRERA_PLUGIN_PUSH_INDEX_H_

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

template <typename Value>
class PushIndex {
 public:
  PushIndex() { Publish(kFirstSlots); }
  PushIndex(const PushIndex&) = delete;
  PushIndex& operator=(const PushIndex&) = delete;

  // The value of `key`, or null.
  Value* Find(std::string_view key) const {
    const Table* table = m_table.load(std::memory_order_acquire);
    const std::size_t hash = Hash(key);
    for (std::size_t i = hash & table->mask;; i = (i + 1) & table->mask) {
      const Entry* entry = table->slots[i].load(std::memory_order_acquire);
      if (entry == nullptr) return nullptr;
      if (entry->hash == hash && entry->key == key) return entry->value;
    }
  }

  // Adds `key` with `value` unless it is in already; the writer's lock is held.
  void Insert(std::string_view key, Value* value) {
    if (Find(key) != nullptr) return;
    m_entries.push_back(Entry{std::string(key), Hash(key), value});
    const Table* table = m_table.load(std::memory_order_relaxed);
    // At most half full, so that a probe stays short and always meets an empty slot.
    if (2 * (m_entries.size()) > table->mask + 1) {
      Publish(2 * (table->mask + 1));
    } else {
      Place(*table, m_entries.back());
    }
  }

  std::size_t size() const { return m_entries.size(); }

  // Calls `visit(key, value)` for every key; the writer's lock is held.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const Entry& entry : m_entries) visit(entry.key, *entry.value);
  }

 private:
  static constexpr std::size_t kFirstSlots = 1024;
  struct Entry {
    std::string key;
    std::size_t hash;
    Value* value;
  };
  struct Table {
    std::size_t mask;
    std::unique_ptr<std::atomic<const Entry*>[]> slots;
  };

  static std::size_t Hash(std::string_view key) { return std::hash<std::string_view>()(key); }

  static void Place(const Table& table, const Entry& entry) {
    std::size_t i = entry.hash & table.mask;
    while (table.slots[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & table.mask;
    table.slots[i].store(&entry, std::memory_order_release);
  }

  // A table of `slots` with every entry, made whole before readers see it.
  void Publish(std::size_t slots) {
    auto table = std::make_unique<Table>();
    table->mask = slots - 1;
    table->slots = std::make_unique<std::atomic<const Entry*>[]>(slots);
    for (std::size_t i = 0; i < slots; ++i) table->slots[i].store(nullptr);
    for (const Entry& entry : m_entries) Place(*table, entry);
    m_table.store(table.get(), std::memory_order_release);
    m_tables.push_back(std::move(table));
  }

  std::deque<Entry> m_entries;  // never move
  std::vector<std::unique_ptr<Table>> m_tables;
  std::atomic<const Table*> m_table{nullptr};
};

#endif  // ZIDIDIRERA_PLUGIN_PUSH_INDEX_H_
