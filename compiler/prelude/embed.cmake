# Writes OUTPUT, a C++ header that holds the prelude's text as a string constant:
# cmake -DOUTPUT=<file.h> -DPRELUDE=<prelude.zelk> -P embed.cmake
file(READ "${PRELUDE}" content)
set(text "// Generated from compiler/prelude/prelude.zelk at build time.\n#pragma once\n\nnamespace zelk::prelude {\ninline constexpr const char* embeddedPrelude = R\"zelkprelude(${content})zelkprelude\";\n}\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
