// Appending to and looking up in a name list.
#include "groups/name_list.h"

void append_group_name(name_list& list, std::string_view name) {
    list.names.emplace_back(name);
    list.index.emplace(name);
}

bool list_holds(const name_list& list, std::string_view name) {
    return list.index.find(std::string(name)) != list.index.end();
}
