#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvanta {

// Field key -> UTF-8 text, in insertion order. Setting a present key replaces its value in place.
class Metadata {
  public:
    using Entry = std::pair<std::string, std::string>;

    void set(std::string_view key, std::string value);
    std::optional<std::string> get(std::string_view key) const;
    // The value held for key, without copying it; nullptr when there is none.
    const std::string* find(std::string_view key) const;
    bool contains(std::string_view key) const;
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    // Sets each of other's entries into this record, in other's order.
    void merge(const Metadata& other);

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    friend bool operator==(const Metadata&, const Metadata&) = default;

  private:
    std::vector<Entry> entries_;
};

} // namespace morvanta
