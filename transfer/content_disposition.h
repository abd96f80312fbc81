#pragma once

#include <string>
#include <string_view>

// The file name a Content-Disposition value gives, as the server wrote it (not yet made safe):
// "filename*" (charset UTF-8 or ISO-8859-1, percent-encoded) before "filename" (a token or a
// quoted string). Empty when the value names none.
std::string DispositionFileName(std::string_view value);
