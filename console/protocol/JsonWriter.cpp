/*
 * Appends JSON to one string, using a single flag to place commas. Values call separate() first
 * and set the flag afterwards; opening a container clears it and closing one sets it, so no stack
 * is needed. Nothing checks nesting, so callers must balance begin and end calls and write a key
 * before each object value.
 */
#include "JsonWriter.h"

#include <charconv>
#include <cmath>

namespace ph::protocol {

void JsonWriter::separate()
{
    if (m_needComma)
        m_out += ',';
}

void JsonWriter::beginObject()
{
    separate();
    m_out += '{';
    m_needComma = false;
}

void JsonWriter::endObject()
{
    m_out += '}';
    m_needComma = true;
}

void JsonWriter::beginArray()
{
    separate();
    m_out += '[';
    m_needComma = false;
}

void JsonWriter::endArray()
{
    m_out += ']';
    m_needComma = true;
}

void JsonWriter::key(std::string_view name)
{
    string(name);
    m_out += ':';
    // string() has just set the flag; clearing it keeps a comma from landing between the colon and
    // the value.
    m_needComma = false;
}

void JsonWriter::string(std::string_view utf8)
{
    separate();
    m_out += '"';
    size_t run = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not look like control characters and get
        // escaped.
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Flushes the unescaped stretch before this character in one append.
        m_out.append(utf8.substr(run, i - run));
        run = i + 1;
        switch (c) {
        case '"': m_out += "\\\""; break;
        case '\\': m_out += "\\\\"; break;
        case '\n': m_out += "\\n"; break;
        case '\r': m_out += "\\r"; break;
        case '\t': m_out += "\\t"; break;
        case '\b': m_out += "\\b"; break;
        case '\f': m_out += "\\f"; break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            m_out += "\\u00";
            m_out += hex[c >> 4];
            m_out += hex[c & 15];
        }
        }
    }
    m_out.append(utf8.substr(run));
    m_out += '"';
    m_needComma = true;
}

void JsonWriter::integer(int64_t value)
{
    separate();
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    m_out.append(buf, end);
    m_needComma = true;
}

void JsonWriter::number(double value)
{
    if (!std::isfinite(value)) {
        // JSON has no spelling for these; callers validate first, this only keeps output parseable.
        null();
        return;
    }
    // Whole values print without fraction or exponent, so 3.0 becomes 3. The 2^53 bound also keeps
    // the cast within int64_t.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        integer(static_cast<int64_t>(value));
        return;
    }
    separate();
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    m_out.append(buf, end);
    m_needComma = true;
}

void JsonWriter::boolean(bool value)
{
    separate();
    m_out += value ? "true" : "false";
    m_needComma = true;
}

void JsonWriter::null()
{
    separate();
    m_out += "null";
    m_needComma = true;
}

// The text is inserted unchecked and must be exactly one complete JSON value.
void JsonWriter::raw(std::string_view json)
{
    separate();
    m_out.append(json);
    m_needComma = true;
}

} // namespace ph::protocol
