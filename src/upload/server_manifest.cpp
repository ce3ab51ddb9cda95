/*
 * Reads the firmware manifest from the JSON library's SAX events rather than from a built
 * document. CountingIterator advances one Position that ManifestReader also holds, so every fault
 * the reader raises carries the line and column the lexer has reached. The reader tracks nesting
 * depth, and only values directly inside the top container fill fields: by known key in the object
 * form, by place in the array form. Deeper values are walked only to enforce the depth limit.
 * manifest() may be called only after sax_parse succeeds; to_json writes the fields back out in
 * one fixed order.
 */
#include "server_manifest.hpp"

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>

#include <fmt/format.h>

namespace qm {
namespace {

// Every opened object or array counts, the top one included, so the 129th level fails.
constexpr std::size_t max_depth = 128;
// This order is both the array form's order and the index into fields_.
constexpr std::array<const char*, 4> member_names{"version", "notes", "pub_date", "url"};

// Where the reader stands in the text, one line and column count per character read.
struct Position {
  // Column counts characters consumed on the current line and resets to 0 at a newline. For
  // {"version":"1","notes":"n","pub_date":"d"} the closing brace is the 42nd character, hence
  // column 42 for the missing url.
  std::size_t line = 1;
  std::size_t column = 0;
};

// A character iterator that keeps the reader's position up to date as the JSON lexer advances it.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, Position* position) : at_(at), position_(position) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    // The count changes as the lexer moves past a character, so the position always means
    // characters already read.
    if (*at_ == '\n') {
      ++position_->line;
      position_->column = 0;
    } else {
      ++position_->column;
    }
    ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  Position* position_;
};

// Builds the manifest from the reader's events, stopping at the first fault.
class ManifestReader : public nlohmann::json_sax<shell::json> {
 public:
  explicit ManifestReader(const Position& position) : position_(position) {}

  // Each scalar event passes a description for the message, such as integer `1`, to one shared
  // check.
  bool null() override { return scalar("null"); }
  bool boolean(bool value) override { return scalar(fmt::format("boolean `{}`", value)); }
  bool number_integer(number_integer_t value) override { return scalar(fmt::format("integer `{}`", value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(fmt::format("integer `{}`", value)); }
  bool number_float(number_float_t value, const string_t&) override {
    return scalar(fmt::format("floating point `{}`", value));
  }
  bool binary(binary_t&) override { return scalar("bytes"); }

  // A lone top-level string is the wrong type; strings deeper than the top container are ignored,
  // because they sit inside a skipped member or a rejected value.
  bool string(string_t& value) override {
    if (depth_ == 0) return fail("invalid type: string, expected struct ServerManifest");
    if (depth_ != 1) return true;
    if (!top_is_object_ && elements_ >= member_names.size()) {
      ++elements_;  // too many elements: the array's length is reported at its end
    } else if (auto slot = slot_for_value()) {
      fields_[*slot] = value;
    }
    return true;
  }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }

  // Only top-level keys matter. An unknown key leaves pending_key_ empty so its value is skipped,
  // and a repeated unknown key is allowed. A known key fails as a duplicate as soon as the key is
  // read, before its value.
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    pending_key_.reset();
    for (std::size_t i = 0; i < member_names.size(); ++i) {
      if (name == member_names[i]) {
        if (fields_[i]) return fail(fmt::format("duplicate field `{}`", name));
        pending_key_ = i;
      }
    }
    return true;
  }

  bool end_object() override {
    // Only the end of the top object checks that all four members arrived; nested objects just
    // close a level.
    if (--depth_ == 0) {
      for (std::size_t i = 0; i < member_names.size(); ++i) {
        if (!fields_[i]) return fail(fmt::format("missing field `{}`", member_names[i]));
      }
    }
    return true;
  }

  bool end_array() override {
    // The length is checked at the closing bracket: ["1","n","d"] ends at column 13 with 3
    // elements.
    if (--depth_ == 0 && elements_ != member_names.size()) return wrong_length();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    // The JSON reader's own description already names the fault, its line and its column.
    std::string text = error.what();
    // Strips the leading bracketed exception id, so the message begins with the library's
    // description.
    if (auto end = text.find("] "); text.front() == '[' && end != std::string::npos) text.erase(0, end + 2);
    error_ = text;
    return false;
  }

  const std::string& error() const { return error_; }

  // Dereferencing is sound only after a successful parse: the object form has checked all four
  // fields, and the array form has reached exactly four elements, with any non-string in those
  // places already failed.
  ServerManifest manifest() const { return {*fields_[0], *fields_[1], *fields_[2], *fields_[3]}; }

 private:
  bool fail(const std::string& what) {
    error_ = fmt::format("{} at line {} column {}", what, position_.line, position_.column);
    return false;
  }

  bool wrong_length() {
    return fail(fmt::format("invalid length {}, expected struct ServerManifest with 4 elements", elements_));
  }

  // The member a top-level value fills: the pending known key in the object form, or the next place in
  // the array form. Nothing for a skipped member.
  std::optional<std::size_t> slot_for_value() {
    // std::exchange hands out the pending key and clears it, so one key fills at most one value.
    if (top_is_object_) return std::exchange(pending_key_, std::nullopt);
    // Post-increment: the first element gets place 0, and elements_ ends as the array's length.
    return elements_++;
  }

  bool scalar(const std::string& what) {
    if (depth_ == 0) return fail(fmt::format("invalid type: {}, expected struct ServerManifest", what));
    // Scalars deeper than the top container are ignored.
    if (depth_ == 1 && !check_member_is_string(what)) return false;
    return true;
  }

  bool check_member_is_string(const std::string& what) {
    if (!top_is_object_ && elements_ >= member_names.size()) {
      ++elements_;
      return true;  // counted; the array's length is reported at its end
    }
    // A slot means a known key or an array place, so a non-string there fails; a value of an
    // unknown key gets no slot and is skipped.
    if (slot_for_value()) return fail(fmt::format("invalid type: {}, expected a string", what));
    return true;
  }

  bool open(bool object) {
    if (depth_ == 0) {
      top_is_object_ = object;
    } else if (depth_ == 1 && !check_member_is_string(object ? "map" : "sequence")) {
      return false;
    }
    // Depth is checked after counting the new level: {"x": followed by 128 brackets reaches 129 at
    // the 133rd character.
    if (++depth_ > max_depth) return fail("recursion limit exceeded");
    return true;
  }

  const Position& position_;
  std::size_t depth_ = 0;
  bool top_is_object_ = true;
  std::optional<std::size_t> pending_key_;
  std::size_t elements_ = 0;
  std::array<std::optional<std::string>, 4> fields_;
  std::string error_;
};

}  // namespace

// The assignments run in the order the test expects in dump(): version, notes, pub_date, url.
shell::json to_json(const ServerManifest& manifest) {
  shell::json object = shell::json::object();
  object["version"] = manifest.version;
  object["notes"] = manifest.notes;
  object["pub_date"] = manifest.pub_date;
  object["url"] = manifest.url;
  return object;
}

ServerManifest parse_server_manifest(std::string_view text) {
  Position position;
  ManifestReader reader(position);
  // Both iterators point at the one Position, so wherever the lexer copies and advances one, the
  // reader sees the count.
  CountingIterator first(text.data(), &position);
  CountingIterator last(text.data() + text.size(), &position);
  // sax_parse is false both when the reader stops and when the syntax fails, including text after
  // the value; in both cases error() holds the message.
  if (!shell::json::sax_parse(first, last, &reader)) throw ManifestParseError(reader.error());
  return reader.manifest();
}

}  // namespace qm
