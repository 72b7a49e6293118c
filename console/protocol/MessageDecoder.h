#pragma once
// The receiving path: text → JSON → schema selected by `type` → typed message, or a drop.

#include "AgentMessage.h"
#include "SchemaDecode.h"

#include <QStringView>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ph::protocol {

// Decodes agent messages. Holds a reusable parser, so keep one per thread (the console has one
// event loop and so one decoder). decode() is pure; receive() also writes the diagnostic warning
// for messages dropped by validation (text that is not JSON is dropped silently).
class MessageDecoder {
public:
    MessageDecoder();
    ~MessageDecoder();
    MessageDecoder(const MessageDecoder &) = delete;
    MessageDecoder &operator=(const MessageDecoder &) = delete;

    Decoded decode(std::string_view text);
    // decode() with a warning for a dropped message: its type and size, never its text (which
    // may be large or hold what should not reach a log), at most once a minute per source and
    // type, so one broken agent neither floods the log nor hides another's faults. `source` names
    // the sender (the server id) in the warning.
    Decoded receive(std::string_view text, QStringView source = {});
    // The same for text followed by simdjson::SIMDJSON_PADDING readable bytes of its own (a
    // padded_string, a receive buffer with room to spare): parsed where it lies, not copied. The
    // decoded message copies what it keeps, so the text may go once this returns.
    Decoded decodeInPlace(simdjson::padded_string_view text);
    // receive() for a text frame as Qt hands it over: converted to UTF-8 straight into the
    // decoder's padded buffer, the frame's only copy.
    Decoded receive(QStringView text, QStringView source = {});

    // Parses JSON and validates it as one record of type T (used for handshake and pairing
    // bodies and requests, which are not agent messages). Returns nothing when either step fails.
    template <class T> std::optional<T> decodeRecordText(std::string_view text)
    {
        simdjson::ondemand::document doc;
        simdjson::ondemand::object obj;
        if (!iterate(text, doc) || doc.get_object().get(obj))
            return std::nullopt;
        T out;
        DecodeContext ctx;
        if (!decodeFields(obj, out, ctx) || !endsAtRoot(doc))
            return std::nullopt;
        if (ctx.sawUnknownField && !isValidJson(text))
            return std::nullopt;
        return out;
    }

    // Whether the text is one valid JSON value, with JSON's number semantics (a number too wide
    // for 64 bits, or one that overflows a double, is still JSON).
    bool isValidJson(std::string_view text);

private:
    bool iterate(std::string_view text, simdjson::ondemand::document &doc);
    bool endsAtRoot(simdjson::ondemand::document &doc);
    // Room for `size` bytes and the parser's padding in m_buffer (contents not kept).
    char *bufferFor(size_t size);
    Decoded decodeIterated(std::string_view text, bool parsed, simdjson::ondemand::document &doc);
    void warnDropped(std::string_view text, QStringView source);
    DropReason classify(std::string_view text)
    {
        return isValidJson(text) ? DropReason::Invalid : DropReason::InvalidJson;
    }

    simdjson::ondemand::parser m_parser;
    simdjson::dom::parser m_validator;
    std::unique_ptr<char[]> m_buffer; // copies of texts that come without padding
    size_t m_bufferCapacity = 0;
    std::string_view m_text; // what the parser is iterating over
    std::string m_rewritten;
    // When each source's kind of ignored message was last logged (steady ms).
    std::unordered_map<std::string, int64_t> m_lastWarned;
};

} // namespace ph::protocol
