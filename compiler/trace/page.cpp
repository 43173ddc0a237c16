// The page: the template's placeholders replaced by the style, the script and the data. The log
// goes in as it is, base64-encoded; the script reads its records itself.
#include "compiler/trace/page.h"

#include "compiler/trace/page_assets.h"

namespace zelk::trace {
namespace {

void replace(std::string& text, const std::string& placeholder, const std::string& value) {
  std::size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

std::string number(long long n) { return std::to_string(n); }

} // namespace

std::string jsonString(const std::string& text) {
  static const char* const hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20 || c == '<' || c == '>' || c == '&' || c >= 0x80) {
        // Bytes beyond ASCII are shown as the characters of their code (the runtime's
        // characters are bytes).
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out + "\"";
}

std::string base64(const std::string& bytes) {
  static const char* const digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t k = 0;
  for (; k + 2 < bytes.size(); k += 3) {
    unsigned v = static_cast<unsigned char>(bytes[k]) << 16 |
                 static_cast<unsigned char>(bytes[k + 1]) << 8 |
                 static_cast<unsigned char>(bytes[k + 2]);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  if (k < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[k]) << 16;
    if (k + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[k + 1]) << 8;
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += k + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string makePage(const PageInput& input) {
  std::string data = "{\"file\":" + jsonString(input.file) +
                     ",\"source\":" + jsonString(input.source) + ",\"arguments\":[";
  for (std::size_t k = 0; k < input.arguments.size(); ++k)
    data += (k ? "," : "") + jsonString(input.arguments[k]);
  data += "],\"status\":" + number(input.status) + ",\"from\":" + number(input.from) +
          ",\"window\":" + number(input.steps) + ",\"globals\":[";
  for (std::size_t k = 0; k < input.module.globals.size(); ++k) {
    const Global& g = input.module.globals[k];
    data += (k ? ",{" : "{");
    data += "\"name\":" + jsonString(g.name) + ",\"arity\":" + number(g.arity) +
            ",\"address\":" + number(g.address) + ",\"cfunction\":" +
            (g.cfunction ? "true" : "false") + "}";
  }
  data += "],\"constructors\":[";
  for (std::size_t k = 0; k < input.module.constructors.size(); ++k)
    data += (k ? "," : "") + jsonString(input.module.constructors[k]);
  data += "]}";

  std::string page = pageHtml;
  replace(page, "/*@style@*/", pageCss);
  replace(page, "@title@", input.file);
  replace(page, "@data@", data);
  replace(page, "@log@", base64(input.log));
  replace(page, "/*@script@*/", pageJs);
  return page;
}

} // namespace zelk::trace
