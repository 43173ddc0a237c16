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

// Calls line(text) for each line of a header block, in order, while it returns true; whether
// every line got true.
template <class Line> bool everyHeaderLine(std::string_view headers, Line&& line) {
  for (std::size_t k = 0; k < headers.size();) {
    std::size_t end = headers.find("\r\n", k);
    if (end == std::string_view::npos) end = headers.size();
    if (!line(headers.substr(k, end - k))) return false;
    k = end + 2;
  }
  return true;
}

// The Content-Length of a header block, if it has one valid one.
std::optional<std::size_t> contentLength(std::string_view headers) {
  std::optional<std::size_t> length;
  const bool valid = everyHeaderLine(headers, [&](std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && lower(line.substr(0, colon)) == "content-length") {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      if (value.empty() || value.size() > 18 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
      length = std::stoull(std::string(value));
    }
    return true;
  });
  return valid ? length : std::nullopt;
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

// Whether a header block is made of header lines, "Name: value" each.
bool wellFormedHeaders(std::string_view headers) {
  return everyHeaderLine(headers, [](std::string_view line) {
    const std::size_t colon = line.find(':');
    return colon != 0 && colon != std::string_view::npos &&
           std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
             return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
           });
  });
}

// Where a "Content-Length: N" header line (the name in any case, then digits and a line end)
// begins in text at or after from, or npos. No JSON text holds one: a string cannot hold a raw
// line end, and the name is no JSON outside a string; so within a body it shows that the
// framing went wrong.
std::size_t findLengthHeader(std::string_view text, std::size_t from) {
  static const std::string_view name = "content-length:";
  for (std::size_t k = text.find_first_of("Cc", from); k != std::string_view::npos;
       k = text.find_first_of("Cc", k + 1)) {
    if (text.size() - k < name.size() || lower(text.substr(k, name.size())) != name) continue;
    std::size_t at = k + name.size();
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at > digits && text.substr(at, 2) == "\r\n") return k;
  }
  return std::string_view::npos;
}

} // namespace

void MessageReader::feed(std::string_view bytes) {
  if (skipping_ > 0) {
    // An oversized body is dropped as it comes, unless a header shows that it ended sooner
    // (its Content-Length was wrong): from that header on the bytes are read as messages. The
    // last bytes dropped are kept for a header that two chunks split.
    const std::size_t inBody = std::min(skipping_, bytes.size());
    const std::string window = skippedTail_ + std::string(bytes.substr(0, inBody));
    const std::size_t header = findLengthHeader(window, 0);
    if (header != std::string::npos) {
      const std::size_t kept = skippedTail_.size();
      std::string resumed = header < kept ? skippedTail_.substr(header) : std::string();
      resumed += bytes.substr(header < kept ? 0 : header - kept);
      skipping_ = 0;
      skippedTail_.clear();
      buffer_.append(resumed);
      return;
    }
    skipping_ -= inBody;
    bytes.remove_prefix(inBody);
    skippedTail_ = skipping_ > 0 ? window.substr(window.size() > 32 ? window.size() - 32 : 0) : "";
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
  const std::string_view headers = std::string_view(buffer_).substr(0, headerEnd);
  // Bytes before a header (the rest of a body longer than its Content-Length said): dropped up
  // to the next Content-Length header, so that the messages after it are read as they were sent.
  if (!wellFormedHeaders(headers)) {
    const std::size_t header = findLengthHeader(std::string_view(buffer_).substr(0, headerEnd + 2), 1);
    if (header != std::string_view::npos) {
      buffer_.erase(0, header);
      scanned_ = 0;
      return Incoming{std::nullopt, std::to_string(header) +
                                        " bytes outside any message (a body longer than its "
                                        "Content-Length?) skipped up to the next header"};
    }
  }
  const std::optional<std::size_t> length = contentLength(headers);
  if (!length) {
    buffer_.erase(0, headerEnd + 4);
    return Incoming{std::nullopt, "a header block without a valid Content-Length"};
  }
  if (*length > maxBody_) {
    buffer_.erase(0, headerEnd + 4);
    const std::size_t header = findLengthHeader(std::string_view(buffer_).substr(0, std::min(*length, buffer_.size())), 0);
    const std::size_t dropped = std::min({*length, buffer_.size(), header});
    skipping_ = header != std::string::npos ? 0 : *length - dropped;
    skippedTail_ = skipping_ > 0 ? buffer_.substr(dropped > 32 ? dropped - 32 : 0, std::min<std::size_t>(dropped, 32)) : "";
    buffer_.erase(0, dropped);
    return Incoming{std::nullopt, "a message of " + std::to_string(*length) +
                                      " bytes, more than the server reads"};
  }
  if (buffer_.size() < headerEnd + 4 + *length) {
    // A body shorter than its Content-Length: the next message's header comes before the
    // length is reached. The message goes (an error), and reading goes on at that header.
    const std::string_view pending = std::string_view(buffer_).substr(headerEnd + 4);
    const std::size_t header = findLengthHeader(pending, scanned_);
    if (header != std::string_view::npos) {
      buffer_.erase(0, headerEnd + 4 + header);
      scanned_ = 0;
      return Incoming{std::nullopt, "a message of " + std::to_string(header) +
                                        " bytes whose Content-Length says " +
                                        std::to_string(*length) +
                                        ": skipped up to the next header"};
    }
    // Nothing before the last few bytes needs scanning again when more comes.
    scanned_ = pending.size() > 32 ? pending.size() - 32 : 0;
    return std::nullopt;
  }
  scanned_ = 0;
  // The body is parsed where it lies in the buffer, not copied out first.
  const std::string_view body = std::string_view(buffer_).substr(headerEnd + 4, *length);
  Incoming incoming;
  // Nothing the protocol sends nests deeply; a copy of a deep value would recurse as deep.
  if (nestingDepth(body) > maxNesting) {
    incoming.error = "the message nests more than " + std::to_string(maxNesting) + " levels deep";
  } else {
    try {
      incoming.message = Json::parse(body.begin(), body.end());
    } catch (const Json::exception& e) {
      incoming.error = std::string("the message is not JSON: ") + e.what();
    }
  }
  buffer_.erase(0, headerEnd + 4 + *length);
  // A large message's room goes with it.
  if (buffer_.capacity() > (std::size_t{1} << 20) && buffer_.size() < buffer_.capacity() / 4)
    buffer_.shrink_to_fit();
  return incoming;
}

std::string jsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string frameMessage(const Json& message) {
  const std::string body = jsonText(message);
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

JsonText::JsonText(std::string before, JsonText text, std::string after) {
  pieces.reserve(text.pieces.size() + 2);
  pieces.push_back(std::move(before));
  for (std::string& piece : text.pieces) pieces.push_back(std::move(piece));
  pieces.push_back(std::move(after));
}

namespace {
constexpr std::size_t pieceBytes = std::size_t{1} << 20;
} // namespace

void JsonPieces::append(std::string_view text) {
  if (current_.size() + text.size() > pieceBytes && !current_.empty()) {
    pieces_.push_back(std::move(current_));
    current_ = std::string();
    current_.reserve(pieceBytes);
  }
  current_ += text;
}

JsonText JsonPieces::finish() && {
  JsonText text;
  text.pieces = std::move(pieces_);
  text.pieces.push_back(std::move(current_));
  return text;
}

void JsonListText::add(const Json& element) { addText(jsonText(element)); }

void JsonListText::addText(std::string_view element) {
  if (!empty_) text_.append(",");
  text_.append(element);
  empty_ = false;
}

JsonText JsonListText::finish() && {
  text_.append("]");
  return std::move(text_).finish();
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
