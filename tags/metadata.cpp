/*
 * Keeps a record's fields as key/value pairs in the order each key was first set, found by a
 * linear exact-match search on the key. Set overwrites a present key's value in place, so it never
 * adds a second entry for a key, and merge goes through set.
 */
#include "tags/metadata.hpp"

#include <algorithm>

namespace morvanta {

void Metadata::set(std::string_view key, std::string value) {
    const auto it = std::ranges::find(entries_, key, &Entry::first);
    if (it != entries_.end()) {
        it->second = std::move(value);
    } else {
        entries_.emplace_back(std::string(key), std::move(value));
    }
}

std::optional<std::string> Metadata::get(std::string_view key) const {
    const std::string* value = find(key);
    return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

const std::string* Metadata::find(std::string_view key) const {
    const auto it = std::ranges::find(entries_, key, &Entry::first);
    return it != entries_.end() ? &it->second : nullptr;
}

bool Metadata::contains(std::string_view key) const {
    return std::ranges::find(entries_, key, &Entry::first) != entries_.end();
}

// Values from other win over this record's; keys new to this record are appended in other's order.
void Metadata::merge(const Metadata& other) {
    for (const auto& [key, value] : other) {
        set(key, value);
    }
}

} // namespace morvanta
