// A small JSON writer: objects, arrays, strings, numbers and booleans,
// indented by two spaces, keys in the order written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace tavcli {

// Writes straight to the stream as the calls come in, so nothing can be changed afterwards. Each
// begin call needs its matching end call. Pass a key for members of an object and none for array
// elements or the outermost value; the writer does not check this.
class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}

    JsonWriter& beginObject(const char* key = nullptr) { return open(key, '{'); }
    JsonWriter& endObject() { return close('}'); }
    JsonWriter& beginArray(const char* key = nullptr) { return open(key, '['); }
    JsonWriter& endArray() { return close(']'); }

    JsonWriter& value(const char* key, const std::string& text) {
        prefix(key);
        writeString(text);
        return *this;
    }
    // Without this overload a string literal would choose the bool one, since pointer to bool is a
    // built-in conversion and beats the one to std::string.
    JsonWriter& value(const char* key, const char* text) { return value(key, std::string(text)); }
    JsonWriter& value(const char* key, bool flag) {
        prefix(key);
        out_ << (flag ? "true" : "false");
        return *this;
    }
    JsonWriter& value(const char* key, int64_t number) {
        prefix(key);
        out_ << number;
        return *this;
    }
    JsonWriter& value(const char* key, uint64_t number) {
        prefix(key);
        out_ << number;
        return *this;
    }
    // A plain int converts equally well to bool, int64_t and uint64_t, so the call would be
    // ambiguous without this overload; the unsigned one below is there for the same reason.
    JsonWriter& value(const char* key, int number) { return value(key, static_cast<int64_t>(number)); }
    JsonWriter& value(const char* key, unsigned number) { return value(key, static_cast<uint64_t>(number)); }
    // A number with `decimals` digits after the point.
    JsonWriter& fixed(const char* key, double number, int decimals) {
        prefix(key);
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", decimals, number);
        out_ << text;
        return *this;
    }
    JsonWriter& null(const char* key) {
        prefix(key);
        out_ << "null";
        return *this;
    }
    void finish() { out_ << '\n'; }

private:
    JsonWriter& open(const char* key, char bracket) {
        prefix(key);
        out_ << bracket;
        counts_.push_back(0);
        return *this;
    }
    // Needs an open container. The count is popped before newline(), so the bracket lines up with
    // the line that opened it. An empty container stays on one line, as {} or [].
    JsonWriter& close(char bracket) {
        const bool empty = counts_.back() == 0;
        counts_.pop_back();
        if (!empty) newline();
        out_ << bracket;
        return *this;
    }
    // Runs before every value and bracket opened: a comma from the second entry on, then a new
    // indented line. The outermost value has no container and gets neither.
    void prefix(const char* key) {
        if (!counts_.empty()) {
            if (counts_.back()++ > 0) out_ << ',';
            newline();
        }
        if (key != nullptr) {
            writeString(key);
            out_ << ": ";
        }
    }
    void newline() { out_ << '\n' << std::string(2 * counts_.size(), ' '); }
    void writeString(const std::string& text) {
        out_ << '"';
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out_ << '\\' << static_cast<char>(c);
            } else if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out_ << escaped;
            } else {
                out_ << static_cast<char>(c);
            }
        }
        out_ << '"';
    }

    std::ostream& out_;
    // Entries written so far in each open container, innermost last; its size is also the
    // indentation depth.
    std::vector<int> counts_;
};

}  // namespace tavcli
