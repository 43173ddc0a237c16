// Reading a module text: the constructor array, the FUNCTION_INDEX_ defines (global order), the
// nglb registrations (arity and code address, in the same order) and the words of the code
// array, counted token by token (a character constant may hold a comma).
#include "compiler/trace/module_info.h"

#include <cstdlib>

namespace zelk::trace {
namespace {

// The words of the initialiser that starts after `{` at `open`, up to the closing `}`.
int countWords(const std::string& text, std::size_t open, std::string& error) {
  int words = 0;
  bool inWord = false;
  for (std::size_t k = open + 1; k < text.size(); ++k) {
    char c = text[k];
    if (c == '}') return words + (inWord ? 1 : 0);
    if (c == ',') {
      if (inWord) ++words;
      inWord = false;
    } else if (c == '\'') {
      inWord = true;
      ++k;
      while (k < text.size() && text[k] != '\'') k += text[k] == '\\' ? 2 : 1;
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      inWord = true;
    }
  }
  error = "the code array does not end";
  return 0;
}

} // namespace

ModuleParse readModule(const std::string& text) {
  ModuleParse result;
  ModuleInfo& info = result.info;

  std::size_t names = text.find("char* constructors [] =");
  std::size_t namesEnd = names == std::string::npos ? names : text.find("};", names);
  if (namesEnd == std::string::npos) {
    result.error = "no constructor table";
    return result;
  }
  for (std::size_t k = text.find('"', names); k < namesEnd; k = text.find('"', k)) {
    std::size_t close = text.find('"', k + 1);
    if (close == std::string::npos || close > namesEnd) break;
    info.constructors.push_back(text.substr(k + 1, close - k - 1));
    k = close + 1;
  }

  const std::string define = "\n#define FUNCTION_INDEX_";
  for (std::size_t k = text.find(define); k != std::string::npos; k = text.find(define, k + 1)) {
    std::size_t nameStart = k + define.size();
    std::size_t blank = text.find(' ', nameStart);
    if (blank == std::string::npos) break;
    Global g;
    g.name = text.substr(nameStart, blank - nameStart);
    info.globals.push_back(g);
  }
  // C functions are the globals after the functions; their wrappers name them.
  std::size_t registrations = text.find("void init(){");
  std::size_t k = registrations;
  std::size_t index = 0;
  while (k != std::string::npos) {
    k = text.find("nglb(", k);
    if (k == std::string::npos) break;
    k += 5;
    char* end = nullptr;
    long arity = std::strtol(text.c_str() + k, &end, 10);
    long address = *end == ',' ? std::strtol(end + 1, &end, 10) : -1;
    if (index >= info.globals.size() || address < 0) {
      result.error = "a registration without its global";
      return result;
    }
    info.globals[index].arity = static_cast<int>(arity);
    info.globals[index].address = static_cast<int>(address);
    ++index;
  }
  if (index != info.globals.size()) {
    result.error = "a global without its registration";
    return result;
  }
  for (std::size_t g = 0; g < info.globals.size(); ++g)
    info.globals[g].cfunction =
        text.find("\nvoid cfunction_" + info.globals[g].name + "(){") != std::string::npos;

  std::size_t array = text.find("int code [] =");
  std::size_t open = array == std::string::npos ? array : text.find('{', array);
  if (open == std::string::npos) {
    result.error = "no code array";
    return result;
  }
  info.codeWords = countWords(text, open, result.error);
  return result;
}

} // namespace zelk::trace
