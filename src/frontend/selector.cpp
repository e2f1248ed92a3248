/*
 * Parses and prints secret selectors: a '/'-separated tuple path, optionally followed by '@' and
 * '&'-joined key=value labels. Splitting and decoding share one Scanner, so a delimiter inside
 * double quotes or after a backslash is ordinary text, and decoding then drops the quote and
 * backslash markers. parse_secret_selector splits at the first unquoted '@', decodes each field,
 * then hands the pieces to canonical_selector, which NFC-normalizes every string, sorts the labels
 * and rejects a repeated key. escape_segment, escape_tuple and selector_string go the other way,
 * quoting any field that holds a special character.
 */
#include "frontend/selector.hpp"

#include <algorithm>

#include "cord/wire.hpp"

namespace morvik::frontend {
namespace {

namespace reason = selector_reason;

// What a character is to the syntax, given the characters before it: plain
// (ordinary unless it is a delimiter outside quotes), escaped (ordinary
// whatever it is), or one of the two markers, which decoding drops.
enum class Role { Plain, Escaped, Quote, Backslash };

// The state shared by splitting and decoding: inside a quoted stretch or not,
// and whether the previous character was an escaping backslash.
struct Scanner {
  bool in_quotes = false;
  bool escape_pending = false;

  // The pending escape is tested first, so a backslash escapes inside quotes too: `\"` yields an
  // Escaped quote without toggling in_quotes, and `\\` yields one literal backslash.
  Role step(char c) {
    if (escape_pending) {
      escape_pending = false;
      return Role::Escaped;
    }
    if (c == '"') {
      in_quotes = !in_quotes;
      return Role::Quote;
    }
    if (c == '\\') {
      escape_pending = true;
      return Role::Backslash;
    }
    return Role::Plain;
  }
};

// Every special character is ASCII and no byte of a multi-byte UTF-8
// sequence is, so scanning bytes reads the same as scanning characters.
std::size_t find_unquoted(std::string_view text, char delimiter) {
  Scanner scanner;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a Plain role can split: for `"a/b"/c` with '/', the slash at index 2 is inside quotes
    // and index 5 is returned.
    if (scanner.step(text[i]) == Role::Plain && text[i] == delimiter && !scanner.in_quotes) return i;
  }
  return std::string_view::npos;
}

std::unexpected<FrontendError> invalid(std::string_view input, std::string_view why) {
  return fail(FrontendError::InvalidSelector{std::string(input), why});
}

// A normalization failure becomes none, which canonical_selector reports as kNotUtf8.
std::optional<std::string> nfc(std::string_view text) {
  auto normalized = cord::wire::normalize_nfc(text);
  if (!normalized) return std::nullopt;
  return std::string(normalized->text());
}

}  // namespace

// Always returns at least one piece: empty text gives one empty view, and "a/b/" gives "a", "b"
// and "". The pieces view the caller's buffer.
std::vector<std::string_view> split_unquoted(std::string_view text, char delimiter) {
  // At a delimiter that counts both flags are clear, so the rest of the text
  // scans as if it started there.
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = find_unquoted(text, delimiter);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::optional<std::pair<std::string_view, std::string_view>> split_once_unquoted(std::string_view text,
                                                                                 char delimiter) {
  // Only the first unquoted delimiter splits: "k=v=w" gives "k" and "v=w".
  const std::size_t at = find_unquoted(text, delimiter);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + 1)};
}

// `input` is the whole selector text, used only for the error. A trailing backslash or an unclosed
// quote fails, e.g. `ab\` gives kDanglingEscape.
FrontendResult<std::string> decode_field(std::string_view piece, std::string_view input) {
  Scanner scanner;
  std::string out;
  for (const char c : piece) {
    const Role role = scanner.step(c);
    if (role == Role::Plain || role == Role::Escaped) out += c;
  }
  if (scanner.escape_pending) return invalid(input, reason::kDanglingEscape);
  if (scanner.in_quotes) return invalid(input, reason::kUnterminatedQuote);
  return out;
}

FrontendResult<std::vector<std::string>> parse_tuple_path(std::string_view input, std::string_view path) {
  // Tested up front because split_unquoted would return one empty piece and report kEmptySegment
  // instead.
  if (path.empty()) return invalid(input, reason::kEmpty);
  std::vector<std::string> segments;
  for (const std::string_view piece : split_unquoted(path, '/')) {
    auto segment = decode_field(piece, input);
    if (!segment) return fail(std::move(segment.error()));
    // Checked after decoding, so `""` is rejected as well as "a//b".
    if (segment->empty()) return invalid(input, reason::kEmptySegment);
    segments.push_back(std::move(*segment));
  }
  return segments;
}

FrontendResult<core::SecretSelectorV1> parse_secret_selector(std::string_view text) {
  // Without an unquoted '@' the whole text is the tuple path and labels stay empty; "a/b@k=v"
  // gives path "a/b" and labels "k=v".
  const auto at = split_once_unquoted(text, '@');
  auto tuple = parse_tuple_path(text, at ? at->first : text);
  if (!tuple) return fail(std::move(tuple.error()));

  std::vector<core::SecretLabelV1> labels;
  if (at) {
    for (const std::string_view piece : split_unquoted(at->second, '&')) {
      const auto pair = split_once_unquoted(piece, '=');
      // Also catches the single empty piece that a trailing '@' or a doubled '&' produces.
      if (!pair) return invalid(text, reason::kLabelShape);
      auto key = decode_field(pair->first, text);
      if (!key) return fail(std::move(key.error()));
      auto value = decode_field(pair->second, text);
      if (!value) return fail(std::move(value.error()));
      if (key->empty() || value->empty()) return invalid(text, reason::kEmptyLabelPart);
      labels.push_back(core::SecretLabelV1{std::move(*key), std::move(*value)});
    }
  }

  auto selector = canonical_selector(std::move(*tuple), std::move(labels));
  if (!selector) return invalid(text, selector.error());
  return std::move(*selector);
}

std::expected<core::SecretSelectorV1, std::string_view> canonical_selector(std::vector<std::string> tuple,
                                                                         std::vector<core::SecretLabelV1> labels) {
  // The string is replaced only when composition succeeds; the result reports success.
  const auto normalize = [](auto& text) {
    auto composed = nfc(text);
    if (composed) text = std::move(*composed);
    return composed.has_value();
  };
  // Normalizing before the sort means two keys differing only in composition become equal and
  // count as a duplicate.
  for (std::string& segment : tuple) {
    if (!normalize(segment)) return std::unexpected(reason::kNotUtf8);
  }
  for (core::SecretLabelV1& label : labels) {
    if (!normalize(label.key) || !normalize(label.value)) return std::unexpected(reason::kNotUtf8);
  }
  // std::string orders by unsigned bytes, a proper prefix first.
  std::sort(labels.begin(), labels.end());
  // adjacent_find finds a repeated key only if the sort puts labels with equal keys next to each
  // other.
  const auto same_key = [](const core::SecretLabelV1& a, const core::SecretLabelV1& b) { return a.key == b.key; };
  if (std::adjacent_find(labels.begin(), labels.end(), same_key) != labels.end()) {
    return std::unexpected(reason::kDuplicateKey);
  }
  return core::SecretSelectorV1{{tuple.begin(), tuple.end()}, std::move(labels)};
}

std::string escape_segment(std::string_view segment) {
  // An empty segment prints as `""`, which decode_field reads back as empty.
  if (segment.empty()) return "\"\"";
  // Inside quotes only '"' and '\' need a backslash, since delimiters there are ordinary; `a/b`
  // becomes `"a/b"`.
  if (segment.find_first_of("!\"&/=@\\") == std::string_view::npos) return std::string(segment);
  std::string out = "\"";
  for (const char c : segment) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string escape_tuple(const std::vector<cord::CompactText>& segments) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += escape_segment(segments[i]);
  }
  return out;
}

std::string selector_string(const core::SecretSelectorV1& selector) {
  std::string out = escape_tuple(selector.tuple);
  // The first label follows '@' and later ones '&', matching what parse_secret_selector splits on.
  for (std::size_t i = 0; i < selector.labels->size(); ++i) {
    out += i ? '&' : '@';
    out += escape_segment((*selector.labels)[i].key) + '=' + escape_segment((*selector.labels)[i].value);
  }
  return out;
}

}  // namespace morvik::frontend
