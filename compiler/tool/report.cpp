// Messages of the zelk tool itself, in the system's "Error: " convention for fatal ones.
#include "compiler/tool/report.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace zelk::tool {

void reportError(const std::string& message) {
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  std::fflush(stderr);
}

// std::exit runs the exit handlers but does not unwind the stack, so destructors of the callers'
// local objects do not run.
void fatal(const std::string& message) {
  reportError(message);
  std::exit(1);
}

void note(const std::string& message) {
  std::fprintf(stderr, "zelk: %s\n", message.c_str());
  std::fflush(stderr);
}

void noteOptionsAfterProgram(const std::string& command, const std::string& program,
                             const std::vector<std::string>& arguments,
                             const std::vector<std::string>& options,
                             const std::vector<std::string>& valued) {
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const std::string& a = arguments[k];
    bool ours = false, takesValue = false;
    for (const std::string& o : options) ours = ours || a == o;
    for (const std::string& o : valued) takesValue = takesValue || a == o;
    if (!ours && !takesValue) continue;
    // The value is shown with its option so that the suggested command can be typed as it stands:
    // with -o in valued, the words -o x give "-o x". An option that is the last word stands alone.
    const std::string option =
        takesValue && k + 1 < arguments.size() ? a + " " + arguments[k + 1] : a;
    note(option + " comes after the program, so it reaches " + program +
         " as an argument; zelk's options go before the program: zelk " + command + " " +
         option + " " + program);
    // Only the first matching word gets a note; later ones are not looked at.
    return;
  }
}

std::string meantProgram(const std::string& word) {
  struct stat info {};
  const std::string source = word + ".zelk";
  // Only a regular file counts, or a link to one, as stat follows links; a directory of that name
  // gives the empty string. The text starts with a colon so that it can be appended to a message.
  return stat(source.c_str(), &info) == 0 && S_ISREG(info.st_mode)
             ? ": did you mean " + source + "?"
             : "";
}

} // namespace zelk::tool
