// One thread, one poll loop over the editor's input, the server's output and the running
// checks' pipes. A request that shows types (hover, completion, symbols) waits for the check of
// its document's version when one is running, and is answered from the snapshot it was asked
// about; a newer version answers it at once with the types known.
//
// Memory: a document is held once, as its newest snapshot (a running check and the requests
// that wait hold no older one), and answers that grow with it are written as JSON text without
// a tree. Output goes to a queue that the loop writes as the client reads: while the client
// leaves more than a few megabytes unread the server reads no more requests, and a client that
// reads nothing for the stall timeout ends the server.
#include "compiler/lsp/server.h"

#include "compiler/lsp/features.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelk::lsp {
namespace {

// Runs an editor session: serve() reads bytes, MessageReader cuts them into messages and
// Server::handle sends each to request() or notification(). Opening or changing a document stores
// a new immutable snapshot and starts a check unless one is running, so a document has at most one
// check at a time. advanceChecks() notices a finished check, and finishCheck() then updates the
// types, publishes diagnostics or starts over on newer text, and answers the requests that waited.
// The client has to send initialize first; after shutdown only exit still has an effect among
// notifications, and requests are refused.
constexpr int requestCancelled = -32800;

// Checks that run at once, each in a child process of its own (a check may take seconds and
// gigabytes); the documents past them wait in the order they asked.
constexpr std::size_t maxRunningChecks = 2;

// Output the client has not read yet past which the server reads no more requests.
constexpr std::size_t maxPendingOutput = std::size_t{4} << 20;

// A request's parameters are not what the method takes.
struct BadParams {
  std::string message;
};
// A valid request that cannot be carried out (a rename the program does not allow).
struct Refused {
  std::string message;
};
// A request of a method the server does not have.
struct NoSuchMethod {
  std::string method;
};

class Server {
public:
  Server(int out, const ServerOptions& options) : out_(out), options_(options) {}

  // The loop in serve() ends on either condition; a broken output counts because no answer could
  // be delivered any more.
  bool finished() const { return exitStatus_.has_value() || outputBroken_; }
  // A broken output gives 1 even after a proper shutdown. Without an exit notification, when the
  // input just ends, shutdown_ alone decides.
  int exitStatus() const { return outputBroken_ ? 1 : exitStatus_.value_or(shutdown_ ? 0 : 1); }

  void handle(Incoming incoming);
  // The running checks' descriptors and the earliest deadline among them, and the output's
  // stall deadline.
  void pollSet(std::vector<pollfd>& fds, int& timeoutMs) const;
  void advanceChecks();

  // Writes what the output takes now.
  void flushOutput();
  std::size_t pendingOutput() const { return pendingBytes_; }
  // Whether output has waited longer than the stall timeout without a byte read.
  bool stalled() const {
    return pendingBytes_ > 0 &&
           std::chrono::steady_clock::now() - lastProgress_ >= options_.stallTimeout;
  }

private:
  struct Deferred {
    Json id;
    std::string method;
    Json params;
    std::shared_ptr<const Snapshot> snapshot;
  };
  struct DocumentState {
    std::shared_ptr<const Snapshot> current;
    std::weak_ptr<const Snapshot> checking; // the version the running check is for
    std::unique_ptr<Check> check;
    bool queued = false; // waits for a check to end before its own starts
    // Outlives the single check, so a request can be answered with known types while the text does
    // not compile.
    TypeTable types; // from the latest report that had them
    std::vector<Deferred> deferred;
  };

  int out_;
  ServerOptions options_;
  bool initialized_ = false, shutdown_ = false, outputBroken_ = false;
  std::optional<int> exitStatus_;
  PositionEncoding encoding_ = PositionEncoding::utf16;
  std::map<std::string, DocumentState> documents_;
  std::deque<std::string> queue_; // the documents whose check waits, oldest first

  // The framed messages not written yet, in pieces; written_ bytes of the first are out.
  std::deque<std::string> outgoing_;
  std::size_t written_ = 0, pendingBytes_ = 0;
  std::chrono::steady_clock::time_point lastProgress_;

  // Queues one message made of the pieces of its body.
  void sendPieces(std::vector<std::string> body);
  void send(const Json& message) { sendPieces({jsonText(message)}); }
  void respond(const Json& id, JsonText result);
  void respond(const Json& id, const Json& result) { respond(id, JsonText{jsonText(result)}); }
  void notify(const std::string& method, JsonText params);
  void fail(const Json& id, int code, const std::string& message) {
    send(makeError(id, code, message));
  }

  void request(const Json& id, const std::string& method, const Json& params);
  void notification(const std::string& method, Json& params);
  Json initialize(const Json& params);
  void open(Json& params);
  void change(Json& params);
  // Makes text the document's current version and asks for its check.
  void replaceVersion(const std::string& uri, DocumentState& state, std::int64_t version,
                      Document text);
  void closeDocument(const Json& params);
  // Answers the requests that wait for the document's check from the types known now.
  void answerDeferred(DocumentState& state);
  // Checks the document's current version now, or as soon as fewer checks run; a document
  // whose check runs or waits already is checked at its newest version then.
  void requestCheck(const std::string& uri, DocumentState& state);
  void startCheck(DocumentState& state);
  void startWaitingChecks();
  std::size_t runningChecks() const;
  void finishCheck(const std::string& uri, DocumentState& state);
  // The answer to a document request, from the snapshot it is about.
  JsonText answer(const std::string& method, const Json& params, const Snapshot& snapshot,
                  const TypeTable& types);
  // The answers built as a tree: those whose size does not grow with the document's.
  Json answerJson(const std::string& method, const Json& params, const Snapshot& snapshot,
                  const TypeTable& types);
};

// Throws BadParams rather than returning null, which handle() turns into an invalidParams answer.
// The reference points into object, so object has to outlive it.
const Json& field(const Json& object, const char* name) {
  if (!object.is_object() || !object.contains(name))
    throw BadParams{std::string("missing \"") + name + "\""};
  return object.at(name);
}
std::string stringField(const Json& object, const char* name) {
  const Json& value = field(object, name);
  if (!value.is_string()) throw BadParams{std::string("\"") + name + "\" must be a string"};
  return value.get<std::string>();
}
// A number with a fraction, such as 1.0, is refused too, since JSON keeps it as a float.
std::int64_t integerField(const Json& object, const char* name) {
  const Json& value = field(object, name);
  if (!value.is_number_integer()) throw BadParams{std::string("\"") + name + "\" must be an integer"};
  return value.get<std::int64_t>();
}
std::string documentUri(const Json& params) { return stringField(field(params, "textDocument"), "uri"); }
Position positionOf(const Json& object) {
  return Position{integerField(object, "line"), integerField(object, "character")};
}
Range rangeOf(const Json& object) {
  return Range{positionOf(field(object, "start")), positionOf(field(object, "end"))};
}

bool needsTypes(const std::string& method) {
  return method == "textDocument/hover" || method == "textDocument/completion" ||
         method == "textDocument/documentSymbol" || method == "textDocument/inlayHint" ||
         method == "textDocument/codeLens" || method == "textDocument/signatureHelp" ||
         method == "textDocument/prepareCallHierarchy";
}

void Server::sendPieces(std::vector<std::string> body) {
  if (outputBroken_) return;
  std::size_t length = 0;
  for (const std::string& piece : body) length += piece.size();
  if (pendingBytes_ == 0) lastProgress_ = std::chrono::steady_clock::now();
  std::string header = "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  pendingBytes_ += header.size() + length;
  outgoing_.push_back(std::move(header));
  for (std::string& piece : body)
    if (!piece.empty()) outgoing_.push_back(std::move(piece));
  flushOutput();
}

void Server::respond(const Json& id, JsonText result) {
  sendPieces(JsonText("{\"id\":" + jsonText(id) + ",\"jsonrpc\":\"2.0\",\"result\":", std::move(result), "}")
                 .pieces);
}

void Server::notify(const std::string& method, JsonText params) {
  sendPieces(JsonText("{\"jsonrpc\":\"2.0\",\"method\":" + jsonText(method) + ",\"params\":",
                      std::move(params), "}")
                 .pieces);
}

void Server::flushOutput() {
  while (!outgoing_.empty() && !outputBroken_) {
    iovec pieces[64];
    int count = 0;
    for (auto it = outgoing_.begin(); it != outgoing_.end() && count < 64; ++it, ++count) {
      const std::size_t skip = count == 0 ? written_ : 0;
      pieces[count] = iovec{const_cast<char*>(it->data()) + skip, it->size() - skip};
    }
    const ssize_t n = writev(out_, pieces, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return; // when the client reads
    if (n <= 0) {
      outputBroken_ = true; // the client is gone
      outgoing_.clear();
      pendingBytes_ = written_ = 0;
      return;
    }
    lastProgress_ = std::chrono::steady_clock::now();
    pendingBytes_ -= static_cast<std::size_t>(n);
    std::size_t done = static_cast<std::size_t>(n) + written_;
    while (!outgoing_.empty() && done >= outgoing_.front().size()) {
      done -= outgoing_.front().size();
      outgoing_.pop_front();
    }
    written_ = done;
  }
}

void Server::handle(Incoming incoming) {
  if (!incoming.message) return fail(nullptr, errors::parseError, incoming.error);
  Json& message = *incoming.message;
  if (!message.is_object())
    return fail(nullptr, errors::invalidRequest, "a message must be a JSON object");
  const bool hasId = message.contains("id");
  const Json id = hasId ? message.at("id") : Json(nullptr);
  if (hasId && !id.is_string() && !id.is_number_integer() && !id.is_null())
    return fail(nullptr, errors::invalidRequest, "an id must be a number or a string");
  if (!message.contains("method")) {
    if (message.contains("result") || message.contains("error")) return; // a response to us
    return fail(id, errors::invalidRequest, "a request needs a method");
  }
  if (!message.at("method").is_string() || message.value("jsonrpc", Json()) != "2.0")
    return fail(id, errors::invalidRequest, "not a JSON-RPC 2.0 request");
  const std::string method = message.at("method").get<std::string>();
  Json params = message.contains("params") ? std::move(message.at("params")) : Json::object();
  try {
    if (hasId)
      request(id, method, params);
    else
      notification(method, params);
  } catch (const BadParams& bad) {
    if (hasId) fail(id, errors::invalidParams, method + ": " + bad.message);
  } catch (const Refused& refused) {
    if (hasId) fail(id, errors::requestFailed, refused.message);
  } catch (const NoSuchMethod& unknown) {
    if (hasId) fail(id, errors::methodNotFound, "no method " + unknown.method);
  } catch (const Json::exception& e) {
    if (hasId) fail(id, errors::invalidParams, method + ": " + e.what());
  } catch (const std::exception& e) {
    // Out of memory for a huge document, say: this request fails, the server goes on.
    if (hasId) fail(id, errors::internalError, method + ": " + e.what());
  }
}

Json Server::initialize(const Json& params) {
  const Json encodings =
      params.is_object() ? params.value("/capabilities/general/positionEncodings"_json_pointer, Json())
                         : Json();
  std::string encoding = "utf-16";
  if (encodings.is_array()) {
    bool utf16 = false, utf8 = false;
    for (const Json& e : encodings) {
      utf16 = utf16 || e == "utf-16";
      utf8 = utf8 || e == "utf-8";
    }
    if (utf8 && !utf16) encoding = "utf-8";
  }
  encoding_ = encoding == "utf-8" ? PositionEncoding::utf8 : PositionEncoding::utf16;
  initialized_ = true;
  return Json{
      {"capabilities",
       {{"positionEncoding", encoding},
        {"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", false}}},
        {"hoverProvider", true},
        {"definitionProvider", true},
        {"declarationProvider", true},
        {"referencesProvider", true},
        {"documentHighlightProvider", true},
        {"renameProvider", {{"prepareProvider", true}}},
        {"documentSymbolProvider", true},
        {"workspaceSymbolProvider", true},
        {"foldingRangeProvider", true},
        {"completionProvider", {{"triggerCharacters", Json::array()}}},
        {"inlayHintProvider", true},
        {"codeLensProvider", {{"resolveProvider", false}}},
        {"signatureHelpProvider", {{"triggerCharacters", {" ", "("}}}},
        {"documentFormattingProvider", true},
        {"selectionRangeProvider", true},
        {"callHierarchyProvider", true},
        {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
        {"semanticTokensProvider",
         {{"legend", semanticTokensLegend()}, {"full", true}, {"range", false}}}}},
      {"serverInfo", {{"name", "zelk lsp"}}}};
}

void Server::request(const Json& id, const std::string& method, const Json& params) {
  if (method == "initialize") {
    if (initialized_) return fail(id, errors::invalidRequest, "initialize was sent already");
    return respond(id, initialize(params));
  }
  if (!initialized_) return fail(id, errors::serverNotInitialized, "initialize comes first");
  if (shutdown_) return fail(id, errors::invalidRequest, "the server is shut down");
  if (method == "shutdown") {
    shutdown_ = true;
    return respond(id, nullptr);
  }
  if (method == "workspace/symbol") {
    const std::string query = stringField(params, "query");
    JsonListText found;
    for (const auto& [uri, state] : documents_) matchingSymbols(*state.current, query, found);
    return respond(id, JsonText{std::move(found).finish()});
  }
  if (method == "callHierarchy/incomingCalls" || method == "callHierarchy/outgoingCalls") {
    const Json& item = field(params, "item");
    const std::string name = stringField(item, "name");
    auto it = documents_.find(stringField(item, "uri"));
    if (it == documents_.end()) return respond(id, Json::array());
    const Snapshot& snapshot = *it->second.current;
    return respond(id, method == "callHierarchy/incomingCalls"
                           ? incomingCalls(snapshot, it->second.types, name)
                           : outgoingCalls(snapshot, it->second.types, name));
  }
  if (!method.starts_with("textDocument/") || method.starts_with("textDocument/did"))
    return fail(id, errors::methodNotFound, "no method " + method);
  const std::string uri = documentUri(params);
  auto it = documents_.find(uri);
  if (it == documents_.end()) {
    // Validates the parameters all the same, then answers for an empty document.
    const auto empty = makeSnapshot(uri, 0, Document(std::string(), encoding_));
    return respond(id, answer(method, params, *empty, TypeTable{}));
  }
  DocumentState& state = it->second;
  if (needsTypes(method) && (state.check || state.queued)) {
    answer(method, params, *state.current, state.types); // checks the parameters now
    state.deferred.push_back(Deferred{id, method, params, state.current});
    return;
  }
  respond(id, answer(method, params, *state.current, state.types));
}

JsonText Server::answer(const std::string& method, const Json& params, const Snapshot& snapshot,
                        const TypeTable& types) {
  if (method == "textDocument/documentSymbol") return documentSymbols(snapshot, types);
  if (method == "textDocument/semanticTokens/full") return semanticTokens(snapshot);
  if (method == "textDocument/foldingRange") return foldingRanges(snapshot);
  if (method == "textDocument/inlayHint") return inlayHints(snapshot, types, rangeOf(field(params, "range")));
  if (method == "textDocument/codeLens") return codeLenses(snapshot, types);
  if (method == "textDocument/rename") {
    const std::string newName = stringField(params, "newName");
    RenameResult result = renameAt(snapshot, positionOf(field(params, "position")), newName);
    if (auto* refusal = std::get_if<std::string>(&result)) throw Refused{*refusal};
    return std::move(std::get<JsonText>(result));
  }
  if (method == "textDocument/references") {
    const Json context = params.value("context", Json::object());
    return referencesAt(snapshot, positionOf(field(params, "position")),
                        context.is_object() && context.value("includeDeclaration", false));
  }
  if (method == "textDocument/documentHighlight")
    return highlightsAt(snapshot, positionOf(field(params, "position")));
  if (method == "textDocument/completion")
    return completionAt(snapshot, types, positionOf(field(params, "position")));
  return JsonText{jsonText(answerJson(method, params, snapshot, types))};
}

Json Server::answerJson(const std::string& method, const Json& params, const Snapshot& snapshot,
                        const TypeTable& types) {
  if (method == "textDocument/codeAction") {
    const Json& context = field(params, "context");
    return codeActions(snapshot, rangeOf(field(params, "range")), context.value("diagnostics", Json::array()));
  }
  if (method == "textDocument/formatting") {
    FormattingResult result = formattingEdits(snapshot);
    if (auto* refusal = std::get_if<std::string>(&result)) throw Refused{*refusal};
    return std::get<Json>(result);
  }
  if (method == "textDocument/selectionRange") {
    const Json& list = field(params, "positions");
    if (!list.is_array()) throw BadParams{"positions must be a list"};
    std::vector<Position> positions;
    for (const Json& p : list) positions.push_back(positionOf(p));
    return selectionRanges(snapshot, positions);
  }
  const Position position = positionOf(field(params, "position"));
  if (method == "textDocument/hover") return hoverAt(snapshot, types, position);
  if (method == "textDocument/definition" || method == "textDocument/declaration")
    return definitionAt(snapshot, position);
  if (method == "textDocument/prepareRename") return prepareRenameAt(snapshot, position);
  if (method == "textDocument/signatureHelp") return signatureHelpAt(snapshot, types, position);
  if (method == "textDocument/prepareCallHierarchy")
    return prepareCallHierarchyAt(snapshot, types, position);
  throw NoSuchMethod{method};
}

void Server::notification(const std::string& method, Json& params) {
  if (method == "exit") {
    exitStatus_ = shutdown_ ? 0 : 1;
    return;
  }
  if (!initialized_ || shutdown_) return;
  if (method == "textDocument/didOpen") return open(params);
  if (method == "textDocument/didChange") return change(params);
  if (method == "textDocument/didClose") return closeDocument(params);
  if (method == "$/cancelRequest") {
    const Json id = field(params, "id");
    for (auto& [uri, state] : documents_)
      for (auto d = state.deferred.begin(); d != state.deferred.end(); ++d)
        if (d->id == id) {
          fail(id, requestCancelled, "cancelled");
          state.deferred.erase(d);
          return;
        }
  }
  // initialized, didSave, $/setTrace and everything unknown need nothing.
}

void Server::open(Json& params) {
  if (!params.is_object() || !params.contains("textDocument")) throw BadParams{"missing \"textDocument\""};
  Json& document = params.at("textDocument");
  const std::string uri = stringField(document, "uri");
  stringField(document, "text"); // checks it
  const std::int64_t version = document.contains("version") ? integerField(document, "version") : 0;
  // The text is taken from the message, not copied.
  std::string text = std::move(document.at("text").get_ref<std::string&>());
  if (text.size() > maxDocumentBytes) throw BadParams{"the document is too large"};
  replaceVersion(uri, documents_[uri], version, Document(std::move(text), encoding_));
}

void Server::replaceVersion(const std::string& uri, DocumentState& state, std::int64_t version,
                            Document text) {
  // The requests that waited for the old version's types are answered with those known, and
  // the old version goes before the new one is indexed: one version of the document is held.
  answerDeferred(state);
  state.current.reset();
  try {
    state.current = makeSnapshot(uri, version, std::move(text));
  } catch (const std::exception&) {
    // A version that cannot be indexed (no memory for it) closes the document.
    std::erase(queue_, uri);
    documents_.erase(uri);
    throw;
  }
  // A running check goes on; its end starts the check of the newest version.
  requestCheck(uri, state);
}

void Server::change(Json& params) {
  const Json& document = field(params, "textDocument");
  const std::string uri = stringField(document, "uri");
  auto it = documents_.find(uri);
  if (it == documents_.end()) return;
  DocumentState& state = it->second;
  if (!params.contains("contentChanges")) throw BadParams{"missing \"contentChanges\""};
  Json& changes = params.at("contentChanges");
  if (!changes.is_array()) throw BadParams{"contentChanges must be a list"};
  for (const Json& c : changes) {
    stringField(c, "text");
    if (c.contains("range")) rangeOf(c.at("range"));
  }
  std::optional<Document> text;
  for (Json& c : changes) {
    std::string& newText = c.at("text").get_ref<std::string&>();
    const Document& before = text ? *text : state.current->document;
    if (c.contains("range"))
      text = before.withChange(rangeOf(c.at("range")), newText);
    else
      text = Document(std::move(newText), encoding_); // the whole text, taken from the message
  }
  if (!text) return;
  if (text->text().size() > maxDocumentBytes) throw BadParams{"the document is too large"};
  const std::int64_t version =
      document.contains("version") && document.at("version").is_number_integer()
          ? document.at("version").get<std::int64_t>()
          : state.current->version + 1;
  replaceVersion(uri, state, version, std::move(*text));
}

void Server::closeDocument(const Json& params) {
  const std::string uri = documentUri(params);
  auto it = documents_.find(uri);
  if (it == documents_.end()) return;
  for (const Deferred& d : it->second.deferred) respond(d.id, nullptr);
  std::erase(queue_, uri);
  documents_.erase(it); // a running check ends with it
  startWaitingChecks();
  send(makeNotification("textDocument/publishDiagnostics",
                        Json{{"uri", uri}, {"diagnostics", Json::array()}}));
}

void Server::requestCheck(const std::string& uri, DocumentState& state) {
  if (state.check || state.queued) return; // the newest version is checked when that ends
  if (queue_.empty() && runningChecks() < maxRunningChecks) return startCheck(state);
  state.queued = true;
  queue_.push_back(uri);
}

std::size_t Server::runningChecks() const {
  std::size_t running = 0;
  for (const auto& [uri, state] : documents_) running += state.check ? 1 : 0;
  return running;
}

void Server::startWaitingChecks() {
  while (!queue_.empty() && runningChecks() < maxRunningChecks) {
    auto it = documents_.find(queue_.front());
    queue_.pop_front();
    if (it == documents_.end() || !it->second.queued) continue;
    it->second.queued = false;
    startCheck(it->second);
  }
}

// Remembers the snapshot under check, which finishCheck() compares with current to tell whether
// the result is still about the newest text.
void Server::startCheck(DocumentState& state) {
  state.checking = state.current;
  state.check = std::make_unique<Check>(state.current->document.text(), options_.limits);
}

void Server::answerDeferred(DocumentState& state) {
  std::vector<Deferred> deferred = std::move(state.deferred);
  state.deferred.clear();
  for (const Deferred& d : deferred) {
    try {
      respond(d.id, answer(d.method, d.params, *d.snapshot, state.types));
    } catch (const BadParams& bad) {
      fail(d.id, errors::invalidParams, bad.message);
    } catch (const Json::exception& e) {
      fail(d.id, errors::invalidParams, e.what());
    } catch (const std::exception& e) {
      fail(d.id, errors::internalError, d.method + ": " + e.what());
    }
  }
}

void Server::finishCheck(const std::string& uri, DocumentState& state) {
  CompilerReport report = state.check->takeReport();
  const std::shared_ptr<const Snapshot> checked = state.checking.lock();
  state.check.reset();
  state.checking.reset();
  // The types this check found, over those known before: a function behind a type error keeps
  // its last known type. The names go from the report into the table.
  if (!report.failure) {
    state.types = TypeTable{};
    state.types = makeTypeTable(std::move(report));
  } else {
    TypeTable found = makeTypeTable(std::move(report));
    for (auto& [name, typed] : found.functions) state.types.functions.insert_or_assign(name, std::move(typed));
    for (auto& [name, typed] : found.constructors) state.types.constructors.insert_or_assign(name, std::move(typed));
    for (auto& [name, typed] : found.cfunctions) state.types.cfunctions.insert_or_assign(name, std::move(typed));
  }
  if (checked && checked == state.current) {
    notify("textDocument/publishDiagnostics", diagnosticsFor(*checked, report));
  } else {
    // The version checked was replaced meanwhile: the newest is checked, after the documents
    // that waited before it.
    requestCheck(uri, state);
  }
  answerDeferred(state);
}

void Server::pollSet(std::vector<pollfd>& fds, int& timeoutMs) const {
  const auto now = std::chrono::steady_clock::now();
  if (pendingBytes_ > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          lastProgress_ + options_.stallTimeout - now)
                          .count() +
                      1;
    timeoutMs = static_cast<int>(std::max<long long>(0, left));
  }
  for (const auto& [uri, state] : documents_) {
    if (!state.check) continue;
    for (int fd : state.check->descriptors()) fds.push_back(pollfd{fd, POLLIN, 0});
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(state.check->deadline() - now).count() + 1;
    const int ms = static_cast<int>(std::max<long long>(0, left));
    if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = ms;
  }
}

void Server::advanceChecks() {
  for (auto& [uri, state] : documents_)
    if (state.check && state.check->advance()) finishCheck(uri, state);
  startWaitingChecks();
}

} // namespace

namespace {

// The output's writes return at once when the client does not read (a pipe or a socket; a file
// or a terminal takes what it is given); the flags are restored at the end.
class NonBlockingOutput {
public:
  explicit NonBlockingOutput(int fd) : fd_(fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) return;
    flags_ = fcntl(fd, F_GETFL);
    if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) fcntl(fd, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~NonBlockingOutput() {
    if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) fcntl(fd_, F_SETFL, flags_);
  }
  NonBlockingOutput(const NonBlockingOutput&) = delete;
  NonBlockingOutput& operator=(const NonBlockingOutput&) = delete;

private:
  int fd_;
  int flags_ = -1;
};

int stalledClient(const ServerOptions& options) {
  std::fprintf(stderr,
               "Error: zelk lsp: the client has read none of the server's output for %lld ms; "
               "the server ends\n",
               static_cast<long long>(options.stallTimeout.count()));
  return 1;
}

} // namespace

int serve(int in, int out, const ServerOptions& options) {
  signal(SIGPIPE, SIG_IGN);
#if defined(__GLIBC__) && defined(M_MMAP_THRESHOLD)
  // A large document's lists and answers are each one block that goes when its version or its
  // answer does: mapped apart, so that its room goes back to the system then. (The C library
  // otherwise raises the bound after the first such block is freed, and later ones stay in
  // its heap for good.)
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  const NonBlockingOutput nonBlocking(out);
  Server server(out, options);
  MessageReader reader;
  std::vector<char> buffer(1 << 16);
  // The messages read and not handled yet, while the output is below its bound.
  auto handleMessages = [&] {
    while (!server.finished() && server.pendingOutput() < maxPendingOutput) {
      std::optional<Incoming> incoming = reader.next();
      if (!incoming) break;
      server.handle(std::move(*incoming));
    }
  };
  while (!server.finished()) {
    handleMessages();
    if (server.finished()) break;
    // Past a bound on what the client has not read, no more requests are taken in.
    const bool reading = server.pendingOutput() < maxPendingOutput;
    std::vector<pollfd> fds{pollfd{reading ? in : -1, POLLIN, 0},
                            pollfd{server.pendingOutput() > 0 ? out : -1, POLLOUT, 0}};
    int timeoutMs = -1;
    server.pollSet(fds, timeoutMs);
    if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) server.flushOutput();
    if (server.stalled()) return stalledClient(options);
    if (fds[0].revents != 0) {
      const ssize_t n = read(in, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break; // the client is gone
      reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      handleMessages();
    }
    server.advanceChecks();
  }
  // What is queued still goes out, as long as the client reads it.
  while (server.pendingOutput() > 0 && !server.stalled()) {
    pollfd p{out, POLLOUT, 0};
    int timeoutMs = 0;
    std::vector<pollfd> none;
    server.pollSet(none, timeoutMs);
    if (poll(&p, 1, timeoutMs) < 0 && errno != EINTR) break;
    server.flushOutput();
  }
  return server.exitStatus();
}

// Expects only the arguments behind the command name, since the loop starts at 0 and refuses
// whatever is not an option it knows.
int runLanguageServer(int argc, char** argv) {
  for (int k = 0; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--help" || arg == "-h") {
      std::fputs("usage: zelk lsp [--stdio]\n"
                 "The language server for Zelk: the Language Server Protocol (JSON-RPC) on standard\n"
                 "input and output, as editors start it. See editors/README.md.\n",
                 stdout);
      return 0;
    }
    if (arg != "--stdio") {
      std::fprintf(stderr, "Error: zelk lsp takes no argument but --stdio, not %s\n", arg.c_str());
      return 1;
    }
  }
  return serve(0, 1);
}

} // namespace zelk::lsp
