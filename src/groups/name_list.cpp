// Appending to and looking up in a name list.
#include "groups/name_list.h"

#include <new>

bool append_group_name(name_list& list, std::string_view name) {
    try {
        const std::string& stored = list.names.emplace_back(name);
        list.index.emplace(stored);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool list_holds(const name_list& list, std::string_view name) {
    return list.index.find(name) != list.index.end();
}
