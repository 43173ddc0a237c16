// The protocol's transport: JSON-RPC 2.0 messages, each behind a "Content-Length: N" header and
// an empty line, read from and written to file descriptors.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::lsp {

using Json = nlohmann::json;

// The JSON-RPC and protocol error codes the server answers with.
namespace errors {
inline constexpr int parseError = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internalError = -32603;
inline constexpr int serverNotInitialized = -32002;
inline constexpr int requestFailed = -32803;
} // namespace errors

// What the reader takes from the stream: a parsed message, or a framing or JSON error to answer
// with a parse error.
struct Incoming {
  std::optional<Json> message;
  std::string error; // when there is no message
};

// Splits a byte stream into messages. Bodies above the limit are skipped unread (an error each),
// and so are bodies that nest more than maxNesting brackets deep. A stream whose framing went
// wrong is read again from the next "Content-Length: N" line, which no JSON body can hold: bytes
// before a header (a body longer than its Content-Length) are skipped, and a body shorter than
// its Content-Length, or than the limit it was skipped for, ends where such a line comes (an
// error each).
inline constexpr std::size_t maxNesting = 256;
class MessageReader {
public:
  explicit MessageReader(std::size_t maxBody = std::size_t{256} << 20) : maxBody_(maxBody) {}
  void feed(std::string_view bytes);
  // The next complete message or error, if one is there.
  std::optional<Incoming> next();

private:
  std::string buffer_;
  std::size_t maxBody_;
  std::size_t skipping_ = 0; // bytes of an oversized body still to drop
  std::size_t scanned_ = 0;  // bytes of a pending body already searched for a next header
  std::string skippedTail_;  // the last bytes of an oversized body dropped so far
};

// The framed text of a message.
std::string frameMessage(const Json& message);

// A value as JSON text, as messages are written (text that is not UTF-8 replaced).
std::string jsonText(const Json& value);

// A value already written as JSON text, in pieces: how the answers that grow with the document
// travel to the output, where they are framed without being parsed, joined or copied again.
struct JsonText {
  JsonText() = default;
  JsonText(std::string text) { pieces.push_back(std::move(text)); }
  // before, the pieces of text, after.
  JsonText(std::string before, JsonText text, std::string after);
  std::vector<std::string> pieces;
};

// JSON text written on in pieces of about a megabyte: what is written is never copied again as
// the text grows.
class JsonPieces {
public:
  void append(std::string_view text);
  JsonText finish() &&;

private:
  std::vector<std::string> pieces_;
  std::string current_;
};

// A list's JSON text made element by element, for answers that grow with the document: each
// element is written out as it is made, so that no tree of the whole list is ever built.
class JsonListText {
public:
  JsonListText() { text_.append("["); }
  void add(const Json& element);
  // An element's text as it stands (already JSON).
  void addText(std::string_view element);
  bool empty() const { return empty_; }
  JsonText finish() &&;

private:
  JsonPieces text_;
  bool empty_ = true;
};

Json makeResponse(const Json& id, Json result);
Json makeError(const Json& id, int code, const std::string& message);
Json makeNotification(const std::string& method, Json params);

} // namespace zelk::lsp
