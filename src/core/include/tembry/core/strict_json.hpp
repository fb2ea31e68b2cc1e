// The strict reading of JSON documents (the signed release documents, the service's answers):
// exactly one JSON value with only white space around it, records matched key by key, unknown keys
// skipped with whatever they hold, a repeated or missing field refused by name, integers plain and
// within their field's width.
//
// The document is read as a stream of events, so that every key is seen (a tree of values would
// silently keep the last of two equal keys) and a long byte array costs one step per element.
// Each value being read has one reader on a stack; the top reader takes the next event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tembry/core/error.hpp"
#include "tembry/core/secret_string.hpp"

namespace tembry::strict_json {

class Reader;

// Reads one JSON value into its target. Every event it does not expect is an error naming the
// value that arrived and what was expected instead.
class ValueReader {
  public:
    virtual ~ValueReader() = default;

    // What this reader wants next, for messages: "a string", "an array of bytes".
    virtual std::string_view expected() const = 0;

    virtual bool null(Reader& r);
    virtual bool boolean(Reader& r, bool value);
    virtual bool signed_integer(Reader& r, std::int64_t value);
    virtual bool unsigned_integer(Reader& r, std::uint64_t value);
    virtual bool number(Reader& r, const std::string& text);
    virtual bool string(Reader& r, std::string& value);
    virtual bool start_object(Reader& r);
    virtual bool key(Reader& r, std::string& name);
    virtual bool end_object(Reader& r);
    virtual bool start_array(Reader& r);
    virtual bool end_array(Reader& r);

    // Set once the whole value is read; the reader is then taken off the stack.
    bool done() const { return done_; }

  protected:
    void finish() { done_ = true; }

  private:
    bool done_ = false;
};

// Reads a document with the given reader for its one value.
Status read_document(std::span<const std::uint8_t> document, std::unique_ptr<ValueReader> root);

// The same for a document that carries secrets (tokens): a syntax error's message leaves out the
// bytes last read, which may be part of a secret.
Status read_secret_document(std::span<const std::uint8_t> document,
                            std::unique_ptr<ValueReader> root);

namespace detail {
Status read_document(std::span<const std::uint8_t> document, std::unique_ptr<ValueReader> root,
                     bool quotes_input);
}  // namespace detail

// The reading state shared by the readers of one document.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> document);

    // Puts a reader for a nested value on top; it takes the events from now on.
    ValueReader& push(std::unique_ptr<ValueReader> reader);

    // Stops reading with "invalid type: {what arrived}, expected {expected}" (or "invalid value"
    // when the type is right but the value is not), followed by the position.
    bool invalid_type(std::string_view arrived, std::string_view expected);
    bool invalid_value(std::string_view arrived, std::string_view expected);
    // Stops reading with a message that stands as it is.
    bool fail(std::string message);

    // Whether messages may quote the document: not when it carries secrets.
    bool quotes_input() const { return quotes_input_; }

    // Descriptions of arrived values for the messages above.
    static std::string describe_string(std::string_view value);
    static std::string describe_integer(std::string_view digits);
    static std::string describe_signed(std::int64_t value);
    static std::string describe_number(std::string_view text);
    static bool is_integer_text(std::string_view text);

  private:
    friend Status detail::read_document(std::span<const std::uint8_t>, std::unique_ptr<ValueReader>,
                                        bool);
    friend class Events;

    // " at line {l}, column {c}" of the last character read.
    std::string position() const;

    std::span<const std::uint8_t> document_;
    const char* read_up_to_ = nullptr;  // how far the JSON scanner has read
    bool at_number_ = false;            // the current event is a number
    bool quotes_input_ = true;          // syntax errors may quote the bytes last read
    std::vector<std::unique_ptr<ValueReader>> stack_;
    std::string error_;
};

// Readers of the value forms the documents use.
std::unique_ptr<ValueReader> string_reader(std::string& target);
// A string kept as secret text; the scanner's own copy of it is wiped.
std::unique_ptr<ValueReader> secret_string_reader(SecretString& target);
std::unique_ptr<ValueReader> boolean_reader(bool& target);
std::unique_ptr<ValueReader> u64_reader(std::uint64_t& target);
std::unique_ptr<ValueReader> u16_reader(std::uint16_t& target);
// An array of integers 0..255, one element per byte.
std::unique_ptr<ValueReader> bytes_reader(std::vector<std::uint8_t>& target);
std::unique_ptr<ValueReader> string_list_reader(std::vector<std::string>& target);

// An array whose elements are read by `element_reader` into new elements of the target.
template <class T>
std::unique_ptr<ValueReader> list_reader(
    std::vector<T>& target, std::string_view expected,
    std::function<std::unique_ptr<ValueReader>(T&)> element_reader);

// A value that may be null: null leaves the target empty, any other value is read by
// `value_reader` into the target. For a field that is not required, missing or null means none.
template <class T>
std::unique_ptr<ValueReader> optional_reader(
    std::optional<T>& target, std::function<std::unique_ptr<ValueReader>(T&)> value_reader);

// A record: a JSON object whose known keys are read into fields.
struct Field {
    std::string_view name;
    bool required = true;
    std::function<std::unique_ptr<ValueReader>()> reader;
};
std::unique_ptr<ValueReader> record_reader(std::string_view expected, std::vector<Field> fields);

// ---- implementation of list_reader and optional_reader ----

namespace detail {
// The array part of a list; each element starts a reader made by `next`.
class ListReader : public ValueReader {
  public:
    ListReader(std::string_view expected, std::function<std::unique_ptr<ValueReader>()> next)
        : expected_(expected), next_(std::move(next)) {}

    std::string_view expected() const override { return expected_; }

    bool null(Reader& r) override;
    bool boolean(Reader& r, bool value) override;
    bool signed_integer(Reader& r, std::int64_t value) override;
    bool unsigned_integer(Reader& r, std::uint64_t value) override;
    bool number(Reader& r, const std::string& text) override;
    bool string(Reader& r, std::string& value) override;
    bool start_object(Reader& r) override;
    bool start_array(Reader& r) override;
    bool end_array(Reader& r) override;

  private:
    ValueReader* element(Reader& r);

    std::string_view expected_;
    std::function<std::unique_ptr<ValueReader>()> next_;
    bool inside_ = false;
};

// Null calls `absent`; any other value is handed to a reader made by `present`.
class NullableReader : public ValueReader {
  public:
    NullableReader(std::function<void()> absent,
                   std::function<std::unique_ptr<ValueReader>()> present)
        : absent_(std::move(absent)), present_(std::move(present)) {}

    std::string_view expected() const override { return "a value or null"; }

    bool null(Reader& r) override;
    bool boolean(Reader& r, bool value) override;
    bool signed_integer(Reader& r, std::int64_t value) override;
    bool unsigned_integer(Reader& r, std::uint64_t value) override;
    bool number(Reader& r, const std::string& text) override;
    bool string(Reader& r, std::string& value) override;
    bool start_object(Reader& r) override;
    bool start_array(Reader& r) override;

  private:
    ValueReader& value(Reader& r);

    std::function<void()> absent_;
    std::function<std::unique_ptr<ValueReader>()> present_;
};
}  // namespace detail

template <class T>
std::unique_ptr<ValueReader> list_reader(
    std::vector<T>& target, std::string_view expected,
    std::function<std::unique_ptr<ValueReader>(T&)> element_reader) {
    // The element being read is the last one; no element is added while it is read.
    return std::make_unique<detail::ListReader>(
        expected, [&target, element_reader = std::move(element_reader)] {
            return element_reader(target.emplace_back());
        });
}

template <class T>
std::unique_ptr<ValueReader> optional_reader(
    std::optional<T>& target, std::function<std::unique_ptr<ValueReader>(T&)> value_reader) {
    return std::make_unique<detail::NullableReader>(
        [&target] { target.reset(); },
        [&target, value_reader = std::move(value_reader)] {
            return value_reader(target.emplace());
        });
}

}  // namespace tembry::strict_json
