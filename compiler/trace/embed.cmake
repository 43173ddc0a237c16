# Writes OUTPUT, a C++ source that defines the page's template, style and script as string
# constants: cmake -DOUTPUT=<file.cpp> -DPAGE_DIR=<dir> -P embed.cmake
set(text "// Generated from compiler/trace/page/ at build time.\n#include \"compiler/trace/page_assets.h\"\n\nnamespace zelk::trace {\n")
foreach(pair "pageHtml:page.html" "pageCss:page.css" "pageJs:page.js")
  string(REPLACE ":" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  file(READ "${PAGE_DIR}/${file}" content)
  string(APPEND text "const char* const ${name} = R\"zelkpage(${content})zelkpage\";\n")
endforeach()
string(APPEND text "}\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
