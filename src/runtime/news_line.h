// news_line: one line of a news file or of the work file as the run holds it.
// News and mail lines may hold up to 998 characters, the most the message
// formats that news servers take allow; a longer line is cut to fit.
#pragma once

#include "runtime/bounded_text.h"

constexpr std::size_t news_line_limit = 998;

using news_line = bounded_text<news_line_limit>;
