/*
 * Reads JSON text into an nlohmann json value with a hand-written reader that gives the line and
 * column of the first fault and records repeated object keys, then offers helpers that turn values
 * into typed results or worded errors. parse runs one Reader over the bytes; its methods advance a
 * shared index, and a false return, with the fault already stored, is passed straight up. The
 * reader also keeps a JSON pointer to the value being read, which labels the repeated keys. Those
 * can be looked up through Document, while read_record and the read_ functions convert members.
 */
#include "base/strict_json.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace tessary::base::strict_json {

using nlohmann::json;

namespace {

namespace fault {
// Which end-of-input text applies depends on what was due: "[1" ends in a list, where a comma or
// bracket could follow, but "[1," ends where a value must come.
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma = "expected `,` or `]`";
constexpr std::string_view expected_object_comma = "expected `,` or `}`";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view key_must_be_string = "key must be a string";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view end_of_hex_escape = "unexpected end of hex escape";
constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace fault

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything that is not a hex digit; hex4 relies on that to report the fault.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point that is no surrogate, which escape sees to. U+00E9 takes the two-byte
// branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decimal text to double in the C locale, whatever locale the process has set.
double decimal_to_double(const std::string& text) {
  // Made once, on first use, and kept for the life of the process. Plain strtod under a locale
  // with a decimal comma would stop at the point and read 1.5 as 1.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// A recursive-descent reader over the bytes. Positions follow one rule: a fault found on a
// byte already taken is reported at the index after it (`error`); a fault found on a byte
// only looked at is reported one further (`peek_error`), so the column names that byte
// counted from 1. A fault at the end of the input is reported at the end.
class Reader {
 public:
  // Both the bytes and the list must outlive the reader. The list must start empty, because
  // replaced_ is kept parallel to it, entry by entry.
  Reader(std::string_view s, std::vector<RepeatedKey>& repeated) : s_(s), repeated_(repeated) {}

  bool document(json& out) {
    if (!value(out)) return false;
    skip_space();
    if (i_ < s_.size()) return peek_error(fault::trailing_characters);
    // Drops the repeats whose surrounding value was itself replaced, closing the gaps in place and
    // keeping document order. This waits until the end because the index ranges held in object()
    // would shift if entries were removed earlier.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < repeated_.size(); ++k) {
      if (replaced_[k]) continue;
      if (kept != k) repeated_[kept] = std::move(repeated_[k]);
      ++kept;
    }
    repeated_.resize(kept);
    return true;
  }

  // Moves the error out, so call it once, after document has returned false.
  SyntaxError take_error() { return std::move(error_); }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  // One more than the limit because the count is lowered before the test: max_depth nested
  // containers pass and the next one brings it to 0.
  std::size_t depth_left_ = max_depth + 1;
  // JSON pointer of the value being read, empty at the root. Containers extend it before reading a
  // child and cut it back to their own length afterwards.
  std::string pointer_;
  std::vector<RepeatedKey>& repeated_;
  std::vector<bool> replaced_;  // per entry of repeated_: met inside a value a later repeat replaced
  // Progress of position(): the bytes up to counted_to_ have been searched for line breaks, line_
  // is the line reached and line_start_ the index of its first byte.
  std::size_t counted_to_ = 0, line_ = 1, line_start_ = 0;
  SyntaxError error_;

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }

  // Line (from 1) and column of a byte index. Indices asked for only grow while reading (the
  // repeated keys, then at most one fault), so the count of line breaks moves forward from the
  // last index asked for and the whole document is scanned at most once.
  std::pair<std::size_t, std::size_t> position(std::size_t index) {
    // Starting over keeps the answer right if an index before the last one is ever asked for.
    if (index < counted_to_) counted_to_ = 0, line_ = 1, line_start_ = 0;
    while (counted_to_ < index) {
      const void* nl = std::memchr(s_.data() + counted_to_, '\n', index - counted_to_);
      if (nl == nullptr) {
        counted_to_ = index;
        break;
      }
      // The next line starts just after the break. A fault reported right after a raw line break
      // in a string is therefore at column 0 of the following line.
      counted_to_ = static_cast<std::size_t>(static_cast<const char*>(nl) - s_.data()) + 1;
      ++line_;
      line_start_ = counted_to_;
    }
    return {line_, index - line_start_};
  }

  // Returns false in every case, so that a caller can store the fault and leave with a single
  // return statement.
  bool fail_at(std::size_t index, std::string_view message) {
    auto [line, column] = position(index);
    error_ = SyntaxError{std::string(message), line, column};
    return false;
  }
  bool error(std::string_view message) { return fail_at(i_, message); }
  bool peek_error(std::string_view message) { return fail_at(std::min(s_.size(), i_ + 1), message); }

  // Skips blanks before the value but not after it; the container or document() deals with what
  // follows. The first byte alone decides which kind of value is read.
  bool value(json& out) {
    skip_space();
    if (at_end()) return peek_error(fault::eof_value);
    switch (peek()) {
      case 'n':
        ++i_;
        if (!ident("ull")) return false;
        out = nullptr;
        return true;
      case 't':
        ++i_;
        if (!ident("rue")) return false;
        out = true;
        return true;
      case 'f':
        ++i_;
        if (!ident("alse")) return false;
        out = false;
        return true;
      case '-':
        ++i_;
        return number(false, out);
      case '"': {
        ++i_;
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case '[':
      case '{': {
        if (--depth_left_ == 0) return peek_error(fault::recursion_limit);
        // The bracket is looked at before the comma expression steps over it, as array() and
        // object() start just after their opening byte.
        const bool ok = peek() == '[' ? (++i_, array(out)) : (++i_, object(out));
        ++depth_left_;
        return ok;
      }
      default:
        if (is_digit(peek())) return number(true, out);
        return peek_error(fault::expected_value);
    }
  }

  // Takes each byte before comparing it, so "nulx" is reported at column 4, the x. What follows a
  // complete word is left to the caller.
  bool ident(std::string_view rest) {
    for (char c : rest) {
      if (at_end()) return error(fault::eof_value);
      if (s_[i_++] != c) return error(fault::expected_ident);
    }
    return true;
  }

  bool array(json& out) {
    out = json::array();
    const std::size_t base = pointer_.size();
    for (bool first = true;; first = false) {
      skip_space();
      if (at_end()) return peek_error(fault::eof_list);
      if (peek() == ']') {
        ++i_;
        return true;
      }
      if (!first) {
        if (peek() != ',') return peek_error(fault::expected_list_comma);
        ++i_;
        skip_space();
        if (at_end()) return peek_error(fault::eof_value);
        // After a comma a closing bracket is a fault of its own; without this test value() would
        // report it as a missing value.
        if (peek() == ']') return peek_error(fault::trailing_comma);
      }
      // The size before the append is the index of the coming element, so the first one is read
      // under "/0".
      pointer_ += fmt::format("/{}", out.size());
      json element;
      if (!value(element)) return false;
      pointer_.resize(base);
      out.push_back(std::move(element));
    }
  }

  bool object(json& out) {
    out = json::object();
    // The reference stays valid through the loop, because out is not assigned again once it has
    // become an object.
    auto& members = out.get_ref<json::object_t&>();
    const std::size_t base = pointer_.size();
    // The repeats met inside each member's value, by key, for members whose value had any: a
    // later repeat of the key replaces that value, and its repeats go with it.
    std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>> repeats_inside;
    for (bool first = true;; first = false) {
      skip_space();
      if (at_end()) return peek_error(fault::eof_object);
      if (peek() == '}') {
        ++i_;
        return true;
      }
      if (!first) {
        if (peek() != ',') return peek_error(fault::expected_object_comma);
        ++i_;
        skip_space();
        if (at_end()) return peek_error(fault::eof_value);
        if (peek() == '}') return peek_error(fault::trailing_comma);
      }
      if (peek() != '"') return peek_error(fault::key_must_be_string);
      ++i_;
      std::string key;
      if (!string(key)) return false;
      // A repeat is not a fault: it is recorded with the position just after the key's closing
      // quote, and reading goes on.
      if (members.contains(key)) {
        auto [line, column] = position(i_);
        repeated_.push_back({std::string(pointer_), key, line, column});
        replaced_.push_back(false);
        if (auto earlier = repeats_inside.find(key); earlier != repeats_inside.end()) {
          // In {"a":{"x":1,"x":2},"a":3} the repeated x is entry 0 and "a" holds the range 0 to 1.
          // The second "a" adds entry 1 and marks entry 0, so only the repeat of "a" is left at
          // the end.
          for (std::size_t k = earlier->second.first; k < earlier->second.second; ++k) replaced_[k] = true;
          repeats_inside.erase(earlier);
        }
      }
      skip_space();
      if (at_end()) return peek_error(fault::eof_object);
      if (peek() != ':') return peek_error(fault::expected_colon);
      ++i_;
      // The repeat above had to be recorded first, while pointer_ still named the object and not
      // the member.
      pointer_ = child_pointer(pointer_, key);
      json member;
      const std::size_t repeats_before = repeated_.size();
      if (!value(member)) return false;
      pointer_.resize(base);
      // The range covers repeats at every depth inside the member, as nested objects append to the
      // same list. It must be stored before the next line moves the key away.
      if (repeated_.size() > repeats_before) repeats_inside[key] = {repeats_before, repeated_.size()};
      // Assignment, not insertion, so the last value of a repeated key wins.
      members[std::move(key)] = std::move(member);
    }
  }

  // After the opening quote; leaves the index after the closing one.
  bool string(std::string& out) {
    std::size_t start = i_;
    for (;;) {
      while (i_ < s_.size()) {
        // Unsigned, because bytes from 0x80 up would be negative in a signed char and pass for
        // control characters.
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      if (at_end()) return error(fault::eof_string);
      // Copies the plain run since the last escape in one piece; start is set again after each
      // escape.
      out.append(s_.substr(start, i_ - start));
      const char c = s_[i_++];
      if (c == '"') {
        // Checked once on the whole decoded text, so a bad byte is reported at the closing quote
        // and not at its own place.
        if (!is_utf8(out)) return error(fault::invalid_code_point);
        return true;
      }
      if (c != '\\') return error(fault::control_character);
      if (!escape(out)) return false;
      start = i_;
    }
  }

  bool escape(std::string& out) {
    if (at_end()) return error(fault::eof_string);
    switch (s_[i_++]) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return error(fault::invalid_escape);
    }
    char32_t first = 0;
    if (!hex4(first)) return false;
    // A trailing surrogate cannot come first. Other values outside the leading range are complete
    // code points and are written at once.
    if (first >= 0xDC00 && first <= 0xDFFF) return error(fault::lone_surrogate);
    if (first < 0xD800 || first > 0xDBFF) {
      append_utf8(out, first);
      return true;
    }
    for (char want : {'\\', 'u'}) {
      if (at_end()) return error(fault::eof_string);
      if (s_[i_++] != want) return error(fault::end_of_hex_escape);
    }
    char32_t second = 0;
    if (!hex4(second)) return false;
    if (second < 0xDC00 || second > 0xDFFF) return error(fault::lone_surrogate);
    // Each half gives 10 bits: for D83D and DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
    append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    return true;
  }

  bool hex4(char32_t& out) {
    if (i_ + 4 > s_.size()) {
      // With fewer than four bytes left the fault is placed at the end of the input, without
      // looking at those that remain.
      i_ = s_.size();
      return error(fault::eof_string);
    }
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const int v = hex_value(s_[i_++]);
      if (v < 0) return error(fault::invalid_escape);
      out = (out << 4) | static_cast<char32_t>(v);
    }
    return true;
  }

  // After the sign, if any.
  bool number(bool positive, json& out) {
    // Remembers where the text starts, sign included, since a float is later converted from the
    // original bytes.
    const std::size_t start = positive ? i_ : i_ - 1;
    if (at_end()) return error(fault::eof_value);
    const char lead = s_[i_++];
    std::uint64_t significand = 0;
    bool fits = true;     // the integer part fits in 64 bits
    bool nonzero = false;  // some digit of the integer or fraction part is not 0
    bool is_float = false;
    if (lead == '0') {
      // A zero must stand alone before the fraction or exponent, so "01" is refused at its second
      // digit.
      if (!at_end() && is_digit(peek())) return peek_error(fault::invalid_number);
    } else if (is_digit(lead)) {
      significand = static_cast<std::uint64_t>(lead - '0');
      nonzero = true;
      constexpr auto max = std::numeric_limits<std::uint64_t>::max();
      while (!at_end() && is_digit(peek())) {
        const auto digit = static_cast<std::uint64_t>(peek() - '0');
        // Tests before multiplying, so the significand cannot wrap: 18446744073709551615 still
        // fits, while a last digit of 6 does not. From then on the digits are only skipped, and
        // the number becomes a float.
        if (fits && significand >= max / 10 && (significand > max / 10 || digit > max % 10)) fits = false;
        if (fits) significand = significand * 10 + digit;
        ++i_;
      }
      is_float = !fits;
    } else {
      return error(fault::invalid_number);
    }
    if (!at_end() && peek() == '.') {
      ++i_;
      std::size_t digits = 0;
      while (!at_end() && is_digit(peek())) {
        nonzero = nonzero || peek() != '0';
        ++i_, ++digits;
      }
      // At least one digit must follow the point: "1." at the end is an unfinished value, "1.x" an
      // invalid number.
      if (digits == 0) return peek_error(at_end() ? fault::eof_value : fault::invalid_number);
      is_float = true;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      bool positive_exponent = true;
      if (!at_end() && (peek() == '+' || peek() == '-')) positive_exponent = s_[i_++] == '+';
      if (at_end()) return error(fault::eof_value);
      const char d = s_[i_++];
      if (!is_digit(d)) return error(fault::invalid_number);
      // 64 bits leave room for one step past the 32-bit bound tested below, so the multiplication
      // cannot overflow.
      std::int64_t exponent = d - '0';
      while (!at_end() && is_digit(peek())) {
        exponent = exponent * 10 + (s_[i_++] - '0');
        if (exponent > std::numeric_limits<std::int32_t>::max()) {
          // An exponent beyond 32 bits: zero, or out of range when it grows a nonzero value.
          if (nonzero && positive_exponent) return error(fault::number_out_of_range);
          while (!at_end() && is_digit(peek())) ++i_;
          out = positive ? 0.0 : -0.0;
          return true;
        }
      }
      // A fraction or exponent makes a float even when the value is whole, so 1.0 and 1e2 are not
      // integers to the read_ functions.
      is_float = true;
    }
    if (!is_float) {
      // The size of the smallest signed 64-bit value. For exactly 2^63 the unsigned subtraction
      // gives 2^63 again, which converts to that minimum; larger magnitudes become a double.
      constexpr auto min_magnitude = std::uint64_t{1} << 63;
      if (positive || significand == 0) out = significand;
      else if (significand <= min_magnitude) out = static_cast<std::int64_t>(0 - significand);
      else out = -static_cast<double>(significand);
      return true;
    }
    const double d = decimal_to_double(std::string(s_.substr(start, i_ - start)));
    // 1e400 ends here: its exponent is small enough to be read, but the value is too large for a
    // double.
    if (std::isinf(d)) return error(fault::number_out_of_range);
    out = d;
    return true;
  }
};

// Shortest text that reads back as `d`, written out without an exponent, with ".0" added when
// it has no decimal point: 1.5, 1.0, 0.0001, -0.0, 100000000000000000000.0.
std::string float_text(double d) {
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  int exponent = 0;
  // from_chars does not accept a plus sign, so it is stepped over; a minus is left for it to read.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  // The point's place decides the layout. 0.0001 is digit 1 with exponent -4, so point is -3 and
  // three zeros go in front; 1.5 has point 1 of 2 digits and is split; 1e20 has point 21, so 20
  // zeros follow.
  const long point = exponent + 1;  // digits before the decimal point
  const long count = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= count) {
    out += digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

std::string SyntaxError::text() const { return fmt::format("{} at line {} column {}", message, line, column); }

// Matches the object exactly, not those nested in it, and gives the first repeat in document
// order. The result points into this Document and is null when there is none.
const RepeatedKey* Document::repeated_in(std::string_view object_pointer) const {
  for (const auto& r : repeated)
    if (r.object == object_pointer) return &r;
  return nullptr;
}

const RepeatedKey* Document::repeated_within(std::string_view pointer) const {
  for (const auto& r : repeated) {
    const std::string_view object = r.object;
    // The match must end at a whole pointer step: "/a" covers "/a" and "/a/b" but not "/ab". A
    // slash within a key cannot mislead this, as child_pointer escapes it.
    if (object.starts_with(pointer) && (object.size() == pointer.size() || object[pointer.size()] == '/'))
      return &r;
  }
  return nullptr;
}

// The reader fills the value and the repeat list in place; on a fault both are dropped and only
// the error is returned.
Result<Document, SyntaxError> parse(std::string_view bytes) {
  Document doc;
  Reader reader(bytes, doc.repeated);
  if (!reader.document(doc.value)) return std::unexpected(reader.take_error());
  return doc;
}

// Escapes as JSON Pointer requires: key "a/b" under "/x" gives "/x/a~1b". The tilde needs its own
// escape so that a key containing "~1" stays distinct.
std::string child_pointer(std::string_view object_pointer, std::string_view key) {
  std::string out(object_pointer);
  out += '/';
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// Names what was found, for use in error texts; scalars show their value, while containers give
// only their kind.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case json::value_t::string: return "string " + base::quoted(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "unit";
}

std::string invalid_type(const json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_value(const json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

Read<std::uint64_t> read_u64(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Only signed integers get this far, since unsigned ones returned above. From parse these are
  // negative numbers: the right type but outside the range. A float is a wrong type, even 1.0 or
  // an integer too large for 64 bits.
  if (value.is_number_integer()) return std::unexpected(invalid_value(value, "u64"));
  return std::unexpected(invalid_type(value, "u64"));
}

Read<std::uint32_t> read_u32(const json& value) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  // Covers both negative numbers and those from 4294967296 up.
  if (value.is_number_integer()) return std::unexpected(invalid_value(value, "u32"));
  return std::unexpected(invalid_type(value, "u32"));
}

Read<std::int64_t> read_i64(const json& value) {
  // is_number_integer is also true for unsigned values, so those are excluded here and checked
  // against the signed maximum below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  if (value.is_number_unsigned()) return std::unexpected(invalid_value(value, "i64"));
  return std::unexpected(invalid_type(value, "i64"));
}

Read<double> read_f64(const json& value) {
  // Takes integers too; beyond 2^53 the conversion may round.
  if (value.is_number()) return value.get<double>();
  return std::unexpected(invalid_type(value, "f64"));
}

Read<bool> read_bool(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return std::unexpected(invalid_type(value, "a boolean"));
}

Read<std::string> read_string(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::unexpected(invalid_type(value, "a string"));
}

Read<std::optional<std::string>> read_optional_string(const json& value) {
  // Null gives an empty optional, which is a success; any other non-string is an error.
  if (value.is_null()) return std::optional<std::string>{};
  auto text = read_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// Stops at the first entry that is not a string and returns its error, without the index.
Read<std::vector<std::string>> read_string_list(const json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  for (const json& entry : value) {
    auto text = read_string(entry);
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

// Accepts a record as an object by key or as an array by position, in the order of fields. Field
// readers run one at a time, so those before a failure have already run when the error comes back.
Result<void> read_record(const json& value, std::string_view name, std::span<const Field> fields) {
  if (value.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    // With several bad members the smallest key decides the error, not the first in the text. Keys
    // that match no field are passed over.
    for (const auto& [key, member] : value.items()) {  // byte order of the keys
      for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].key != key) continue;
        if (auto r = fields[f].read(member); !r) return r;
        seen[f] = true;
        break;
      }
    }
    // Runs after all members were read, so a bad member is reported ahead of a missing one;
    // missing ones are named in field order.
    for (std::size_t f = 0; f < fields.size(); ++f)
      if (fields[f].required && !seen[f]) return std::unexpected(missing_field(fields[f].key));
    return {};
  }
  if (value.is_array()) {
    // Only trailing optional fields may be left off. With required fields at positions 0 and 2 of
    // four, needed is 3, though position 1 is optional.
    std::size_t needed = 0;
    for (std::size_t f = 0; f < fields.size(); ++f)
      if (fields[f].required) needed = f + 1;
    const std::size_t length = value.size();
    // Elements are read before the length is judged, so a bad element is reported ahead of a wrong
    // count.
    for (std::size_t f = 0; f < fields.size() && f < length; ++f)
      if (auto r = fields[f].read(value[f]); !r) return r;
    if (length < needed)
      return std::unexpected(invalid_length(length, fmt::format("{} with {} elements", name, fields.size())));
    if (length > fields.size()) return std::unexpected(invalid_length(length, "fewer elements in array"));
    return {};
  }
  return std::unexpected(invalid_type(value, name));
}

// Looks only at repeats in that very object and passes over keys that are not among the fields.
// The first match in document order is returned, as a pointer into doc, or null.
const RepeatedKey* first_repeated_field(const Document& doc, std::string_view object_pointer,
                                        std::span<const Field> fields) {
  for (const auto& r : doc.repeated) {
    if (r.object != object_pointer) continue;
    for (const auto& f : fields)
      if (f.key == r.key) return &r;
  }
  return nullptr;
}

}  // namespace tessary::base::strict_json
