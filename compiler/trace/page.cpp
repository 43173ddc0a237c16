// The page: the template's placeholders replaced by the style, the script and the data. The log
// goes in as it is, base64-encoded; the script reads its records itself.
#include "compiler/trace/page.h"

#include "compiler/trace/page_assets.h"
#include "runtime/instructions.h"

#include <utility>

namespace zelk::trace {
namespace {

// The template with each placeholder replaced by its value, in one pass over the template, so
// that a value (the program's source) may hold a placeholder's text.
std::string fill(const std::string& page,
                 const std::vector<std::pair<std::string, const std::string*>>& values) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    std::size_t next = std::string::npos;
    const std::pair<std::string, const std::string*>* which = nullptr;
    for (const auto& v : values) {
      std::size_t k = page.find(v.first, at);
      if (k < next) {
        next = k;
        which = &v;
      }
    }
    if (!which) return out + page.substr(at);
    out += page.substr(at, next - at);
    out += *which->second;
    at = next + which->first.size();
  }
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
  data += "],\"spans\":{";
  for (std::size_t k = 0; k < input.spans.size(); ++k) {
    const PageInput::AddressSpan& a = input.spans[k];
    data += (k ? ",\"" : "\"") + number(a.address) + "\":[" + number(a.begin) + "," + number(a.end) + "]";
  }
  data += "},\"definitions\":[";
  for (std::size_t k = 0; k < input.definitions.size(); ++k)
    data += (k ? ",[" : "[") + number(input.definitions[k].first) + "," + number(input.definitions[k].second) + "]";
  data += "],\"instructions\":[";
  for (int op = 0; op < ZELK_OPCODES; ++op) {
    const isa::Instruction* row = isa::instruction(op);
    data += op ? "," : "";
    data += row ? "{\"name\":" + jsonString(row->name) + ",\"words\":" + number(row->words) +
                      ",\"pairWords\":" + number(row->wordsPerPair) + "}"
                : "null";
  }
  data += "]}";

  const std::string style = pageCss, script = pageJs, log = base64(input.log);
  const std::string title = jsonString(input.file);
  // The title as text: the JSON literal without its quotes needs no further escaping in HTML
  // (it has no <, > or &).
  const std::string titleText = title.substr(1, title.size() - 2);
  return fill(pageHtml, {{"/*@style@*/", &style},
                         {"@title@", &titleText},
                         {"@data@", &data},
                         {"@log@", &log},
                         {"/*@script@*/", &script}});
}

} // namespace zelk::trace
