// Headers are read case-insensitively, as HTTP headers are; only Content-Length matters.
#include "compiler/lsp/protocol.h"

#include <algorithm>
#include <cctype>

namespace zelk::lsp {
namespace {

// Turns a raw byte stream into parsed JSON messages and builds the framed replies.
// MessageReader::feed only takes bytes in; next() does the framing and yields at most one result a
// call, so a caller repeats it until it returns nothing. The two share buffer_ and skipping_:
// while the rest of an oversized body is still to come, feed drops its bytes and next has nothing
// to give. A bad header or body comes out as an Incoming with an error text, not as a JSON
// exception.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The Content-Length of a header block, if it has one valid one.
std::optional<std::size_t> contentLength(std::string_view headers) {
  std::optional<std::size_t> length;
  std::size_t k = 0;
  while (k < headers.size()) {
    std::size_t end = headers.find("\r\n", k);
    if (end == std::string_view::npos) end = headers.size();
    const std::string_view line = headers.substr(k, end - k);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && lower(line.substr(0, colon)) == "content-length") {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      // Eighteen digits stay below 2^64, so stoull cannot overflow; a longer value, a sign or an
      // empty value rejects the whole block.
      if (value.empty() || value.size() > 18 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
      length = std::stoull(std::string(value));
    }
    // On the last line end is the block's size, so k passes it and the loop stops.
    k = end + 2;
  }
  return length;
}

// How deeply brackets nest in a JSON text, outside its strings; an unbalanced text counts as
// far as it goes.
std::size_t nestingDepth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (inString) {
      // The character behind a backslash is skipped, so an escaped quote does not end the string
      // and brackets behind it stay uncounted.
      if (c == '\\') ++k;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

} // namespace

void MessageReader::feed(std::string_view bytes) {
  if (skipping_ > 0) {
    // With skipping_ at 10 and 25 bytes fed, 10 are dropped and 15 reach the buffer.
    const std::size_t dropped = std::min(skipping_, bytes.size());
    skipping_ -= dropped;
    bytes.remove_prefix(dropped);
  }
  buffer_.append(bytes);
}

std::optional<Incoming> MessageReader::next() {
  if (skipping_ > 0) return std::nullopt;
  const std::size_t headerEnd = buffer_.find("\r\n\r\n");
  if (headerEnd == std::string::npos) {
    // Headers are short; a long run without their end is not a header.
    if (buffer_.size() > 65536) {
      buffer_.clear();
      return Incoming{std::nullopt, "a header block without its end"};
    }
    return std::nullopt;
  }
  const std::optional<std::size_t> length = contentLength(std::string_view(buffer_).substr(0, headerEnd));
  if (!length) {
    // The body's length is unknown here, so only the header goes and reading resumes right behind
    // it.
    buffer_.erase(0, headerEnd + 4);
    return Incoming{std::nullopt, "a header block without a valid Content-Length"};
  }
  if (*length > maxBody_) {
    buffer_.erase(0, headerEnd + 4);
    // Of a body of 300000000 bytes with 1000 already buffered, those 1000 go now and feed drops
    // the other 299999000.
    const std::size_t dropped = std::min(*length, buffer_.size());
    buffer_.erase(0, dropped);
    skipping_ = *length - dropped;
    return Incoming{std::nullopt, "a message of " + std::to_string(*length) +
                                      " bytes, more than the server reads"};
  }
  if (buffer_.size() < headerEnd + 4 + *length) return std::nullopt;
  const std::string body = buffer_.substr(headerEnd + 4, *length);
  // The message leaves the buffer before it is judged, so a body that fails below is not read a
  // second time.
  buffer_.erase(0, headerEnd + 4 + *length);
  // Nothing the protocol sends nests deeply; a copy of a deep value would recurse as deep.
  if (nestingDepth(body) > maxNesting)
    return Incoming{std::nullopt, "the message nests more than " + std::to_string(maxNesting) +
                                      " levels deep"};
  try {
    return Incoming{Json::parse(body), ""};
  } catch (const Json::exception& e) {
    return Incoming{std::nullopt, std::string("the message is not JSON: ") + e.what()};
  }
}

std::string frameMessage(const Json& message) {
  // By default dump throws on a string that is not valid UTF-8; replace writes U+FFFD instead. The
  // length sent counts the bytes of the body.
  const std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

Json makeResponse(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json makeError(const Json& id, int code, const std::string& message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

Json makeNotification(const std::string& method, Json params) {
  return Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

} // namespace zelk::lsp
