// Parser combinators. A parser is a callable from an Input (the text still to be read) to a
// ParserResult: a value and the rest behind what it consumed, or a failure that hands on the
// parser's own input unchanged. Generic: knows nothing of the grammar.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelk {

// The text still to be read. Every input and rest is a suffix of one text, so an Input is a
// position in it: copying one copies two words, never the text, and keeping a copy is all that
// backtracking needs.
using Input = std::string_view;

// The two forms of a result. A failure always carries the failing parser's own input, never the
// place deeper inside where the mismatch was met.
struct Fail {
  Input rest;
};
template <class T> struct ParsResult {
  T value;
  Input rest;
};
template <class T> ParsResult(T, Input) -> ParsResult<T>;

template <class T> struct ParserResult {
  using value_type = T;
  ParserResult(ParsResult<T> success) : value(std::move(success.value)), rest(success.rest) {}
  ParserResult(Fail failure) : rest(failure.rest) {}
  bool ok() const { return value.has_value(); }

  std::optional<T> value; // empty for Fail
  Input rest;             // behind what was consumed, or the failing parser's input
};

// The value type of a parser.
template <class P>
using ParserValue = typename std::invoke_result_t<const P&, Input>::value_type;

// What diagnostics learn from a failed parse when they run it again: the furthest place at
// which a token was expected but not found, and what was expected there (the place before it
// as well), and the furthest lexical fault inside a literal. Recorded only while a recorder is
// installed on the thread; otherwise a failing token costs one test of a thread-local pointer.
struct FurthestFailure {
  struct Place {
    const char* at = nullptr;
    std::vector<std::string_view> expected; // texts that live as long as the program
  };
  Place furthest, previous;
  const char* faultAt = nullptr;
  std::string_view fault; // "escape", "string" or "character"
};
inline thread_local FurthestFailure* furthestFailure = nullptr;
inline bool recordingFailures() { return furthestFailure != nullptr; }

// The recorder's slow paths, out of line so that a failing token with no recorder costs one
// test of the thread-local pointer.
[[gnu::noinline]] inline void recordExpected(FurthestFailure& f, const char* at,
                                             std::string_view what) {
  if (f.furthest.at && at < f.furthest.at) {
    if (at == f.previous.at) f.previous.expected.push_back(what);
    else if (!f.previous.at || at > f.previous.at) f.previous = {at, {what}};
    return;
  }
  if (at != f.furthest.at) {
    if (f.furthest.at) f.previous = std::move(f.furthest);
    f.furthest = {at, {}};
  }
  f.furthest.expected.push_back(what);
}
[[gnu::noinline]] inline void recordFault(FurthestFailure& f, const char* at,
                                          std::string_view what) {
  if (!f.faultAt || at > f.faultAt) {
    f.faultAt = at;
    f.fault = what;
  }
}

// Notes that what was expected was not found at `at`.
inline void noteExpected(const char* at, std::string_view what) {
  if (FurthestFailure* f = furthestFailure) [[unlikely]]
    recordExpected(*f, at, what);
}

// Notes a fault inside a literal that begins or stands at `at`.
inline void noteFault(const char* at, std::string_view what) {
  if (FurthestFailure* f = furthestFailure) [[unlikely]]
    recordFault(*f, at, what);
}

// The first character of the input.
inline ParserResult<char> parseItem(Input in) {
  if (in.empty()) return Fail{in};
  return ParsResult<char>{in.front(), in.substr(1)};
}

// The first character, if it is c.
inline auto parseChar(char c) {
  return [c](Input in) -> ParserResult<char> {
    if (in.empty() || in.front() != c) return Fail{in};
    return ParsResult<char>{c, in.substr(1)};
  };
}

// The characters of s, one after another; an empty s succeeds at once. The characters of s must
// outlive the parser.
inline auto parseText(std::string_view s) {
  return [s](Input in) -> ParserResult<std::string_view> {
    if (in.size() < s.size()) return Fail{in};
    for (std::size_t i = 0; i < s.size(); ++i)
      if (in[i] != s[i]) return Fail{in};
    return ParsResult<std::string_view>{s, in.substr(s.size())};
  };
}

// The first character, if it is one of chars (which must outlive the parser).
inline auto parseOneOf(std::string_view chars) {
  return [chars](Input in) -> ParserResult<char> {
    if (in.empty() || chars.find(in.front()) == std::string_view::npos) return Fail{in};
    return ParsResult<char>{in.front(), in.substr(1)};
  };
}

// p, then q on p's rest: the pair of their values.
template <class P, class Q> auto parseSeq(P p, Q q) {
  using Pair = std::pair<ParserValue<P>, ParserValue<Q>>;
  return [p, q](Input in) -> ParserResult<Pair> {
    auto first = p(in);
    if (!first.ok()) return Fail{in};
    auto second = q(first.rest);
    if (!second.ok()) return Fail{in};
    return ParsResult<Pair>{Pair{std::move(*first.value), std::move(*second.value)},
                            second.rest};
  };
}

// p then q, keeping p's value; fails as parseSeq does.
template <class P, class Q> auto parseSeqFirst(P p, Q q) {
  return [p, q](Input in) -> ParserResult<ParserValue<P>> {
    auto first = p(in);
    if (!first.ok()) return Fail{in};
    auto second = q(first.rest);
    if (!second.ok()) return Fail{in};
    return ParsResult<ParserValue<P>>{std::move(*first.value), second.rest};
  };
}

// p then q, keeping q's value; fails as parseSeq does.
template <class P, class Q> auto parseSeqSecond(P p, Q q) {
  return [p, q](Input in) -> ParserResult<ParserValue<Q>> {
    auto first = p(in);
    if (!first.ok()) return Fail{in};
    auto second = q(first.rest);
    if (!second.ok()) return Fail{in};
    return ParsResult<ParserValue<Q>>{std::move(*second.value), second.rest};
  };
}

// Ordered choice: p's success, or else q on the same input, however far p read.
template <class P, class Q> auto parseAlt(P p, Q q) {
  static_assert(std::is_same_v<ParserValue<P>, ParserValue<Q>>,
                "both alternatives give values of one type");
  return [p, q](Input in) -> ParserResult<ParserValue<P>> {
    auto first = p(in);
    if (first.ok()) return first;
    auto second = q(in);
    if (second.ok()) return second;
    return Fail{in};
  };
}

// f applied to p's value.
template <class F, class P> auto parseMap(F f, P p) {
  using Value = std::invoke_result_t<const F&, ParserValue<P>&&>;
  return [f, p](Input in) -> ParserResult<Value> {
    auto result = p(in);
    if (!result.ok()) return Fail{in};
    return ParsResult<Value>{f(std::move(*result.value)), result.rest};
  };
}

// Greedy repetition, never failing: the values of p applied again and again, each time to the
// previous rest, until it fails. p must consume something whenever it succeeds.
template <class P> auto parseMany(P p) {
  using Values = std::vector<ParserValue<P>>;
  return [p](Input in) -> ParserResult<Values> {
    Values values;
    for (;;) {
      auto next = p(in);
      if (!next.ok()) break;
      values.push_back(std::move(*next.value));
      in = next.rest;
    }
    return ParsResult<Values>{std::move(values), in};
  };
}

// As parseMany, but at least one value.
template <class P> auto parseMany1(P p) {
  using Values = std::vector<ParserValue<P>>;
  return [p](Input in) -> ParserResult<Values> {
    auto result = parseMany(p)(in);
    if (result.value->empty()) return Fail{in};
    return result;
  };
}

// v, consuming nothing.
template <class T> auto parseSucceed(T v) {
  return [v](Input in) -> ParserResult<T> { return ParsResult<T>{v, in}; };
}

// p, then as often as possible sep followed by p: the items' values. A separator that no item
// follows is not consumed.
template <class P, class S> auto parseSepBy1(P p, S sep) {
  using Values = std::vector<ParserValue<P>>;
  return [p, sep](Input in) -> ParserResult<Values> {
    auto first = p(in);
    if (!first.ok()) return Fail{in};
    Values values;
    values.push_back(std::move(*first.value));
    Input rest = first.rest;
    for (;;) {
      auto separator = sep(rest);
      if (!separator.ok()) break;
      auto item = p(separator.rest);
      if (!item.ok()) break;
      values.push_back(std::move(*item.value));
      rest = item.rest;
    }
    return ParsResult<Values>{std::move(values), rest};
  };
}

// parseSepBy1's success, or else the empty list, consuming nothing.
template <class P, class S> auto parseSepBy(P p, S sep) {
  using Values = std::vector<ParserValue<P>>;
  return parseAlt(parseSepBy1(p, sep), parseSucceed(Values{}));
}

// p's result on the whole input, provided the input's first character passes the test (which
// consumes nothing).
template <class Test, class P> auto parseIfNext(Test test, P p) {
  return [test, p](Input in) -> ParserResult<ParserValue<P>> {
    if (in.empty() || !test(in.front())) return Fail{in};
    auto result = p(in);
    if (!result.ok()) return Fail{in};
    return result;
  };
}

// The whitespace characters: space, newline and tab, in this order.
inline constexpr std::string_view whitespace = " \n\t";

// Every whitespace character at the start of the input; never fails. The value is the text
// skipped (the characters parseMany of parseOneOf(whitespace) would give).
inline ParserResult<std::string_view> skipSpace(Input in) {
  std::size_t n = 0;
  while (n < in.size() && (in[n] == ' ' || in[n] == '\n' || in[n] == '\t')) ++n;
  return ParsResult<std::string_view>{in.substr(0, n), in.substr(n)};
}

// skipSpace, then p. A failure hands on the input from before the whitespace.
template <class P> auto parseToken(P p) {
  return [p](Input in) -> ParserResult<ParserValue<P>> {
    auto result = p(skipSpace(in).rest);
    if (!result.ok()) return Fail{in};
    return result;
  };
}

} // namespace zelk
