// The page's template, style and script, embedded at build time from compiler/trace/page/.
#pragma once

namespace zelk::trace {

extern const char* const pageHtml;
extern const char* const pageCss;
extern const char* const pageJs;

} // namespace zelk::trace
