// A map whose keys, once added, stay for the life of the map: nothing can erase one.
// Pointers and references to its keys and values stay valid as long as the map, which
// lets an index keep them (the push path's look-up of the cached rows and the
// subscribers).
#ifndef ZIDIDIRERA_PLUGIN_GROW_ONLY_MAP_H_
#define ZIDIDIRERA_PLUGIN_GROW_ONLY_MAP_H_

#include <map>
#include <utility>

template <typename Key, typename Value>
class GrowOnlyMap {
 public:
  using Map = std::map<Key, Value>;
  using iterator = typename Map::iterator;
  using const_iterator = typename Map::const_iterator;

  // The entry of `key`, made with `args` when new; as std::map::try_emplace.
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(const Key& key, Args&&... args) {
    return m_map.try_emplace(key, std::forward<Args>(args)...);
  }
  iterator find(const Key& key) { return m_map.find(key); }
  const_iterator find(const Key& key) const { return m_map.find(key); }
  iterator begin() { return m_map.begin(); }
  iterator end() { return m_map.end(); }
  const_iterator begin() const { return m_map.begin(); }
  const_iterator end() const { return m_map.end(); }
  std::size_t size() const { return m_map.size(); }

  // The entries as an ordered map, to read.
  const Map& AsMap() const { return m_map; }

 private:
  Map m_map;
};

#endif  // ZIDIDIRERA_PLUGIN_GROW_ONLY_MAP_H_
