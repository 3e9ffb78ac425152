// Appending to and looking up in a name list.
#include "groups/name_list.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

// The finalizer of a well-known 64-bit mix: every input bit moves about half
// of the output bits.
std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    h ^= h >> 32;
    return h;
}

// The upper half of the hash places a name in the index and tells most
// other names from it without a look at their text; as the slot keeps it, the
// index grows without hashing any name again.
std::uint32_t tag_of(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash >> 32);
}

std::string_view slot_name(const name_list& list, const name_slot& slot) {
    return std::string_view(list.text.data() + slot.start_plus_one - 1, slot.length);
}

// The slot of the name, or the free slot where it would go. The index has a
// free slot, as it is at most half full.
std::size_t find_slot(const name_list& list, std::string_view name, std::uint64_t hash) {
    std::size_t mask = list.index.size() - 1;
    std::uint32_t tag = tag_of(hash);
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
        const name_slot& slot = list.index[i];
        if (slot.start_plus_one == 0) return i;
        if (slot.tag == tag && slot.length == name.size() && slot_name(list, slot) == name)
            return i;
    }
}

// Doubles the index (16 slots at first), placing each name anew.
void grow_index(name_list& list) {
    // The tag places names in at most 2^32 slots.
    if (list.index.size() >= (std::size_t{1} << 32)) throw std::bad_alloc();
    std::vector<name_slot> old(list.index.empty() ? 16 : list.index.size() * 2);
    old.swap(list.index);
    std::size_t mask = list.index.size() - 1;
    for (const name_slot& slot : old) {
        if (slot.start_plus_one == 0) continue;
        std::size_t i = slot.tag & mask;
        while (list.index[i].start_plus_one != 0) i = (i + 1) & mask;
        list.index[i] = slot;
    }
}

}  // namespace

std::uint64_t name_hash(std::string_view name) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL * (name.size() + 1);
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, name.data() + i, 8);
        h = mix(h ^ word);
    }
    std::uint64_t rest = 0;
    if (i < name.size()) std::memcpy(&rest, name.data() + i, name.size() - i);
    return mix(h ^ rest);
}

bool append_group_name(name_list& list, std::string_view name) {
    if (name.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    std::uint64_t hash = name_hash(name);
    try {
        if ((list.indexed + 1) * 2 > list.index.size()) grow_index(list);
        std::size_t i = find_slot(list, name, hash);
        std::size_t start = list.text.size();
        list.text.append(name);
        list.ends.push_back(list.text.size());
        if (list.index[i].start_plus_one == 0) {
            list.index[i] =
                name_slot{start + 1, static_cast<std::uint32_t>(name.size()), tag_of(hash)};
            ++list.indexed;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool list_holds(const name_list& list, std::string_view name, std::uint64_t hash) {
    if (list.index.empty()) return false;
    return list.index[find_slot(list, name, hash)].start_plus_one != 0;
}

bool list_holds(const name_list& list, std::string_view name) {
    return list_holds(list, name, name_hash(name));
}

namespace {

constexpr std::size_t recent_count = 4096;

}  // namespace

bool make_recent_names(group_lists& lists) {
    try {
        lists.recent.entries.assign(recent_count, recent_name{});
    } catch (const std::bad_alloc&) {
        return false;
    }
    lists.recent.active_count = name_count(lists.active_groups);
    return true;
}

bool active_holds(group_lists& lists, std::string_view name, std::uint64_t hash) {
    recent_names& recent = lists.recent;
    const name_list& active = lists.active_groups;
    if (recent.entries.empty() || name.size() > sizeof recent_name::text)
        return list_holds(active, name, hash);
    if (recent.active_count != name_count(active)) {
        std::fill(recent.entries.begin(), recent.entries.end(), recent_name{});
        recent.active_count = name_count(active);
    }
    recent_name& entry = recent.entries[static_cast<std::size_t>(hash) & (recent_count - 1)];
    if (entry.used && std::string_view(entry.text, entry.length) == name) return entry.known;
    entry.used = true;
    entry.known = list_holds(active, name, hash);
    entry.length = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), entry.text);
    return entry.known;
}
