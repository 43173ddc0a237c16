// zelk lsp driven as an editor drives it: a child process, framed JSON-RPC on its standard
// input and output. Every wait is bounded, so a server that hangs fails the test.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>

namespace {

using Json = nlohmann::json;

// Owns the server process and the parent's ends of two pipes. Messages go out through send() and
// come back through read(), which cuts them from buffer_. The waiting methods built on it drop
// what they were not asked for, so a test must wait for messages in the order it needs them.
class LspClient {
public:
  LspClient() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // The child must not hold the write end of its own input: with it open, closing to_ in the
      // parent would not give the server an end of file, and exitStatus() relies on that.
      close(in[1]);
      close(out[0]);
      const std::string exe = std::string(ZELK_BINARY_DIR) + "/bin/zelk";
      execl(exe.c_str(), exe.c_str(), "lsp", static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the exit handlers and the stdio buffers copied
      // from the test process; the parent then sees a closed output.
      _exit(127);
    }
    // The parent gives up the child's ends. If it kept out[1] open, the death of the server would
    // not show as end of file in read(), which would run into its 20 s limit instead.
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    // Writing to a server that has ended would otherwise kill the whole test program by signal.
    // With SIGPIPE ignored, write returns -1 and sendRaw() reports a failure.
    signal(SIGPIPE, SIG_IGN);
  }
  ~LspClient() {
    if (to_ >= 0) close(to_);
    // exitStatus() sets pid_ to -1 once it has reaped the child. The test for > 0 matters, because
    // kill(-1, ...) would signal every process the user may signal. SIGKILL ends a server that
    // hangs, so the waitpid behind it returns, and it leaves no zombie.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(from_);
  }

  pid_t pid() const { return pid_; }

  // Writes the bytes without framing or checking them, so tests can send broken messages.
  // ASSERT_EQ returns from this function alone: the calling test goes on after a failure, and its
  // next wait reports one too.
  void sendRaw(const std::string& bytes) {
    ASSERT_EQ(write(to_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Content-Length counts bytes, and size() of the dumped UTF-8 text is just that. dump() throws
  // on a string that is not valid UTF-8, so such bodies have to go through sendRaw().
  void send(const Json& message) {
    const std::string body = message.dump();
    sendRaw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // Without an id the message is a notification, to which JSON-RPC allows no answer. Its effect is
  // seen through a later message, such as diagnostics() or the answer to a request.
  void notify(const std::string& method, Json params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }
  // Sends a request and waits for its answer, passing over notifications.
  Json request(const std::string& method, Json params) {
    // Ids count from 1 within one client, so an answer can be matched to its request even if
    // answers to earlier messages are still on their way.
    const int id = ++lastId_;
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    // An error with a null id, as sent for a message that could not be parsed, does not equal id
    // and is passed over as well. Diagnostics that arrive in the meantime are lost to a later
    // diagnostics() call.
    return waitFor([&](const Json& m) { return m.contains("id") && m["id"] == id; });
  }
  // The params of the next published diagnostics, for whichever document they are. After a timeout
  // waitFor() gives null, and indexing that temporary gives null again, so callers can test the
  // result with is_null().
  Json diagnostics() {
    return waitFor([](const Json& m) {
      return m.value("method", "") == "textDocument/publishDiagnostics";
    })["params"];
  }
  // Takes messages until one fits and discards the others. A null from read() ends the loop too,
  // so one silent server costs one timeout; the 20 s start anew with each message received.
  template <class Predicate> Json waitFor(Predicate wanted) {
    for (;;) {
      Json m = read();
      if (m.is_null() || wanted(m)) return m;
    }
  }
  // The next message, or null after 20 s without one.
  Json read() {
    // Fixed once for the call, so a message that trickles in piece by piece does not extend the
    // wait. The steady clock does not jump when the system time is set.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      // The buffer is searched before the pipe is polled: one read may have brought several
      // messages, and polling first would wait for bytes that are already here.
      const std::size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        // The number is taken behind the first colon, so the length has to stand in the first
        // header line. stoul skips the blank and stops at the "\r": "Content-Length: 52\r\n" gives
        // 52.
        const std::size_t length = std::stoul(buffer_.substr(buffer_.find(':') + 1));
        // Header, four bytes of separator, body. With "Content-Length: 52" the separator starts at
        // 18, so the message is complete at 18 + 4 + 52 = 74 bytes; with fewer the loop reads on.
        if (buffer_.size() >= end + 4 + length) {
          Json m = Json::parse(buffer_.substr(end + 4, length));
          // Removes just this message. What follows it stays for the next call, so the buffer
          // begins with a header again.
          buffer_.erase(0, end + 4 + length);
          return m;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      // The time left is tested first because a negative timeout would make poll wait without
      // limit. A result of 0 is the timeout, a negative one an error; both end the wait.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        // ADD_FAILURE records the failure without returning, which ASSERT macros could not do in a
        // function that returns a value. The null returned next tells the callers to stop waiting.
        ADD_FAILURE() << "no message from zelk lsp within 20 s";
        return nullptr;
      }
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      // Zero means that the write end is closed, in practice that the server has ended. poll wakes
      // up for this as well, so a crash is reported at once and not after 20 s.
      if (n <= 0) {
        ADD_FAILURE() << "zelk lsp closed its output";
        return nullptr;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Closes the input and returns the exit status (-1 if it does not end within 20 s).
  int exitStatus() {
    if (to_ >= 0) close(to_);
    // Marks the descriptor as closed. The destructor would otherwise close the same number again,
    // which may by then belong to another file.
    to_ = -1;
    // 2000 rounds of 10 ms make the 20 s. WNOHANG lets waitpid return 0 while the server still
    // runs, so the loop keeps control of the time.
    for (int k = 0; k < 2000; ++k) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped and its pid may be given to another process, so the destructor must
        // not signal it.
        pid_ = -1;
        // A death by signal is reported as a shell does it, as 128 plus the signal's number: a
        // segmentation fault, signal 11, gives 139. A crash is thus not mistaken for the statuses
        // 0 and 1 that the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    // pid_ is kept here, so the destructor still kills and reaps the server.
    return -1;
  }

  // The handshake that goes before other requests. Tests that look at the answer's capabilities
  // send the request themselves, since this returns nothing.
  void initialize(Json capabilities = Json::object()) {
    const Json answer =
        request("initialize", {{"processId", nullptr}, {"capabilities", capabilities}});
    ASSERT_TRUE(answer.contains("result")) << answer;
    notify("initialized", Json::object());
  }
  // Gives the server the text itself, so the tests need no file behind the uri. The server's
  // diagnostics may follow at any time after this; a request sent next passes over those that come
  // before its answer.
  void open(const std::string& uri, const std::string& text, int version = 1) {
    notify("textDocument/didOpen",
           {{"textDocument", {{"uri", uri}, {"languageId", "zelk"}, {"version", version}, {"text", text}}}});
  }
  // Parameters for a request at a position, counted from 0 in lines and columns. What a method
  // needs besides, such as newName or context, comes in through extra, which is taken by value and
  // completed here.
  Json at(const std::string& uri, int line, int character, Json extra = Json::object()) {
    extra["textDocument"] = {{"uri", uri}};
    extra["position"] = {{"line", line}, {"character", character}};
    return extra;
  }

private:
  // -1 stands for "none" in the pid and in the descriptors; the destructor and exitStatus() test
  // for it.
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int lastId_ = 0;
  // Bytes received but not yet returned by read(). Whole messages are cut from the front, so it
  // starts with a header, followed by any part of a message that has already arrived.
  std::string buffer_;
};

// The document most tests open, often with program as its text. Each test starts its own server,
// so sharing the name carries no state from one test to another.
const char* const uri = "file:///work/prog.zelk";

// A small program: each line is referred to by its 0-based number in the tests.
const std::string program = "data List a = Nil | Cons a (List a);\n"      // 0
                            "data Bool = True | False;\n"                // 1
                            "cfunction twice :: (int) -> int;\n"         // 2
                            "size xs = case xs of\n"                     // 3
                            "  Nil -> 0;\n"                              // 4
                            "  Cons y ys -> 1 + (size ys);\n"            // 5
                            "main = size (Cons (twice 1) Nil)";          // 6

// 0 if the answer holds no error, and also for the null of a timeout, on which contains() is
// false. The codes expected in the tests are negative, so 0 cannot pass for one of them.
int errorCode(const Json& answer) { return answer.contains("error") ? answer["error"].value("code", 0) : 0; }

// The orderly course: initialize, initialized, shutdown, exit. Between shutdown and exit the
// server must still answer, but with an error.
TEST(LanguageServer, RunsTheLifecycle) {
  LspClient client;
  const Json init = client.request("initialize", {{"capabilities", Json::object()}});
  const Json& capabilities = init["result"]["capabilities"];
  // The client offered no encodings, so the protocol's default has to be named. The negotiated
  // case is tested further down.
  EXPECT_EQ(capabilities["positionEncoding"], "utf-16");
  EXPECT_EQ(capabilities["textDocumentSync"]["change"], 2) << "incremental";
  for (const char* provider : {"hoverProvider", "definitionProvider", "referencesProvider",
                               "renameProvider", "documentSymbolProvider", "completionProvider",
                               "semanticTokensProvider"})
    EXPECT_TRUE(capabilities.contains(provider)) << provider;
  client.notify("initialized", Json::object());
  EXPECT_EQ(client.request("shutdown", nullptr)["result"], nullptr);
  // -32600 is JSON-RPC's "invalid request": the method is known, but its time is over.
  EXPECT_EQ(errorCode(client.request("textDocument/hover", client.at(uri, 0, 0))), -32600)
      << "after shutdown";
  client.notify("exit", nullptr);
  EXPECT_EQ(client.exitStatus(), 0);
}

// Two ways to end without shutdown, by an exit notification and by the end of the input. Both must
// give 1, so that an editor can tell them from the orderly end with 0.
TEST(LanguageServer, ExitsWithStatusOneWithoutShutdown) {
  LspClient client;
  client.initialize();
  client.notify("exit", nullptr);
  EXPECT_EQ(client.exitStatus(), 1);
  LspClient gone;
  gone.initialize();
  // exitStatus() closes the input itself, and that is the event under test here; no exit
  // notification is sent.
  EXPECT_EQ(gone.exitStatus(), 1) << "the input closed";
}

TEST(LanguageServer, AnswersBrokenMessagesWithErrorsAndGoesOn) {
  LspClient client;
  // -32002 is the protocol's code for a server that is not initialized. It has to be an answer and
  // not silence, and initialize must still work afterwards.
  EXPECT_EQ(errorCode(client.request("textDocument/hover", client.at(uri, 0, 0))), -32002)
      << "before initialize";
  client.initialize();
  // Frames a body given as text, with a correct length. send() cannot be used for these, because
  // it starts from a Json value and so cannot produce text that is not JSON.
  auto framed = [](const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  struct Case {
    std::string bytes;
    int code;
  };
  // The first five cannot be read: not JSON, not UTF-8, no length, a negative length, nesting
  // 100000 deep. The next four are JSON but not a request: an empty array, no method, the wrong
  // version, an array as id. The last is well formed and tests the header: a lower-case name, two
  // blanks and a second field must be accepted, its body is 49 bytes, and just the method is
  // unknown.
  const Case cases[] = {
      {framed("{\"bad\": }"), -32700},
      {framed("\xFF\xFE{}"), -32700},
      {"X-Nothing: 1\r\n\r\n", -32700},
      {"Content-Length: -3\r\n\r\n", -32700},
      {framed("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"x\",\"params\":" +
              std::string(100000, '[') + std::string(100000, ']') + "}"), -32700},
      {framed("[]"), -32600},
      {framed("{\"jsonrpc\":\"2.0\",\"id\":1,\"x\":true}"), -32600},
      {framed("{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"shutdown\"}"), -32600},
      {framed("{\"jsonrpc\":\"2.0\",\"id\":[1],\"method\":\"shutdown\"}"), -32600},
      {"content-length:  49\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n"
       "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"no/suchMethod\"}", -32601},
  };
  for (const Case& c : cases) {
    client.sendRaw(c.bytes);
    // Waits for any error, whatever its id, since a message that cannot be read has no id to
    // answer to. Taking the error before the next case is sent keeps the answers from being
    // confused.
    const Json answer = client.waitFor([](const Json& m) { return m.contains("error"); });
    EXPECT_EQ(errorCode(answer), c.code) << c.bytes;
  }
  // Parameters of the wrong shape.
  EXPECT_EQ(errorCode(client.request("textDocument/hover", Json::object())), -32602);
  // Starts from valid parameters and spoils one value, so the -32602 can come from nothing but the
  // type of line.
  Json wrongPosition = client.at(uri, 0, 0);
  wrongPosition["position"]["line"] = "x";
  EXPECT_EQ(errorCode(client.request("textDocument/hover", wrongPosition)), -32602);
  EXPECT_EQ(errorCode(client.request("textDocument/definition", {{"textDocument", 5}})), -32602);
  EXPECT_EQ(errorCode(client.request("initialize", Json::object())), -32600) << "twice";
  EXPECT_EQ(errorCode(client.request("textDocument/noSuchFeature", client.at(uri, 0, 0))), -32601);
  // Unknown notifications are dropped; the server still answers.
  client.notify("$/somethingNew", {{"x", 1}});
  client.notify("textDocument/didChange", {{"textDocument", {{"uri", "file:///never/opened"}}},
                                           {"contentChanges", Json::array()}});
  // Neither notification above may be answered, not even with an error. This request shows that
  // the server got past both, including a change to a document that was not opened.
  EXPECT_EQ(client.request("shutdown", nullptr)["result"], nullptr);
}

// A stream whose framing went wrong is read again from the next header: the request after the
// broken message is answered.
TEST(LanguageServer, ReadsOnFromTheNextHeaderAfterBrokenFraming) {
  LspClient client;
  client.initialize();
  auto framed = [](const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // A complete request of 50 bytes. Its id 99 differs from the ids the loop waits for, so an
  // answer to it, or an error about it, is passed over.
  const std::string body = "{\"jsonrpc\":\"2.0\",\"id\":99,\"method\":\"no/suchMethod\"}";
  struct Case {
    const char* what;
    std::string bytes;
  };
  // With 500 for a body of 50 bytes, a server that believes the length swallows the request that
  // follows and waits for more. With 10, the other 40 bytes lie in front of the next header. The
  // last case is framed correctly: a search for the next header must not start inside its string.
  const Case cases[] = {
      {"a Content-Length longer than the body", "Content-Length: 500\r\n\r\n" + body},
      {"a Content-Length shorter than the body", "Content-Length: 10\r\n\r\n" + body},
      {"a Content-Length past what the server reads", "Content-Length: 999999999999\r\n\r\n" + body},
      {"bytes between messages", "}}} stray\r\n"},
      {"a header's text inside a JSON string",
       framed("{\"jsonrpc\":\"2.0\",\"method\":\"$/x\",\"params\":{\"x\":\"Content-Length: 5\"}}")},
  };
  // The ids run from 101, clear of the 99 in the broken messages and of the 1 that initialize()
  // used.
  int id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    client.sendRaw(c.bytes);
    client.send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "textDocument/hover"},
                 {"params", client.at(uri, 0, 0)}});
    const Json answer = client.waitFor([&](const Json& m) { return m.contains("id") && m["id"] == id; });
    // Only the key is asked for: the document is not open in this test, so the result itself may
    // well be null.
    EXPECT_TRUE(answer.contains("result")) << answer;
  }
}

// Many documents whose checks each take a while: no more than two check children run at once,
// and every document gets its diagnostics.
TEST(LanguageServer, ChecksAFewDocumentsAtATime) {
  LspClient client;
  client.initialize();
  // Types that grow until inference gives up, a few tenths of a second each.
  const std::string slow = "f1 p1 p1 cr0adFg1 p1 pu cr f0= p1 f1; f2 = f1 f1";
  const int documents = 6;
  for (int k = 0; k < documents; ++k)
    client.open("file:///work/slow" + std::to_string(k) + ".zelk", slow);
  // Linux lists here the pids of the children that one thread started. The thread whose id equals
  // the process id is the main thread, so these are the children forked from there.
  const std::string children = "/proc/" + std::to_string(client.pid()) + "/task/" +
                               std::to_string(client.pid()) + "/children";
  std::size_t most = 0;
  std::set<std::string> diagnosed;
  // Counts different uris, so a document reported twice does not stand in for one that is still
  // missing.
  while (diagnosed.size() < static_cast<std::size_t>(documents)) {
    // Opened anew in each round to get the present list. The sample is taken before waiting for
    // diagnostics, while checks are still under way.
    std::ifstream in(children);
    std::size_t running = 0;
    for (std::string pid; in >> pid;) ++running;
    most = std::max(most, running);
    const Json params = client.diagnostics();
    // Without this, a server that went silent would cost 20 s in round after round.
    if (params.is_null()) break;
    diagnosed.insert(params.value("uri", ""));
  }
  EXPECT_EQ(diagnosed.size(), static_cast<std::size_t>(documents));
  EXPECT_LE(most, 2u);
  // Shows that the sampling saw a child at all. Were the list missing or empty, most would stay 0
  // and the upper limit would hold without testing anything.
  EXPECT_GE(most, 1u);
}

TEST(LanguageServer, PublishesDiagnosticsOnOpenAndOnEveryChange) {
  LspClient client;
  client.initialize();
  client.open(uri, program);
  Json published = client.diagnostics();
  EXPECT_EQ(published["uri"], uri);
  // A program without faults is answered with an empty list, not with silence: the list replaces
  // what an editor showed before.
  EXPECT_EQ(published["diagnostics"], Json::array()) << published;

  // Incremental: "0" on line 4 becomes "True", a type error in size.
  client.notify("textDocument/didChange",
                {{"textDocument", {{"uri", uri}, {"version", 2}}},
                 {"contentChanges",
                  {{{"range", {{"start", {{"line", 4}, {"character", 9}}}, {"end", {{"line", 4}, {"character", 10}}}}},
                    {"text", "True"}}}}});
  published = client.diagnostics();
  // Has to stop the test if it fails, since the lines below index the first element.
  ASSERT_EQ(published["diagnostics"].size(), 1u) << published;
  // A reference into published, valid until the next diagnostics are assigned to it below.
  const Json& d = published["diagnostics"][0];
  EXPECT_EQ(d["severity"], 1);
  EXPECT_GE(d["range"]["start"]["line"], 3) << "in size, the function being checked";
  EXPECT_LE(d["range"]["end"]["line"], 5) << "in size, the function being checked";
  EXPECT_EQ(published["version"], 2);

  // Full text: a parse error, located where the grammar needed what it did not find.
  client.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 3}}},
                                           {"contentChanges", {{{"text", "main = 1;\nf x = (x +;\ng = 2"}}}}});
  published = client.diagnostics();
  ASSERT_EQ(published["diagnostics"].size(), 1u) << published;
  // In "f x = (x +;" the ";" stands at column 10, where the operand was expected. The parentheses
  // around Json{...} are needed because the macro would split its arguments at the commas inside
  // braces.
  EXPECT_EQ(published["diagnostics"][0]["range"]["start"],
            (Json{{"line", 1}, {"character", 10}})) << published;
  EXPECT_NE(published["diagnostics"][0]["message"].get<std::string>().find("expected an operand"),
            std::string::npos) << published;

  // An undefined name, at its use.
  client.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 4}}},
                                           {"contentChanges", {{{"text", "f x = x;\nmain = f nowhere"}}}}});
  published = client.diagnostics();
  ASSERT_EQ(published["diagnostics"].size(), 1u) << published;
  EXPECT_EQ(published["diagnostics"][0]["message"], "`nowhere` is not defined");
  // In "main = f nowhere" the name fills columns 9 to 15; the end of a range is exclusive, hence
  // 16.
  EXPECT_EQ(published["diagnostics"][0]["range"],
            (Json{{"start", {{"line", 1}, {"character", 9}}}, {"end", {{"line", 1}, {"character", 16}}}}));

  // A warning of a program that compiles, with its hint; CRLF line ends as an editor saves them.
  client.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 5}}},
                                           {"contentChanges", {{{"text", "main = 1;\r\nf x x = 1\r\n"}}}}});
  published = client.diagnostics();
  ASSERT_EQ(published["diagnostics"].size(), 1u) << published;
  EXPECT_EQ(published["diagnostics"][0]["severity"], 2);
  // The second x of "f x x". The "\r" before the line break must neither add a line nor shift the
  // columns.
  EXPECT_EQ(published["diagnostics"][0]["range"]["start"], (Json{{"line", 1}, {"character", 4}}));
  EXPECT_NE(published["diagnostics"][0]["message"].get<std::string>().find("\nhint: "),
            std::string::npos);

  client.notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}});
  // Closing must publish an empty list, or the warning above would stay in the editor for a file
  // no longer open.
  EXPECT_EQ(client.diagnostics()["diagnostics"], Json::array()) << "cleared on close";
}

TEST(LanguageServer, HoversWithTypesAndDeclarations) {
  LspClient client;
  client.initialize();
  client.open(uri, program);
  struct Case {
    int line, character;
    const char* contains;
  };
  // Several columns lie inside a name and not at its start: 3:6 is the second letter of xs, 6:20
  // the second of twice. Where a position occurs twice, one hover must hold both texts.
  const Case cases[] = {
      {3, 1, "size :: List a -> Int"},
      {3, 6, "xs :: List a"},
      {3, 6, "parameter 1 of size"},
      {5, 2, "Cons :: a -> List a -> List a"},
      {5, 2, "data List a = Nil | Cons a (List a);"},
      {5, 7, "y :: a"},
      {6, 20, "twice :: Int -> Int"},
      {6, 20, "cfunction twice :: (int) -> int;"},
      {0, 6, "data List"},
  };
  for (const Case& c : cases) {
    const Json answer = client.request("textDocument/hover", client.at(uri, c.line, c.character));
    // A null result becomes an empty text, so the comparison below fails with the position in its
    // message and the loop goes on; indexing the null would throw.
    const std::string value = answer["result"].is_null() ? "" : answer["result"]["contents"]["value"].get<std::string>();
    EXPECT_NE(value.find(c.contains), std::string::npos) << c.line << ":" << c.character << " " << value;
  }
  EXPECT_EQ(client.request("textDocument/hover", client.at(uri, 3, 12))["result"], nullptr)
      << "a keyword";
}

TEST(LanguageServer, KeepsTheLastKnownTypesBehindATypeError) {
  LspClient client;
  client.initialize();
  client.open(uri, program);
  // The check of the first version has to be finished before the change, or there would be no
  // types to keep.
  client.diagnostics();
  // A type error in size: main, behind it, is not inferred this time.
  client.notify("textDocument/didChange",
                {{"textDocument", {{"uri", uri}, {"version", 2}}},
                 {"contentChanges",
                  {{{"range", {{"start", {{"line", 4}, {"character", 9}}}, {"end", {{"line", 4}, {"character", 10}}}}},
                    {"text", "True"}}}}});
  EXPECT_EQ(client.diagnostics()["diagnostics"].size(), 1u);
  const Json hover = client.request("textDocument/hover", client.at(uri, 6, 1))["result"];
  // This type can come only from version 1. Waiting for the second diagnostics first makes sure
  // the failed check has had its chance to discard it.
  EXPECT_NE(hover["contents"]["value"].get<std::string>().find("main :: Int"), std::string::npos)
      << hover;
}

TEST(LanguageServer, GoesToDefinitionsAndFindsReferences) {
  LspClient client;
  client.initialize();
  client.open(uri, program);
  // The start of the definition, or null where the server finds none, so that both outcomes can be
  // compared in one line.
  auto definition = [&](int line, int character) {
    const Json r = client.request("textDocument/definition", client.at(uri, line, character))["result"];
    return r.is_null() ? Json() : r["range"]["start"];
  };
  // Reads as "the name under this position is defined there": 6:8 lies in the call of size, and
  // 3:0 is where its equation starts.
  EXPECT_EQ(definition(6, 8), (Json{{"line", 3}, {"character", 0}})) << "function";
  EXPECT_EQ(definition(6, 14), (Json{{"line", 0}, {"character", 20}})) << "constructor";
  EXPECT_EQ(definition(6, 20), (Json{{"line", 2}, {"character", 10}})) << "C function";
  EXPECT_EQ(definition(5, 25), (Json{{"line", 5}, {"character", 9}})) << "pattern variable";
  EXPECT_EQ(definition(4, 4), (Json{{"line", 0}, {"character", 14}}));
  EXPECT_TRUE(definition(3, 12).is_null()) << "a keyword";

  const Json references = client.request(
      "textDocument/references", client.at(uri, 3, 0, {{"context", {{"includeDeclaration", true}}}}))["result"];
  ASSERT_EQ(references.size(), 3u) << references;
  EXPECT_EQ(references[0]["range"]["start"], (Json{{"line", 3}, {"character", 0}}));
  EXPECT_EQ(references[1]["range"]["start"], (Json{{"line", 5}, {"character", 20}}));
  EXPECT_EQ(references[2]["range"]["start"], (Json{{"line", 6}, {"character", 7}}));
  const Json uses = client.request(
      "textDocument/references", client.at(uri, 3, 0, {{"context", {{"includeDeclaration", false}}}}))["result"];
  // The same search without the definition at 3:0 leaves the two calls.
  EXPECT_EQ(uses.size(), 2u);
}

// A name the prelude gives the document: its type and where it comes from on hover, and its
// definition in the prelude file.
TEST(LanguageServer, KnowsThePreludesNames) {
  LspClient client;
  client.initialize();
  const std::string doc = "file:///work/prelude_user.zelk";
  client.open(doc, "main = map toUpper (fromMaybe \"x\" (Just \"ab\"))");
  EXPECT_EQ(client.diagnostics()["diagnostics"], Json::array());
  const std::string prelude = ZELK_BINARY_DIR "/share/zelk/prelude.zelk";
  std::ifstream file(prelude);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto lineOf = [&](const std::string& start) {
    const std::size_t at = text.find("\n" + start);
    return static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at) + 1, '\n'));
  };
  struct Case {
    int character;
    std::string type, what;
    int line;
  };
  const Case cases[] = {
      {7, "map ::", "function from the prelude, ", lineOf("map f xs")},
      {20, "fromMaybe ::", "function from the prelude, ", lineOf("fromMaybe d m")},
      {37, "Just ::", "constructor from the prelude, ", lineOf("data Maybe")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const Json hover = client.request("textDocument/hover", client.at(doc, 0, c.character))["result"];
    ASSERT_FALSE(hover.is_null());
    const std::string value = hover["contents"]["value"].get<std::string>();
    EXPECT_NE(value.find(c.type), std::string::npos) << value;
    // The hover names the line as people count, from 1, while the protocol's position below counts
    // from 0; hence the + 1 here alone.
    EXPECT_NE(value.find(c.what + prelude + ":" + std::to_string(c.line + 1)), std::string::npos)
        << value;
    const Json definition =
        client.request("textDocument/definition", client.at(doc, 0, c.character))["result"];
    ASSERT_FALSE(definition.is_null());
    EXPECT_EQ(definition["uri"], "file://" + prelude);
    EXPECT_EQ(definition["range"]["start"]["line"], c.line);
  }
}

TEST(LanguageServer, RenamesWithinTheFileOrSaysWhyNot) {
  LspClient client;
  client.initialize();
  client.open(uri, program);
  auto rename = [&](int line, int character, const std::string& name) {
    return client.request("textDocument/rename", client.at(uri, line, character, {{"newName", name}}));
  };
  const Json edit = rename(3, 5, "list")["result"];
  const Json& edits = edit["changes"][uri];
  // The parameter in "size xs = case xs of" and its one use.
  ASSERT_EQ(edits.size(), 2u) << edit;
  for (const Json& e : edits) EXPECT_EQ(e["newText"], "list");
  EXPECT_EQ(rename(5, 9, "rest")["result"]["changes"][uri].size(), 2u) << "a pattern variable";
  struct Refusal {
    int line, character;
    const char* name;
    int code;
  };
  // -32803 is the protocol's "request failed": the request is well formed, but the rename would
  // break the program or has nothing to work on.
  const Refusal refusals[] = {
      {3, 0, "main", -32803},    // main exists already
      {3, 5, "size", -32803},    // the parameter would hide the function it calls
      {3, 0, "Size", -32803},    // a function's name starts with a small letter
      {3, 0, "case", -32803},    // a keyword
      {6, 20, "thrice", -32803}, // a C function's name is its C name
      {5, 2, "Link", -32803},    // Cons is built by literals
      {0, 14, "Empty", -32803},  // and so is Nil
      {3, 12, "x", -32803},      // nothing to rename
  };
  for (const Refusal& r : refusals) {
    const Json answer = rename(r.line, r.character, r.name);
    EXPECT_EQ(errorCode(answer), r.code) << r.name << " " << answer;
  }
  // An editor asks this before it shows the input box, and fills the box with the placeholder.
  const Json prepared = client.request("textDocument/prepareRename", client.at(uri, 5, 7))["result"];
  EXPECT_EQ(prepared["placeholder"], "y");
}

TEST(LanguageServer, ListsSymbolsAndCompletesNamesInScope) {
  LspClient client;
  client.initialize();
  client.open(uri, program);
  const Json symbols = client.request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}})["result"];
  // The declarations in the order of the text: List, Bool, twice, size, main. The indices below
  // depend on it. Constructors do not count here; they are children of their type, so List has Nil
  // and Cons.
  ASSERT_EQ(symbols.size(), 5u) << symbols;
  EXPECT_EQ(symbols[0]["name"], "List");
  EXPECT_EQ(symbols[0]["children"].size(), 2u);
  EXPECT_EQ(symbols[0]["children"][1]["detail"], "a -> List a -> List a");
  EXPECT_EQ(symbols[3]["name"], "size");
  EXPECT_EQ(symbols[3]["detail"], "List a -> Int");

  // Upper case on purpose: the search must ignore it and still find size, and nothing else in the
  // document.
  const Json matching = client.request("workspace/symbol", {{"query", "SI"}})["result"];
  ASSERT_EQ(matching.size(), 1u) << matching;
  EXPECT_EQ(matching[0]["name"], "size");
  EXPECT_EQ(matching[0]["location"]["range"]["start"], (Json{{"line", 3}, {"character", 0}}));

  auto labels = [&](int line, int character) {
    std::set<std::string> found;
    // Kept in a variable because the loop below walks a reference into it; a temporary would be
    // gone before the first step.
    const Json answer = client.request("textDocument/completion", client.at(uri, line, character));
    for (const Json& item : answer["result"]["items"])
      found.insert(item["label"].get<std::string>());
    return found;
  };
  const std::set<std::string> inAlternative = labels(5, 20);
  for (const char* name : {"y", "ys", "xs", "size", "main", "twice", "Cons", "Nil", "True", "getProgArgs", "case", "of"})
    EXPECT_TRUE(inAlternative.count(name)) << name;
  const std::set<std::string> inMain = labels(6, 10);
  EXPECT_FALSE(inMain.count("y")) << "out of its alternative";
  EXPECT_FALSE(inMain.count("xs")) << "another function's parameter";
}

TEST(LanguageServer, EncodesSemanticTokens) {
  LspClient client;
  const Json init = client.request("initialize", {{"capabilities", Json::object()}});
  // Tokens name their type by an index into this list, so the test decodes with the server's own
  // legend and not with fixed numbers.
  const Json legend = init["result"]["capabilities"]["semanticTokensProvider"]["legend"]["tokenTypes"];
  client.open(uri, "-- \xF0\x9D\x84\x9E\nf x = case x of\n  T -> \"s\";");
  const Json data = client.request("textDocument/semanticTokens/full", {{"textDocument", {{"uri", uri}}}})["result"]["data"];
  // Five numbers make a token: line, start, length, type and modifiers, the first two relative to
  // the token before.
  ASSERT_EQ(data.size() % 5, 0u);
  std::vector<std::string> decoded;
  int line = 0, character = 0;
  for (std::size_t k = 0; k < data.size(); k += 5) {
    line += data[k].get<int>();
    // The start is relative to the previous token on the same line, but counts from column 0 on a
    // new one. In "f x =" the starts 0, 2, 2 become the columns 0, 2, 4.
    character = data[k].get<int>() == 0 ? character + data[k + 1].get<int>() : data[k + 1].get<int>();
    decoded.push_back(std::to_string(line) + ":" + std::to_string(character) + "+" +
                      std::to_string(data[k + 2].get<int>()) + " " + legend[data[k + 3].get<int>()].get<std::string>());
  }
  // The comment has length 5: three characters and one outside the 16-bit range, which counts as
  // two UTF-16 units though it is four bytes. T is an enumMember although no data declaration
  // introduces it.
  const std::vector<std::string> expected{
      "0:0+5 comment", "1:0+1 function",  "1:2+1 parameter", "1:4+1 operator", "1:6+4 keyword",
      "1:11+1 parameter", "1:13+2 keyword", "2:2+1 enumMember", "2:4+2 operator", "2:7+3 string"};
  EXPECT_EQ(decoded, expected);
}

TEST(LanguageServer, SurvivesHostileDocuments) {
  LspClient client;
  client.initialize();
  std::string binary;
  // Gives values from 1 to 127, running through all of them since 37 and 127 share no factor. The
  // text is thus free of NUL and valid UTF-8, so send() can encode it; the first values are 1, 38
  // and 75.
  for (int k = 0; k < 20000; ++k) binary += static_cast<char>(1 + (k * 37) % 127);
  // Control characters, nesting without an end, a NUL, a long run of separators, and 1000 nested
  // cases that end in an undefined name. The text with the NUL is built with a length, since the
  // string would otherwise stop there.
  const std::string texts[] = {
      binary,
      "main = " + std::string(50000, '('),
      std::string("main = 1\n\0 after a NUL", 21),
      std::string(100000, ';'),
      "data B = T | F;\nmain = " + [] { std::string s; for (int k = 0; k < 1000; ++k) s += "case T of T -> "; return s; }() + "nowhere",
  };
  int version = 1;
  for (const std::string& text : texts) {
    // The version doubles as the number of the file, so each text is a new document and the uri
    // below proves whose diagnostics arrived.
    const std::string u = "file:///hostile" + std::to_string(version) + ".zelk";
    client.open(u, text, version++);
    const Json published = client.diagnostics();
    EXPECT_EQ(published["uri"], u);
    EXPECT_FALSE(published["diagnostics"].empty()) << text.substr(0, 40);
    // The answers are not looked at. What counts is that they come: read() records a failure if
    // the server hangs or has crashed.
    client.request("textDocument/semanticTokens/full", {{"textDocument", {{"uri", u}}}});
    client.request("textDocument/completion", client.at(u, 0, 3));
  }
  EXPECT_EQ(client.request("shutdown", nullptr)["result"], nullptr);
}

TEST(LanguageServer, CountsColumnsInTheNegotiatedEncoding) {
  const std::string text = "s = \"\xF0\x9D\x84\x9E\";\nmain = s";
  for (const char* encoding : {"utf-16", "utf-8"}) {
    LspClient client;
    const Json init = client.request(
        "initialize", {{"capabilities", {{"general", {{"positionEncodings", {encoding}}}}}}});
    // The server must take the one encoding offered and confirm it, as both sides count columns by
    // it from here on.
    EXPECT_EQ(init["result"]["capabilities"]["positionEncoding"], encoding);
    client.open(uri, text);
    // The end of the string literal on line 0, in code units or in bytes.
    const Json hover = client.request("textDocument/hover", client.at(uri, 1, 7))["result"];
    EXPECT_EQ(hover["range"]["start"], (Json{{"line", 1}, {"character", 7}}));
    const Json refs = client.request("textDocument/references", client.at(uri, 1, 7, {{"context", {{"includeDeclaration", true}}}}))["result"];
    ASSERT_EQ(refs.size(), 2u);
    // Inserts an x behind the closing quote. The quote opens at column 4 and the character inside
    // starts at 5; it takes two UTF-16 units or four bytes, so the literal ends at 8 or at 10. A
    // server that counted in the wrong unit would put the x elsewhere.
    client.notify("textDocument/didChange",
                  {{"textDocument", {{"uri", uri}, {"version", 2}}},
                   {"contentChanges", {{{"range", {{"start", {{"line", 0}, {"character", std::string(encoding) == "utf-8" ? 10 : 8}}},
                                                    {"end", {{"line", 0}, {"character", std::string(encoding) == "utf-8" ? 10 : 8}}}}},
                                        {"text", "x"}}}}});
    const Json diagnostics = client.diagnostics();
    // These must be the diagnostics of the changed text; those of version 1 were either passed
    // over by the requests above or not sent.
    EXPECT_EQ(diagnostics["version"], 2);
    const Json symbols = client.request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}})["result"];
    EXPECT_EQ(symbols[0]["range"]["end"], (Json{{"line", 0}, {"character", std::string(encoding) == "utf-8" ? 11 : 9}}))
        << "the insertion landed behind the closing quote";
  }
}

// The text with a list of edits applied (an ASCII text; the edits do not overlap).
std::string applyEdits(std::string text, const Json& edits) {
  auto offsetOf = [&](const Json& position) {
    std::size_t offset = 0;
    for (int line = 0; line < position["line"].get<int>(); ++line) offset = text.find('\n', offset) + 1;
    return offset + position["character"].get<std::size_t>();
  };
  std::vector<Json> sorted(edits.begin(), edits.end());
  // From the last edit to the first. A replacement moves only the text behind it, so the positions
  // of the edits still to come stay true, and offsetOf can go on reading the changed text.
  std::sort(sorted.begin(), sorted.end(), [&](const Json& a, const Json& b) {
    return offsetOf(a["range"]["start"]) > offsetOf(b["range"]["start"]);
  });
  for (const Json& edit : sorted) {
    const std::size_t begin = offsetOf(edit["range"]["start"]), end = offsetOf(edit["range"]["end"]);
    text.replace(begin, end - begin, edit["newText"].get<std::string>());
  }
  return text;
}

TEST(LanguageServer, ShowsInferredTypesAsInlayHintsAndCodeLenses) {
  LspClient client;
  client.initialize();
  client.open(uri, program);
  const Json lenses = client.request("textDocument/codeLens", {{"textDocument", {{"uri", uri}}}})["result"];
  std::vector<std::string> titles;
  for (const Json& lens : lenses) titles.push_back(lens["command"]["title"]);
  // Just the two functions get a lens. The data types have no inferred type, and the C function
  // states its own.
  EXPECT_EQ(titles, (std::vector<std::string>{"size :: List a -> Int", "main :: Int"}));
  EXPECT_EQ(lenses[0]["range"]["start"], (Json{{"line", 3}, {"character", 0}}));

  const Json whole{{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 7}, {"character", 0}}}};
  const Json hints =
      client.request("textDocument/inlayHint", {{"textDocument", {{"uri", uri}}}, {"range", whole}})["result"];
  ASSERT_EQ(hints.size(), 2u) << hints;
  EXPECT_EQ(hints[0]["label"], ":: List a -> Int");
  EXPECT_EQ(hints[0]["position"], (Json{{"line", 3}, {"character", 7}})) << "behind the parameters";
  EXPECT_EQ(hints[1]["position"], (Json{{"line", 6}, {"character", 4}}));
  const Json onlyMain{{"start", {{"line", 6}, {"character", 0}}}, {"end", {{"line", 6}, {"character", 5}}}};
  EXPECT_EQ(client.request("textDocument/inlayHint", {{"textDocument", {{"uri", uri}}}, {"range", onlyMain}})["result"].size(), 1u);
}

TEST(LanguageServer, HelpsWithTheSignatureOfTheCallUnderTheCursor) {
  const std::string text = "data List a = Nil | Cons a (List a);\n"
                           "cfunction add :: (int, int) -> int;\n"
                           "foldr f z xs = case xs of\n"
                           "  Nil -> z;\n"
                           "  Cons y ys -> f y (foldr f z ys);\n"
                           "plus a b = a + b;\n"
                           "main = foldr plus 1 + 2 (Cons (add 3 4) Nil)";
  LspClient client;
  client.initialize();
  client.open(uri, text);
  struct Case {
    int character;          // on the last line
    const char* label;      // empty: no signature
    int active;
  };
  const std::string foldr = "foldr :: (a -> b -> b) -> b -> List a -> b";
  // The labels point into foldr above, which has to live as long as the table. Positions are
  // columns of the last line, where an operator binds its operands into one argument: "1 + 2" is
  // the second, and what follows is the third.
  const Case cases[] = {
      {13, foldr.c_str(), 0},                  // behind "foldr "
      {17, foldr.c_str(), 0},                  // right behind "plus": still the first
      {18, foldr.c_str(), 1},                  // behind "plus "
      {21, foldr.c_str(), 1},                  // behind "1 +": an operand joins its argument
      {24, foldr.c_str(), 2},                  // behind "1 + 2 "
      {30, "Cons :: a -> List a -> List a", 0}, // inside the parentheses, behind "Cons "
      {37, "add :: Int -> Int -> Int", 1},
      {7, "", 0},                              // behind "=": no application yet
      {2, "", 0},                              // inside main's name
  };
  for (const Case& c : cases) {
    const Json help = client.request("textDocument/signatureHelp", client.at(uri, 6, c.character))["result"];
    // Where no signature is expected the result is null, and the checks below would index into it.
    if (std::string(c.label).empty()) {
      EXPECT_EQ(help, nullptr) << c.character;
      continue;
    }
    ASSERT_TRUE(help.is_object()) << c.character;
    const Json& signature = help["signatures"][0];
    EXPECT_EQ(signature["label"], c.label) << c.character;
    EXPECT_EQ(help["activeParameter"], c.active) << c.character;
    // A parameter is given as a pair of offsets into the label, the end exclusive. For column 13
    // the pair is 9 and 22, which cuts "(a -> b -> b)" from "foldr :: (a -> b -> b) -> ...".
    const Json& parameter = signature["parameters"][c.active]["label"];
    const std::string label = signature["label"];
    const std::string marked = label.substr(parameter[0].get<std::size_t>(),
                                            parameter[1].get<std::size_t>() - parameter[0].get<std::size_t>());
    if (c.character == 18) {
      EXPECT_EQ(marked, "b");
      // The documentation carries the name the parameter has in the definition, "foldr f z xs".
      EXPECT_EQ(signature["parameters"][1]["documentation"], "z");
    }
    if (c.character == 13) {
      EXPECT_EQ(marked, "(a -> b -> b)");
    }
  }
  // A parameter whose type is a function's: in "f y (foldr f z ys)", behind "f ".
  const Json parameter = client.request("textDocument/signatureHelp", client.at(uri, 4, 17))["result"];
  ASSERT_TRUE(parameter.is_object());
  EXPECT_EQ(parameter["signatures"][0]["label"], "f :: a -> b -> b");
  EXPECT_EQ(parameter["activeParameter"], 0);
}

TEST(LanguageServer, FormatsTheDocumentOrSaysWhyNot) {
  LspClient client;
  client.initialize();
  const std::string messy = "f x=case x of\n Nil->0; -- none\n      Cons y ys->1;\nmain=f  [1]\n";
  client.open(uri, messy);
  const Json edits = client.request("textDocument/formatting", {{"textDocument", {{"uri", uri}}},
                                                               {"options", {{"tabSize", 2}, {"insertSpaces", true}}}})["result"];
  // Compares the resulting text and not the edits, so the server is free to send one large edit or
  // many small ones.
  const std::string formatted = applyEdits(messy, edits);
  EXPECT_EQ(formatted, "f x = case x of\n  Nil -> 0; -- none\n  Cons y ys -> 1;\nmain = f [1]\n")
      << "the final line break an editor keeps stays";
  client.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 2}}},
                                           {"contentChanges", {{{"text", formatted}}}}});
  // Formatting its own result must change nothing; an empty list says so.
  EXPECT_EQ(client.request("textDocument/formatting", {{"textDocument", {{"uri", uri}}}, {"options", Json::object()}})["result"],
            Json::array());
  client.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 3}}},
                                           {"contentChanges", {{{"text", "main = (1"}}}}});
  const Json refused = client.request("textDocument/formatting", {{"textDocument", {{"uri", uri}}}, {"options", Json::object()}});
  // Text that does not parse cannot be laid out, so the request fails with a reason and sends no
  // edits that might damage it.
  EXPECT_EQ(errorCode(refused), -32803);
  EXPECT_NE(refused["error"]["message"].get<std::string>().find("does not parse"), std::string::npos);
}

TEST(LanguageServer, SelectsTheRangesAroundTheCursor) {
  LspClient client;
  client.initialize();
  client.open(uri, program);
  // In "ys" of "(size ys)" on line 5.
  const Json answer = client.request("textDocument/selectionRange",
                                     {{"textDocument", {{"uri", uri}}}, {"positions", {{{"line", 5}, {"character", 26}}}}})["result"];
  std::vector<std::string> chain;
  // Each range links to the one around it; a missing parent gives the null that ends the loop.
  // value() returns a copy, so node can be overwritten with a part of itself.
  for (Json node = answer[0]; !node.is_null(); node = node.value("parent", Json())) {
    const Json& r = node["range"];
    chain.push_back(std::to_string(r["start"]["line"].get<int>()) + ":" + std::to_string(r["start"]["character"].get<int>()) +
                    "-" + std::to_string(r["end"]["line"].get<int>()) + ":" + std::to_string(r["end"]["character"].get<int>()));
  }
  // From the inside out: the name, the call, the call with its parentheses, the definition without
  // its ";", the whole text.
  EXPECT_EQ(chain, (std::vector<std::string>{"5:25-5:27", "5:20-5:27", "5:19-5:28", "3:0-5:28", "0:0-6:32"}));
}

TEST(LanguageServer, ShowsTheCallsIntoAndOutOfAFunction) {
  LspClient client;
  client.initialize();
  client.open(uri, program);
  const Json items = client.request("textDocument/prepareCallHierarchy", client.at(uri, 3, 1))["result"];
  ASSERT_EQ(items.size(), 1u) << items;
  EXPECT_EQ(items[0]["name"], "size");
  EXPECT_EQ(items[0]["detail"], "List a -> Int");
  // One entry for each function at the other end, with the number of places the calls are made
  // from, as "size x1". The side is "from" for callers and "to" for callees.
  auto names = [&](const char* method, const Json& item, const char* side) {
    std::vector<std::string> found;
    const Json answer = client.request(method, Json{{"item", item}});
    EXPECT_TRUE(answer["result"].is_array()) << answer;
    for (const Json& call : answer["result"])
      found.push_back(call[side]["name"].get<std::string>() + " x" + std::to_string(call["fromRanges"].size()));
    return found;
  };
  EXPECT_EQ(names("callHierarchy/incomingCalls", items[0], "from"), (std::vector<std::string>{"size x1", "main x1"}));
  const Json mainItem = client.request("textDocument/prepareCallHierarchy", client.at(uri, 6, 1))["result"][0];
  // The constructors Cons and Nil also occur in main but are not listed as calls.
  EXPECT_EQ(names("callHierarchy/outgoingCalls", mainItem, "to"), (std::vector<std::string>{"size x1", "twice x1"}));
  EXPECT_EQ(client.request("textDocument/prepareCallHierarchy", client.at(uri, 3, 6))["result"], nullptr)
      << "a parameter";
}

TEST(LanguageServer, QuickFixesApplyTheCompilersHintsAndTheProgramThenCompiles) {
  const std::string list = "data List a = Nil | Cons a (List a);\n";
  const std::string maybe = "data Maybe a = Nothing | Just a;\n";
  // Each program has a fault whose hint can be applied as an edit. The first misspells length. In
  // the second, "1 + length ys" lacks parentheses, and the operator would take length alone as its
  // operand. The last lacks the ";" after the first definition.
  const std::string cases[] = {
      list + "length xs = case xs of Nil -> 0; Cons y ys -> 1 + (lenght ys);\nmain = length [1]",
      list + "length xs = case xs of Nil -> 0; Cons y ys -> 1 + length ys;\nmain = length [1]",
      list + maybe + "f m xs = case m of\n  Just x -> case xs of Nil -> x; Cons y ys -> y;\n  Nothing -> 0;\n"
                     "main = f Nothing Nil",
      "data Bool = True | False;\nf x y = x == y;\nmain = f 1 2",
      "double x = x * 2\ntriple x = x * 3;\nmain = double 2\n",
  };
  LspClient client;
  client.initialize();
  int document = 0;
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    // A document of its own for each case, so the diagnostics awaited below are not those of an
    // earlier text.
    const std::string u = "file:///work/fix" + std::to_string(++document) + ".zelk";
    client.open(u, text);
    const Json published = client.diagnostics()["diagnostics"];
    ASSERT_FALSE(published.empty());
    const Json& diagnostic = published[0];
    // The fix travels with the diagnostic: an editor hands the data field back unread in the
    // codeAction request, as the test does below.
    ASSERT_TRUE(diagnostic.contains("data")) << diagnostic;
    const Json actions = client.request("textDocument/codeAction",
                                        {{"textDocument", {{"uri", u}}},
                                         {"range", diagnostic["range"]},
                                         {"context", {{"diagnostics", Json::array({diagnostic})}}}})["result"];
    ASSERT_EQ(actions.size(), 1u) << actions;
    EXPECT_EQ(actions[0]["kind"], "quickfix");
    EXPECT_NE(diagnostic["message"].get<std::string>().find(actions[0]["title"].get<std::string>()), std::string::npos)
        << "the title is the hint";
    // Applies the edit as an editor would, then sends the whole text back, so the compiler itself
    // judges the fix.
    const std::string fixed = applyEdits(text, actions[0]["edit"]["changes"][u]);
    SCOPED_TRACE(fixed);
    client.notify("textDocument/didChange", {{"textDocument", {{"uri", u}, {"version", 2}}},
                                             {"contentChanges", {{{"text", fixed}}}}});
    const Json after = client.diagnostics();
    // Severity 1 is an error. Warnings may remain, since they do not keep the program from
    // compiling.
    for (const Json& d : after["diagnostics"]) EXPECT_NE(d["severity"], 1) << d;
  }
  // A literal's type needs no declaration: the prelude has it, as for zelk build.
  client.open("file:///work/literal.zelk", "main = [1, 2]");
  EXPECT_EQ(client.diagnostics()["diagnostics"], Json::array());
  // A range away from every diagnostic gets no fix.
  const Json elsewhere{{"start", {{"line", 9}, {"character", 0}}}, {"end", {{"line", 9}, {"character", 1}}}};
  client.open(uri, cases[0]);
  const Json diagnostic = client.diagnostics()["diagnostics"][0];
  EXPECT_EQ(client.request("textDocument/codeAction", {{"textDocument", {{"uri", uri}}}, {"range", elsewhere},
                                                       {"context", {{"diagnostics", Json::array({diagnostic})}}}})["result"],
            Json::array());
}

} // namespace
