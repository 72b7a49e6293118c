#pragma once
// A small, fast JSON text writer: the agent test bed encodes thousands of messages a second with
// it, and the console its requests. Output is compact UTF-8 with the escapes JSON requires.

#include <cstdint>
#include <string>
#include <string_view>

namespace ph::protocol {

class JsonWriter {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);
    void string(std::string_view utf8);
    void integer(int64_t value);
    // Whole doubles are written without a fraction so integer fields read back as integers.
    void number(double value);
    void boolean(bool value);
    void null();
    // Inserts already-encoded JSON text as one value.
    void raw(std::string_view json);

    const std::string &text() const { return m_out; }
    std::string take() { return std::move(m_out); }
    void reserve(size_t n) { m_out.reserve(n); }

private:
    void separate();
    std::string m_out;
    bool m_needComma = false;
};

} // namespace ph::protocol
