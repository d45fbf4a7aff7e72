// File names in diagnostics, quoted as GNU coreutils quotes them (the shell-escape style
// of `cat` and `ls`, in a UTF-8 locale), so that every name stays on its line and reads
// back unambiguously, and can be pasted into a shell:
//
//   letter.iwp          letter.iwp             nothing to quote
//   two words.iwp       'two words.iwp'
//   it's.iwp            "it's.iwp"
//   a<newline>b.iwp     'a'$'\n''b.iwp'        control characters as $'...' escapes
//   x<byte 0xE9>.iwp    'x'$'\351''.iwp'       bytes that are not UTF-8, in octal
//   Café.iwp            Café.iwp               UTF-8 stays as it is
//
// A colon is quoted too, as the name comes before the ": reason" of a diagnostic.
#pragma once

#include <string>
#include <string_view>

namespace iwphost {

std::string quotedName(std::string_view name);

}  // namespace iwphost
