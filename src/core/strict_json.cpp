/*
 * Reads a JSON document strictly, writing values straight into the caller's variables without
 * building a tree. The nlohmann scanner calls Events for each event; Events hands it to the reader
 * on top of the stack kept in Reader and pops readers that are done. Record and list readers push
 * a nested reader for a member or element, so the stack mirrors the open part of the document. A
 * handler that returns false stops the scan, and the first message recorded is kept. Targets are
 * filled during the scan, so after a failure they may hold part of the document.
 */
#include "tembry/core/strict_json.hpp"

#include <sodium.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "tembry/core/text.hpp"

namespace tembry::strict_json {

// ---- default event handling: everything is unexpected ----

bool ValueReader::null(Reader& r) {
    // A reader overrides only the events it accepts and inherits these refusals for the rest.
    // expected() is virtual, so the message carries the concrete reader's own wording, which may
    // depend on its state at that moment.
    return r.invalid_type("null", expected());
}

bool ValueReader::boolean(Reader& r, bool value) {
    return r.invalid_type(value ? "boolean `true`" : "boolean `false`", expected());
}

bool ValueReader::signed_integer(Reader& r, std::int64_t value) {
    return r.invalid_type(Reader::describe_signed(value), expected());
}

bool ValueReader::unsigned_integer(Reader& r, std::uint64_t value) {
    return r.invalid_type(Reader::describe_integer(std::to_string(value)), expected());
}

bool ValueReader::number(Reader& r, const std::string& text) {
    return r.invalid_type(Reader::describe_number(text), expected());
}

bool ValueReader::string(Reader& r, std::string& value) {
    // Any string of a document that carries secrets may be one, wherever it arrives.
    return r.invalid_type(r.quotes_input() ? Reader::describe_string(value) : "a string",
                          expected());
}

bool ValueReader::start_object(Reader& r) {
    return r.invalid_type("an object", expected());
}
bool ValueReader::start_array(Reader& r) {
    return r.invalid_type("an array", expected());
}

// A well-formed stream never sends these to a reader that did not open an object or array.
bool ValueReader::key(Reader& r, std::string&) {
    return r.fail("unexpected key");
}
bool ValueReader::end_object(Reader& r) {
    return r.fail("unexpected end of object");
}
bool ValueReader::end_array(Reader& r) {
    return r.fail("unexpected end of array");
}

// ---- the reader's state and messages ----

Reader::Reader(std::span<const std::uint8_t> document) : document_(document) {
    read_up_to_ = reinterpret_cast<const char*>(document.data());
}

ValueReader& Reader::push(std::unique_ptr<ValueReader> reader) {
    stack_.push_back(std::move(reader));
    // The reader itself lives on the heap, so this reference stays good when further pushes move
    // the stack's pointers around.
    return *stack_.back();
}

bool Reader::invalid_type(std::string_view arrived, std::string_view expected) {
    return fail("invalid type: " + std::string(arrived) + ", expected " + std::string(expected) +
                position());
}

bool Reader::invalid_value(std::string_view arrived, std::string_view expected) {
    return fail("invalid value: " + std::string(arrived) + ", expected " + std::string(expected) +
                position());
}

bool Reader::fail(std::string message) {
    // The first message wins: a later, more general failure must not hide the cause. Returning
    // false lets a handler report and stop the scan in one statement.
    if (error_.empty()) {
        error_ = std::move(message);
    }
    return false;
}

std::string Reader::describe_string(std::string_view value) {
    // A message shows the start of a long string only.
    return "string " + quoted_excerpt(value);
}

std::string Reader::describe_integer(std::string_view digits) {
    return "integer `" + std::string(digits) + "`";
}

std::string Reader::describe_signed(std::int64_t value) {
    // The scanner reports only numbers written with a minus sign as signed, "-0" included.
    return describe_integer(value == 0 ? "-0" : std::to_string(value));
}

bool Reader::is_integer_text(std::string_view text) {
    // Looks only at which characters occur, which is enough for number text the scanner has
    // already accepted: "-12" passes, while the point in "1.5" and the "e" in "1e3" do not. It
    // does not validate arbitrary text, as "1-2" would pass too.
    return !text.empty() && text.find_first_not_of("-0123456789") == std::string_view::npos;
}

std::string Reader::describe_number(std::string_view text) {
    // An integer too large for 64 bits arrives as a number too; it is still an integer.
    return is_integer_text(text) ? describe_integer(text) : "number `" + std::string(text) + "`";
}

std::string Reader::position() const {
    const char* begin = reinterpret_cast<const char*>(document_.data());
    // read_up_to_ points just past the last byte read, so this is the count of bytes read so far.
    std::size_t end = static_cast<std::size_t>(read_up_to_ - begin);
    // A number is known to end only once the character after it is read; point at its last
    // digit rather than at that character.
    if (at_number_ && end > 0 && (begin[end - 1] < '0' || begin[end - 1] > '9')) {
        --end;
    }
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (begin[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    // The last byte read has column 1 when it is the first of its line. Columns count bytes, so a
    // character of several UTF-8 bytes advances the column by more than one.
    const std::size_t column = end - line_start;
    return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// ---- the scanner's events, handed to the reader on top of the stack ----

// The scanner reads through this iterator, which leaves behind how far it got, so that messages
// can give the position of the value they are about.
struct TrackingIterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The next byte to read.
    const char* at = nullptr;
    // Points at the reader's read_up_to_. Copies of the iterator share it, so progress is recorded
    // whichever copy the library advances.
    const char** mark = nullptr;

    reference operator*() const { return *at; }
    TrackingIterator& operator++() {
        *mark = ++at;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator old = *this;
        // Goes through the prefix form so that the mark moves here as well.
        ++*this;
        return old;
    }
    // Compares the place only; the mark plays no part in finding the end of the input.
    bool operator==(const TrackingIterator& other) const { return at == other.at; }
};

// The handler nlohmann's sax_parse calls; the method names and parameters are those its SAX
// interface demands. Each method returns whether the scan should go on.
class Events {
  public:
    explicit Events(Reader& reader) : r_(reader) {}

    bool null() {
        return deliver([&](ValueReader& v) { return v.null(r_); });
    }
    bool boolean(bool value) {
        return deliver([&](ValueReader& v) { return v.boolean(r_, value); });
    }
    bool number_integer(std::int64_t value) {
        // The flag marks the event as a number, for which position() has to step back over the
        // character read after it.
        return deliver([&](ValueReader& v) { return v.signed_integer(r_, value); }, true);
    }
    bool number_unsigned(std::uint64_t value) {
        return deliver([&](ValueReader& v) { return v.unsigned_integer(r_, value); }, true);
    }
    bool number_float(double, const std::string& text) {
        // The converted double is dropped and the original text passed on, so an integer beyond 64
        // bits can still be recognized and quoted digit for digit.
        return deliver([&](ValueReader& v) { return v.number(r_, text); }, true);
    }
    bool string(std::string& value) {
        return deliver([&](ValueReader& v) { return v.string(r_, value); });
    }
    // JSON text has no binary values; the method exists because the interface requires it.
    bool binary(nlohmann::json::binary_t&) { return r_.fail("unexpected binary value"); }
    bool start_object(std::size_t) {
        // The element count is ignored here and for arrays, since JSON text does not state it in
        // advance.
        return deliver([&](ValueReader& v) { return v.start_object(r_); });
    }
    bool key(std::string& name) {
        return deliver([&](ValueReader& v) { return v.key(r_, name); });
    }
    bool end_object() {
        return deliver([&](ValueReader& v) { return v.end_object(r_); });
    }
    bool start_array(std::size_t) {
        return deliver([&](ValueReader& v) { return v.start_array(r_); });
    }
    bool end_array() {
        return deliver([&](ValueReader& v) { return v.end_array(r_); });
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
        // The library's text begins with its own tag, "[json.exception.parse_error.101] ".
        std::string_view text = e.what();
        if (const auto tag_end = text.find("] ");
            !text.empty() && text[0] == '[' && tag_end != std::string_view::npos) {
            text.remove_prefix(tag_end + 2);
        }
        // The text quotes the bytes last read, which need not be UTF-8, and which must not show
        // when they may belong to a secret.
        if (!r_.quotes_input_) {
            // Without the marker, find gives npos and substr keeps the whole text.
            text = text.substr(0, text.find("; last read: "));
        }
        return r_.fail(utf8_lossy(text));
    }

  private:
    template <class Handle>
    bool deliver(Handle&& handle, bool number = false) {
        // Set before the handler runs, because the handler may build a message with a position.
        // Each event sets it anew, so a number's flag does not linger.
        r_.at_number_ = number;
        if (r_.stack_.empty()) {
            return r_.fail("unexpected value after the document");
        }
        // The handler may push onto the stack. The reader it was called on still exists
        // afterwards, as readers are removed only in the loop below.
        if (!handle(*r_.stack_.back())) {
            return false;
        }
        // A reader that pushed a nested reader and handed it the event may see that reader done
        // at once (a scalar element); only the top can be done.
        while (!r_.stack_.empty() && r_.stack_.back()->done()) {
            r_.stack_.pop_back();
        }
        return true;
    }

    Reader& r_;
};

namespace detail {

Status read_document(std::span<const std::uint8_t> document, std::unique_ptr<ValueReader> root,
                     bool quotes_input) {
    Reader reader(document);
    // Must be set before the scan starts, since both the default string refusal and parse_error
    // consult it.
    reader.quotes_input_ = quotes_input;
    const char* begin = reinterpret_cast<const char*>(document.data());
    const char* end = begin + document.size();
    // The scanner would skip a byte order mark; the document must hold the value and white
    // space only.
    if (document.size() >= 3 && document[0] == 0xEF && document[1] == 0xBB && document[2] == 0xBF) {
        // Returned before the scanner runs, as the scanner would accept these three bytes
        // silently.
        return fail("unexpected byte order mark at line 1, column 1", ErrorKind::invalid_data);
    }
    // The scanner takes a NUL byte for the end of its input and would accept a document followed
    // by one and anything at all. No JSON text holds a raw NUL byte, so the scanner reads up to
    // the first one, and the NUL byte is the error unless the scanner failed before reaching it.
    const char* nul = std::find(begin, end, '\0');
    // The root must be on the stack before the first event, or deliver would take the document's
    // own value for one that comes after it.
    reader.push(std::move(root));
    Events events(reader);
    bool ok = false;
    try {
        // Both iterators carry the same mark. The true makes the scanner insist that nothing but
        // white space follows the value; the false keeps comments an error.
        ok = nlohmann::json::sax_parse(TrackingIterator{begin, &reader.read_up_to_},
                                       TrackingIterator{nul, &reader.read_up_to_}, &events,
                                       nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        // An exception thrown while reading becomes an ordinary error; fail keeps a message
        // recorded earlier.
        reader.fail(e.what());
        ok = false;
    }
    // ok means the value was complete before the NUL byte; having read up to it means the scanner
    // ran into it or stopped right in front of it. In "[x 1" followed by a NUL byte the scan fails
    // at the x, two bytes short, and that error is reported instead.
    if (nul != end && (ok || reader.read_up_to_ >= nul)) {
        // Counts the NUL byte itself, so after "{}" it is reported at column 3. With at_number_
        // still set, position() would step back over it, as it is not a digit.
        reader.read_up_to_ = nul + 1;
        reader.at_number_ = false;
        return fail("unexpected NUL byte" + reader.position(), ErrorKind::invalid_data);
    }
    // A stack that is not empty means the root value was not finished, even if the scanner raised
    // no error.
    if (!ok || !reader.stack_.empty()) {
        return fail(reader.error_.empty() ? std::string("incomplete document") : reader.error_,
                    ErrorKind::invalid_data);
    }
    return {};
}

}  // namespace detail

Status read_document(std::span<const std::uint8_t> document, std::unique_ptr<ValueReader> root) {
    return detail::read_document(document, std::move(root), true);
}

Status read_secret_document(std::span<const std::uint8_t> document,
                            std::unique_ptr<ValueReader> root) {
    // Refused strings are then named only by type, and the scanner's excerpt of the bytes last
    // read is cut from its messages.
    return detail::read_document(document, std::move(root), false);
}

// ---- value readers ----

namespace {

class StringReader : public ValueReader {
  public:
    explicit StringReader(std::string& target) : target_(target) {}
    std::string_view expected() const override { return "a string"; }
    bool string(Reader&, std::string& value) override {
        // Takes over the scanner's buffer instead of copying; the interface hands the string over
        // as one the handler may change.
        target_ = std::move(value);
        finish();
        return true;
    }

  private:
    std::string& target_;
};

// The scanner hands each string over in its own buffer, which it reuses for the next token and
// frees unwiped at the end.
void wipe(std::string& scanned) {
    // Growing to the full capacity needs no new allocation and brings the bytes past the current
    // end within reach, where a longer earlier token may have left its tail.
    scanned.resize(scanned.capacity());
    sodium_memzero(scanned.data(), scanned.size());
    scanned.clear();
}

class SecretStringReader : public ValueReader {
  public:
    explicit SecretStringReader(SecretString& target) : target_(target) {}
    std::string_view expected() const override { return "a string"; }
    bool string(Reader&, std::string& value) override {
        // The order matters: the old secret is wiped, the new one copied, and only then is the
        // scanner's buffer wiped.
        target_.clear();
        target_.append(value);
        wipe(value);
        finish();
        return true;
    }

  private:
    SecretString& target_;
};

class BooleanReader : public ValueReader {
  public:
    explicit BooleanReader(bool& target) : target_(target) {}
    std::string_view expected() const override { return "a boolean"; }
    bool boolean(Reader&, bool value) override {
        target_ = value;
        finish();
        return true;
    }

  private:
    bool& target_;
};

template <class T>
class UnsignedReader : public ValueReader {
  public:
    // expected is kept as a view, so its text must outlive the reader; the factories below pass
    // string literals.
    UnsignedReader(T& target, std::string_view expected) : target_(target), expected_(expected) {}
    std::string_view expected() const override { return expected_; }
    bool unsigned_integer(Reader& r, std::uint64_t value) override {
        // For 16 bits, 65535 is stored and 65536 refused. For 64 bits the test cannot be true, as
        // larger integers arrive through number().
        if (value > std::numeric_limits<T>::max()) {
            return r.invalid_value(Reader::describe_integer(std::to_string(value)), expected_);
        }
        target_ = static_cast<T>(value);
        finish();
        return true;
    }
    bool signed_integer(Reader& r, std::int64_t value) override {
        // Only numbers written with a minus sign arrive here, so all are refused, "-0" included.
        // The type is right and the value is not, hence invalid_value.
        return r.invalid_value(Reader::describe_signed(value), expected_);
    }
    bool number(Reader& r, const std::string& text) override {
        // An integer beyond 64 bits is a wrong value; a number such as 1.5 or 1e3 is a wrong type
        // and gets the default refusal.
        if (Reader::is_integer_text(text)) {
            return r.invalid_value(Reader::describe_number(text), expected_);
        }
        return ValueReader::number(r, text);
    }

  private:
    T& target_;
    std::string_view expected_;
};

// Reads a byte array without a nested reader per element. inside_ separates the two roles: before
// the bracket only an array is accepted, after it only integers 0..255, and expected() words the
// refusal to match.
class BytesReader : public ValueReader {
  public:
    explicit BytesReader(std::vector<std::uint8_t>& target) : target_(target) {}
    std::string_view expected() const override {
        return inside_ ? "an integer 0..255" : "an array of integers 0..255";
    }
    bool start_array(Reader& r) override {
        if (inside_) {
            return ValueReader::start_array(r);
        }
        inside_ = true;
        // Earlier content is replaced, so an empty array leaves an empty target.
        target_.clear();
        return true;
    }
    bool unsigned_integer(Reader& r, std::uint64_t value) override {
        if (!inside_) {
            return ValueReader::unsigned_integer(r, value);
        }
        if (value > 255) {
            return r.invalid_value(Reader::describe_integer(std::to_string(value)), expected());
        }
        target_.push_back(static_cast<std::uint8_t>(value));
        return true;
    }
    bool signed_integer(Reader& r, std::int64_t value) override {
        if (!inside_) {
            return ValueReader::signed_integer(r, value);
        }
        return r.invalid_value(Reader::describe_signed(value), expected());
    }
    bool number(Reader& r, const std::string& text) override {
        if (inside_ && Reader::is_integer_text(text)) {
            return r.invalid_value(Reader::describe_number(text), expected());
        }
        return ValueReader::number(r, text);
    }
    bool end_array(Reader&) override {
        finish();
        return true;
    }

  private:
    std::vector<std::uint8_t>& target_;
    bool inside_ = false;
};

// Skips one value, whatever it holds.
class SkipReader : public ValueReader {
  public:
    std::string_view expected() const override { return "any value"; }
    bool null(Reader&) override { return scalar(); }
    bool boolean(Reader&, bool) override { return scalar(); }
    bool signed_integer(Reader&, std::int64_t) override { return scalar(); }
    bool unsigned_integer(Reader&, std::uint64_t) override { return scalar(); }
    bool number(Reader&, const std::string&) override { return scalar(); }
    bool string(Reader&, std::string&) override { return scalar(); }
    bool start_object(Reader&) override { return open(); }
    bool key(Reader&, std::string&) override { return true; }
    bool end_object(Reader&) override { return close(); }
    bool start_array(Reader&) override { return open(); }
    bool end_array(Reader&) override { return close(); }

  private:
    bool scalar() {
        // A scalar ends the skipped value only when it is the whole value; inside an object or
        // array it is one part of it.
        if (depth_ == 0) {
            finish();
        }
        return true;
    }
    bool open() {
        ++depth_;
        return true;
    }
    bool close() {
        // Skipping {"x":[1]} takes the depth to 1 and 2, passes over the 1, and comes back through
        // 1 to 0, where the reader is done. Objects and arrays can share one counter because the
        // scanner checks that brackets match.
        if (--depth_ == 0) {
            finish();
        }
        return true;
    }

    std::size_t depth_ = 0;
};

// Reads an object with a fixed set of fields. Each key pushes the reader for its value, which then
// receives the events until that value ends, so the keys and the closing brace seen here belong to
// this object and not to a nested one.
class RecordReader : public ValueReader {
  public:
    // seen_ takes its size from the member fields_, which is declared earlier and therefore
    // already filled; the parameter has been moved from by then.
    RecordReader(std::string_view expected, std::vector<Field> fields)
        : expected_(expected), fields_(std::move(fields)), seen_(fields_.size(), false) {}

    std::string_view expected() const override { return expected_; }

    bool start_object(Reader& r) override {
        if (inside_) {
            return ValueReader::start_object(r);
        }
        inside_ = true;
        return true;
    }

    bool key(Reader& r, std::string& name) override {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].name == name) {
                // Checked before the field's reader is made, so a repeated key cannot overwrite
                // the value already read.
                if (seen_[i]) {
                    return r.fail("duplicate field `" + name + "`");
                }
                seen_[i] = true;
                // The reader is made only when the key turns up; the target of an absent optional
                // field is left as the caller set it.
                r.push(fields_[i].reader());
                return true;
            }
        }
        // Unknown fields are accepted and their values skipped, but the skipped text must still be
        // well-formed JSON. Their names are not remembered, so repeating one is no error.
        r.push(std::make_unique<SkipReader>());
        return true;
    }

    bool end_object(Reader& r) override {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            // Fields are checked in the order they were declared, so the first missing one is
            // named.
            if (fields_[i].required && !seen_[i]) {
                return r.fail("missing field `" + std::string(fields_[i].name) + "`");
            }
        }
        finish();
        return true;
    }

  private:
    std::string_view expected_;
    std::vector<Field> fields_;
    std::vector<bool> seen_;
    bool inside_ = false;
};

}  // namespace

// The readers made by these functions keep a reference to the target, which must stay in place
// until the document has been read.
std::unique_ptr<ValueReader> string_reader(std::string& target) {
    return std::make_unique<StringReader>(target);
}

std::unique_ptr<ValueReader> secret_string_reader(SecretString& target) {
    return std::make_unique<SecretStringReader>(target);
}

std::unique_ptr<ValueReader> boolean_reader(bool& target) {
    return std::make_unique<BooleanReader>(target);
}

std::unique_ptr<ValueReader> u64_reader(std::uint64_t& target) {
    return std::make_unique<UnsignedReader<std::uint64_t>>(target, "an unsigned 64-bit integer");
}

std::unique_ptr<ValueReader> u16_reader(std::uint16_t& target) {
    // The limit enforced comes from the type; the text only appears in messages, so the two have
    // to be changed together.
    return std::make_unique<UnsignedReader<std::uint16_t>>(target, "an integer 0..65535");
}

std::unique_ptr<ValueReader> bytes_reader(std::vector<std::uint8_t>& target) {
    return std::make_unique<BytesReader>(target);
}

std::unique_ptr<ValueReader> string_list_reader(std::vector<std::string>& target) {
    return list_reader<std::string>(target, "an array of strings",
                                    [](std::string& s) { return string_reader(s); });
}

std::unique_ptr<ValueReader> record_reader(std::string_view expected, std::vector<Field> fields) {
    return std::make_unique<RecordReader>(expected, std::move(fields));
}

// ---- lists ----

namespace detail {

ValueReader* ListReader::element(Reader& r) {
    // Makes a fresh reader for each element. Before the opening bracket there is no element, and
    // the null result sends the caller to the default refusal.
    return inside_ ? &r.push(next_()) : nullptr;
}

bool ListReader::null(Reader& r) {
    auto* e = element(r);
    // The event that reveals an element is also its first, so it is passed on at once; later
    // events of that element reach its reader directly from the top of the stack.
    return e ? e->null(r) : ValueReader::null(r);
}
bool ListReader::boolean(Reader& r, bool value) {
    auto* e = element(r);
    return e ? e->boolean(r, value) : ValueReader::boolean(r, value);
}
bool ListReader::signed_integer(Reader& r, std::int64_t value) {
    auto* e = element(r);
    return e ? e->signed_integer(r, value) : ValueReader::signed_integer(r, value);
}
bool ListReader::unsigned_integer(Reader& r, std::uint64_t value) {
    auto* e = element(r);
    return e ? e->unsigned_integer(r, value) : ValueReader::unsigned_integer(r, value);
}
bool ListReader::number(Reader& r, const std::string& text) {
    auto* e = element(r);
    return e ? e->number(r, text) : ValueReader::number(r, text);
}
bool ListReader::string(Reader& r, std::string& value) {
    auto* e = element(r);
    return e ? e->string(r, value) : ValueReader::string(r, value);
}
bool ListReader::start_object(Reader& r) {
    auto* e = element(r);
    return e ? e->start_object(r) : ValueReader::start_object(r);
}
bool ListReader::start_array(Reader& r) {
    // The first bracket opens the list itself; a later one starts an element that is an array.
    // inside_ is true by then, so element() does not return null.
    if (!inside_) {
        inside_ = true;
        return true;
    }
    return element(r)->start_array(r);
}
bool ListReader::end_array(Reader&) {
    // Reached only for the list's own bracket, because a nested array's reader is above this one
    // until its array ends.
    finish();
    return true;
}

// The wrapper is done as soon as it knows which it is; a present value's reader stays on top of it
// until that value ends.
ValueReader& NullableReader::value(Reader& r) {
    // Being done underneath another reader has no effect yet, as deliver looks only at the top.
    // For a present string, the string reader finishes and is popped, and the wrapper goes right
    // after it.
    finish();
    return r.push(present_());
}

bool NullableReader::null(Reader&) {
    // null needs no nested reader: the callback records the absence and the wrapper alone is
    // popped.
    absent_();
    finish();
    return true;
}
bool NullableReader::boolean(Reader& r, bool value) {
    // this-> is needed where the parameter is also called value and hides the method. A value of
    // the wrong type is refused by the nested reader, in that reader's wording.
    return this->value(r).boolean(r, value);
}
bool NullableReader::signed_integer(Reader& r, std::int64_t value) {
    return this->value(r).signed_integer(r, value);
}
bool NullableReader::unsigned_integer(Reader& r, std::uint64_t value) {
    return this->value(r).unsigned_integer(r, value);
}
bool NullableReader::number(Reader& r, const std::string& text) {
    return value(r).number(r, text);
}
bool NullableReader::string(Reader& r, std::string& value) {
    return this->value(r).string(r, value);
}
bool NullableReader::start_object(Reader& r) {
    return value(r).start_object(r);
}
bool NullableReader::start_array(Reader& r) {
    return value(r).start_array(r);
}

}  // namespace detail

}  // namespace tembry::strict_json
