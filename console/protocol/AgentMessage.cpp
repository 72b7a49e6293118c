#include "AgentMessage.h"

#include <QDebug>

#include <charconv>
#include <cstdlib>

namespace ph::protocol {

Q_LOGGING_CATEGORY(lcProtocol, "pulseharbor.protocol")

bool isMarker(Element e)
{
    std::string_view s;
    return !e.get_string().get(s) && s == kNonFiniteMarker;
}

namespace {

// simdjson refuses numbers it cannot hold (integers beyond 64 bits, 1e999), but they are valid
// JSON: a large integer is a floating number that then fails an integer limit, and an overflow is
// a non-finite number that every rule rejects. Rewrite such tokens and parse again.
bool rewriteWideNumbers(std::string_view in, std::string &out)
{
    out.clear();
    out.reserve(in.size() + 64);
    size_t i = 0;
    while (i < in.size()) {
        const char c = in[i];
        if (c == '"') {
            const size_t start = i++;
            while (i < in.size() && in[i] != '"')
                i += (in[i] == '\\') ? 2 : 1;
            if (i >= in.size())
                return false;
            ++i;
            out.append(in.substr(start, i - start));
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            const size_t start = i;
            while (i < in.size() && (std::strchr("+-.eE", in[i]) || (in[i] >= '0' && in[i] <= '9')))
                ++i;
            const std::string token(in.substr(start, i - start));
            char *end = nullptr;
            const double d = std::strtod(token.c_str(), &end);
            if (end != token.c_str() + token.size())
                return false; // not a number after all; let the parser report it
            if (!std::isfinite(d)) {
                out += '"';
                out.append("\\u0000ph:non-finite-number");
                out += '"';
            } else {
                char buf[40];
                auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
                out.append(buf, res.ptr);
            }
            continue;
        }
        out += c;
        ++i;
    }
    return true;
}

template <class T> bool decodeAs(Element root, AgentMessage &out)
{
    T msg;
    if (!decodeRecord(root, msg))
        return false;
    out.value = std::move(msg);
    return true;
}

using DecodeFn = bool (*)(Element, AgentMessage &);
struct Entry {
    std::string_view type;
    DecodeFn decode;
};

#define PH_ENTRY(T) Entry{T::kType, &decodeAs<T>},
constexpr Entry kEntries[] = {PH_AGENT_MESSAGES(PH_ENTRY)};
#undef PH_ENTRY

bool isVersionOne(Element v)
{
    switch (v.type()) {
    case simdjson::dom::element_type::INT64: return int64_t(v) == 1;
    case simdjson::dom::element_type::UINT64: return uint64_t(v) == 1;
    case simdjson::dom::element_type::DOUBLE: return double(v) == 1.0;
    default: return false;
    }
}

} // namespace

MessageDecoder::MessageDecoder() = default;
MessageDecoder::~MessageDecoder() = default;

bool MessageDecoder::parse(std::string_view text, Element &root)
{
    auto result = m_parser.parse(text.data(), text.size(), true);
    if (result.error() == simdjson::NUMBER_ERROR) {
        if (!rewriteWideNumbers(text, m_rewritten))
            return false;
        result = m_parser.parse(m_rewritten.data(), m_rewritten.size(), true);
    }
    return !result.get(root);
}

Decoded MessageDecoder::decode(std::string_view text)
{
    Decoded out;
    Element root;
    if (!parse(text, root)) {
        out.drop = DropReason::InvalidJson;
        return out;
    }
    out.drop = DropReason::Invalid;
    simdjson::dom::object obj;
    if (root.get_object().get(obj))
        return out;
    Element typeEl, vEl;
    std::string_view type;
    if (obj["type"].get(typeEl) || typeEl.get_string().get(type) || obj["v"].get(vEl) ||
        !isVersionOne(vEl))
        return out;
    for (const Entry &e : kEntries) {
        if (e.type == type) {
            if (e.decode(root, out.message))
                out.drop = DropReason::None;
            break;
        }
    }
    return out;
}

Decoded MessageDecoder::receive(std::string_view text)
{
    Decoded d = decode(text);
    if (d.drop == DropReason::Invalid)
        qCWarning(lcProtocol).noquote() << "pulseharbor: ignored message"
                                        << QString::fromUtf8(text.data(), qsizetype(text.size()));
    return d;
}

std::string_view AgentMessage::kind() const
{
    return std::visit(
        [](const auto &m) -> std::string_view {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return {};
            else
                return T::kType;
        },
        value);
}

std::string encodeAgentMessage(const AgentMessage &message)
{
    return std::visit(
        [](const auto &m) -> std::string {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return {};
            else
                return encodeMessage(m);
        },
        message.value);
}

} // namespace ph::protocol
