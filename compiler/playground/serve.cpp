// A small HTTP/1.0 server of static files: one request per connection, GET and HEAD only, files
// from one directory, bound to 127.0.0.1.
#include "compiler/playground/serve.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zelk::playground {
namespace fs = std::filesystem;

// Finds the directory of the built playground and serves its files on the loopback address until
// the process is ended. playgroundMain reads the options, opens the listener and then handles
// connections strictly one after another, so a second client waits in the listen queue until the
// first is closed. For each one, serveOne reads the request head, servedPath turns the target into
// a file path or an empty string for a refusal, and respond sends the whole answer. Nothing is
// carried over from one connection to the next.
const char* const playgroundUsage =
    "usage: zelk playground [--port N] [--dir DIR]\n"
    "Serves the playground (the page that compiles and runs Zelk programs in the browser) at\n"
    "http://127.0.0.1:N/ until Ctrl-C. The page comes from the wasm build: DIR, else the\n"
    "share/zelk/playground of zelk's prefix, else build/wasm/playground beside zelk's build.\n"
    "options:\n"
    "  --port N   the port (default 8470; 0: any free port, printed)\n"
    "  --dir DIR  the directory of the built playground\n"
    "  -h, --help this text\n";

namespace {

// Returns 0 to 15, or -1 for a character that is no hex digit, which servedPath uses to tell a
// real escape from a plain percent sign.
int fromHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The error_code overloads make a missing or unreadable directory count as "no playground" instead
// of throwing.
bool hasPlayground(const fs::path& dir) {
  std::error_code error;
  return fs::is_regular_file(dir / "index.html", error) && fs::is_regular_file(dir / "zelk_play.wasm", error);
}

// The built playground: the one given, the installed one, or the wasm build beside this build.
std::string findPlayground(const std::string& given) {
  // A directory given by the user is final: if it lacks the files, the installed and built places
  // are not tried.
  if (!given.empty()) return hasPlayground(given) ? given : "";
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "";
  // Drops the file name and its directory. For /opt/z/bin/zelk the prefix is /opt/z and the first
  // candidate /opt/z/share/zelk/playground; for build/release/bin/zelk the second candidate is
  // build/wasm/playground.
  const fs::path prefix = self.parent_path().parent_path();
  for (const fs::path& candidate : {prefix / "share" / "zelk" / "playground",
                                    prefix.parent_path() / "wasm" / "playground"})
    if (hasPlayground(candidate)) return candidate.lexically_normal().string();
  return "";
}

// send may accept only part of the text, so the loop continues from what was taken. An error ends
// it silently, and MSG_NOSIGNAL makes a closed peer such an error rather than a SIGPIPE.
void sendAll(int socket, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void respond(int socket, int status, const std::string& reason, const std::string& type,
             const std::string& body, bool head) {
  std::string text = "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\n";
  // The length is that of the body even for HEAD, where the body itself is left out, so both
  // methods get the same headers.
  text += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
  if (!head) text += body;
  sendAll(socket, text);
}

void serveOne(int socket, const std::string& root) {
  // The five seconds apply to each recv, not to the whole request; when they run out, recv fails
  // and the connection is closed without an answer.
  timeval limit{5, 0};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string request;
  char buffer[4096];
  // Stops at the blank line that ends the head, or once 16384 bytes are in. A read adds up to 4096
  // bytes, so the request can grow to 20479.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
    const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  std::istringstream line(request.substr(0, request.find("\r\n")));
  std::string method, target;
  // A missing word leaves its string empty: no method leads to the 405 answer, no target to the
  // 404. The header lines are not looked at.
  line >> method >> target;
  const bool head = method == "HEAD";
  if (method != "GET" && !head) {
    respond(socket, 405, "Method Not Allowed", "text/plain", "only GET and HEAD\n", false);
    return;
  }
  const std::string path = servedPath(root, target);
  std::ifstream in(path, std::ios::binary);
  if (path.empty() || !in) {
    respond(socket, 404, "Not Found", "text/plain", "not found\n", head);
    return;
  }
  std::ostringstream body;
  body << in.rdbuf();
  respond(socket, 200, "OK", contentType(path), body.str(), head);
}

} // namespace

std::string servedPath(const std::string& root, const std::string& requestPath) {
  // The query is cut off before decoding, so an escaped question mark stays part of the name:
  // "/a%3Fb?x=1" becomes "/a?b".
  std::string path = requestPath.substr(0, requestPath.find_first_of("?#"));
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // An incomplete or non-hex escape is kept as it stands. "%2e" gives 2 * 16 + 14 = 46, a dot;
    // decoding runs once, so "%252e" gives the text "%2e".
    if (path[i] == '%' && i + 2 < path.size() && fromHex(path[i + 1]) >= 0 && fromHex(path[i + 2]) >= 0) {
      decoded += static_cast<char>(fromHex(path[i + 1]) * 16 + fromHex(path[i + 2]));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  if (decoded.empty() || decoded[0] != '/') return "";
  if (decoded == "/") decoded = "/index.html";
  // One plain file name: no directories, nothing hidden, no NUL.
  const std::string name = decoded.substr(1);
  // These tests must look at the decoded name, since an escape can produce a slash, a dot or a
  // NUL: "/%2e%2e%2fx" has become "/../x" by now and is refused for its slash.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name[0] == '.' || name.find('\0') != std::string::npos)
    return "";
  return root + "/" + name;
}

// The comparison is case-sensitive, and an unlisted extension is sent as plain bytes. Browsers
// need application/wasm to compile a module while it is still streaming in.
std::string contentType(const std::string& path) {
  const std::string extension = fs::path(path).extension().string();
  if (extension == ".html") return "text/html; charset=utf-8";
  if (extension == ".js") return "text/javascript; charset=utf-8";
  if (extension == ".css") return "text/css; charset=utf-8";
  if (extension == ".wasm") return "application/wasm";
  if (extension == ".json") return "application/json";
  if (extension == ".png") return "image/png";
  return "application/octet-stream";
}

int playgroundMain(const std::vector<std::string>& args) {
  int port = 8470;
  std::string dir;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "-h" || a == "--help") {
      std::fputs(playgroundUsage, stdout);
      return 0;
    }
    // An option in last place has no value, so it skips this branch and reaches the "needs a
    // value" message below.
    if ((a == "--port" || a == "--dir") && k + 1 < args.size()) {
      const std::string& value = args[++k];
      if (a == "--dir") {
        dir = value;
        continue;
      }
      // The length and digit tests come before std::stoi, which would throw on text or on a number
      // too large for int. At most 99999 gets through to the range test.
      if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(value) > 65535) {
        std::fprintf(stderr, "Error: --port takes a port number, not %s\n%s", value.c_str(), playgroundUsage);
        return 1;
      }
      port = std::stoi(value);
      continue;
    }
    std::fprintf(stderr, "Error: %s\n%s",
                 (a == "--port" || a == "--dir" ? a + " needs a value" : "unknown argument " + a).c_str(),
                 playgroundUsage);
    return 1;
  }
  const std::string root = findPlayground(dir);
  if (root.empty()) {
    std::fprintf(stderr, "Error: %s\n",
                 dir.empty() ? "the playground is not built: cmake --preset wasm && cmake --build --preset wasm "
                               "(scripts/install-deps --wasm installs emscripten)"
                             : ("no built playground in " + dir + " (it needs index.html and zelk_play.wasm)").c_str());
    return 1;
  }
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) {
    std::fprintf(stderr, "Error: cannot open a socket: %s\n", std::strerror(errno));
    return 1;
  }
  const int yes = 1;
  // Lets the server bind its port again right after a restart, while old connections are still in
  // TIME_WAIT.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0) {
    std::fprintf(stderr, "Error: cannot serve on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
    close(listener);
    return 1;
  }
  // With --port 0 the system picks the port at bind, so the address is read back to print the real
  // one.
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("serving the playground at http://127.0.0.1:%d/ (Ctrl-C ends)\n", ntohs(address.sin_port));
  // Output to a pipe is buffered, and the loop below does not end in normal use, so without the
  // flush a reader would not see the address.
  std::fflush(stdout);
  std::signal(SIGPIPE, SIG_IGN);
  for (;;) {
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) {
      // A signal that interrupts accept is no failure of the listener, so it waits again; other
      // errors end the server.
      if (errno == EINTR) continue;
      std::fprintf(stderr, "Error: cannot accept a connection: %s\n", std::strerror(errno));
      close(listener);
      return 1;
    }
    serveOne(connection, root);
    close(connection);
  }
}

} // namespace zelk::playground
