// A file to remove when the process is ended by SIGINT, SIGTERM or SIGHUP:
// the unfinished new file of a safe rewrite.
#pragma once

#include <string>

namespace platform {

void install_cleanup_handlers();
// Names the file to remove; an empty name clears it.
void set_cleanup_file(const std::string& name);

}  // namespace platform
