/*
 * Parses JSON text with nlohmann and turns its exceptions into Result errors, running a SAX pass
 * over member names before the tree is built. parse_strict runs DuplicateMemberCheck, which stops
 * at the first repeated name. parse_document runs RepeatedMemberFinder, which records the JSON
 * pointer of every repeat for Document::require_single to check later. Both then parse for real,
 * because the passes keep no values and leave syntax errors to that parse. Typed getters and two
 * dump helpers work on the parsed Value.
 */
#include "core/json.h"

#include <set>
#include <vector>

#include <fmt/format.h>

namespace corvalen::json {

namespace {

// nlohmann keeps the last of two equal member names silently; this SAX pass
// only looks for such duplicates before the real parse.
class DuplicateMemberCheck : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> duplicate;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // One set of names per open object, pushed here and popped at its end, so equal names in
    // sibling or nested objects are never compared with each other.
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (!keys_.back().insert(name).second) {
      duplicate = name;
      // Returning false makes sax_parse stop at once; the name is kept for the error message.
      return false;
    }
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // A syntax error ends this pass with no duplicate recorded; the parse that follows reports it.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> keys_;
};

// Walks the document once and records the JSON pointer of every member
// whose name its object already holds.
class RepeatedMemberFinder : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::set<std::string> repeated;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    frames_.push_back({.is_array = false});
    return true;
  }
  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    frame.key = name;
    // A name seen three times is recorded once, since the set keeps one pointer. Example:
    // {"s":[{"t":1,"t":2}]} records "/s/0/t".
    if (!frame.keys.insert(name).second) repeated.insert(pointer());
    return true;
  }
  bool end_object() override { return end_container(); }
  bool start_array(std::size_t) override {
    frames_.push_back({.is_array = true});
    return true;
  }
  bool end_array() override { return end_container(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    bool is_array;
    std::size_t index = 0;  // arrays: position of the next element
    std::string key{};      // objects: the member being read
    std::set<std::string> keys{};
  };

  // A scalar, or the end of a container, completes one element of an array.
  bool value() {
    // The array's index counts completed elements, so it still reads 0 while element 0 is being
    // read; a scalar at the top level has no frame to count.
    if (!frames_.empty() && frames_.back().is_array) ++frames_.back().index;
    return true;
  }
  bool end_container() {
    frames_.pop_back();
    return value();
  }
  // The pointer of the member being read in the innermost object.
  std::string pointer() const {
    std::string out;
    for (const Frame& frame : frames_) {
      out += '/';
      if (frame.is_array) {
        out += std::to_string(frame.index);
        continue;
      }
      // Names are escaped as JSON pointers: "a/b" becomes "a~1b", and "~" becomes "~0".
      for (const char c : frame.key) {
        if (c == '~')
          out += "~0";
        else if (c == '/')
          out += "~1";
        else
          out += c;
      }
    }
    return out;
  }

  std::vector<Frame> frames_;
};

std::string clean_parse_message(const std::string& what) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> "parse error at ..."
  const auto bracket = what.find("] ");
  // Text without "] " is returned unchanged.
  return bracket == std::string::npos ? what : what.substr(bracket + 2);
}

const Value* member(const Value& object, std::string_view name) {
  // A non-object answers nullptr, so a getter treats all of its members as absent.
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

Error wrong_type(std::string_view name, std::string_view expected) {
  return Error(fmt::format("member \"{}\" is not {}", name, expected));
}

}  // namespace

Result<Value> parse_strict(std::string_view text) {
  DuplicateMemberCheck check;
  // With strict set to true, trailing text stops this pass too; the return value is not needed
  // because `duplicate` alone decides.
  nlohmann::json::sax_parse(text.begin(), text.end(), &check, nlohmann::json::input_format_t::json, true);
  if (check.duplicate) return fail(fmt::format("member \"{}\" occurs twice", *check.duplicate));
  try {
    // No callback, exceptions on, and comments not ignored, so a comment in the text is a parse
    // error.
    return Value::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const nlohmann::json::exception& error) {
    return fail(clean_parse_message(error.what()));
  }
}

Result<Document> parse_document(std::string_view text) {
  RepeatedMemberFinder finder;
  // A syntax error stops this pass quietly; the real parse below names it.
  (void)nlohmann::json::sax_parse(text.begin(), text.end(), &finder, nlohmann::json::input_format_t::json, true);
  try {
    return Document{Value::parse(text.begin(), text.end(), nullptr, true, false), std::move(finder.repeated)};
  } catch (const nlohmann::json::exception& error) {
    return fail(clean_parse_message(error.what()));
  }
}

Result<void> Document::require_single(std::string_view pointer) const {
  if (!repeated.contains(std::string(pointer))) return {};
  const std::size_t slash = pointer.rfind('/');
  // The last segment is the member name. Its escapes are undone left to right: "x~1y" gives "x/y",
  // and "~01" gives "~1" because the scan resumes after each replaced character.
  std::string name(pointer.substr(slash + 1));
  for (std::size_t at = 0; (at = name.find('~', at)) != std::string::npos; ++at)
    name.replace(at, 2, 1, name.compare(at, 2, "~1") == 0 ? '/' : '~');
  return fail(fmt::format("member \"{}\" occurs twice", name));
}

Result<std::optional<std::string>> get_string(const Value& object, std::string_view name) {
  const Value* value = member(object, name);
  if (!value) return std::nullopt;
  // null is refused like any other wrong type, not treated as absent.
  if (!value->is_string()) return fail(wrong_type(name, "a string"));
  return value->get<std::string>();
}

Result<std::optional<std::uint64_t>> get_u64(const Value& object, std::string_view name) {
  const Value* value = member(object, name);
  if (!value) return std::nullopt;
  // nlohmann stores only non-negative integer literals as unsigned, so -1, 1.5 and 1e3 are all
  // refused.
  if (!value->is_number_unsigned()) return fail(wrong_type(name, "a non-negative integer"));
  return value->get<std::uint64_t>();
}

Result<std::optional<double>> get_number(const Value& object, std::string_view name) {
  const Value* value = member(object, name);
  if (!value) return std::nullopt;
  // Signed integers, unsigned integers and floats are all accepted and converted to double.
  if (!value->is_number()) return fail(wrong_type(name, "a number"));
  return value->get<double>();
}

std::string to_compact(const Value& value) {
  // Invalid UTF-8 inside strings is replaced instead of throwing, and ensure_ascii set to false
  // writes other characters as UTF-8 rather than escapes.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_pretty(const Value& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvalen::json
