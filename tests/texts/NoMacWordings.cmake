# cmake -DFILES="<file>;<file>..." -P NoMacWordings.cmake
# Fails naming each file and text that holds a wording only a Mac has: "this Mac" (in any letter
# case), "Quorvix for Mac", "System Settings" or "Apple" as a word (Qt's gradient preset names such
# as "WildApple" are in the debug information). Reads the printable strings of each file as
# `strings` does, in UTF-8 and in UTF-16 (QStringLiteral keeps its text in UTF-16).
set(wordings "[Tt][Hh][Ii][Ss] [Mm][Aa][Cc]([^A-Za-z]|$)|Quorvix for Mac|System Settings|(^|[^A-Za-z])Apple")
set(found "")
foreach(f ${FILES})
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "${f} is missing: build everything before this check")
  endif()
  foreach(encoding UTF-8 UTF-16LE)
    file(STRINGS "${f}" hits REGEX "${wordings}" ENCODING ${encoding})
    foreach(h ${hits})
      string(APPEND found "  ${f}: ${h}\n")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "macOS-only wordings in this build:\n${found}")
endif()
list(LENGTH FILES n)
message(STATUS "${n} files hold none of the macOS-only wordings")
