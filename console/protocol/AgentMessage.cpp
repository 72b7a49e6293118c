#include "MessageDecoder.h"

#include <QDebug>
#include <QStringEncoder>

#include <algorithm>
#include <cstring>

#include <chrono>

namespace ph::protocol {

Q_LOGGING_CATEGORY(lcProtocol, "pulseharbor.protocol")

namespace {

// Length of the JSON number at the start of `in` (RFC 8259 grammar), or 0 when there is none.
size_t jsonNumberLength(std::string_view in)
{
    size_t i = 0;
    const auto digits = [&] {
        const size_t from = i;
        while (i < in.size() && in[i] >= '0' && in[i] <= '9')
            ++i;
        return i - from;
    };
    if (i < in.size() && in[i] == '-')
        ++i;
    if (i < in.size() && in[i] == '0')
        ++i;
    else if (digits() == 0)
        return 0;
    if (i < in.size() && in[i] == '.') {
        ++i;
        if (digits() == 0)
            return 0;
    }
    if (i < in.size() && (in[i] == 'e' || in[i] == 'E')) {
        ++i;
        if (i < in.size() && (in[i] == '+' || in[i] == '-'))
            ++i;
        if (digits() == 0)
            return 0;
    }
    return i;
}

// simdjson's validating parser refuses numbers it cannot hold (integers beyond 64 bits, 1e999),
// but they are valid JSON. For the question "is this JSON at all", rewrite such tokens to numbers
// it holds and parse again.
bool rewriteWideNumbers(std::string_view in, std::string &out)
{
    out.clear();
    out.reserve(in.size());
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
            const size_t n = jsonNumberLength(in.substr(i));
            if (n == 0)
                return false;
            out += '0'; // any number the parser can hold keeps the structure as it was
            i += n;
            continue;
        }
        out += c;
        ++i;
    }
    return true;
}

} // namespace

namespace {

template <class T>
bool decodeAs(simdjson::ondemand::object &obj, AgentMessage &out, DecodeContext &ctx)
{
    ctx.envelope = true; // `type` and `v` are known at the top level
    T &msg = out.value.emplace<T>();
    return decodeFields(obj, msg, ctx);
}

using DecodeFn = bool (*)(simdjson::ondemand::object &, AgentMessage &, DecodeContext &);
struct Entry {
    std::string_view type;
    DecodeFn decode;
};

#define PH_ENTRY(T) Entry{T::kType, &decodeAs<T>},
constexpr Entry kEntries[] = {PH_AGENT_MESSAGES(PH_ENTRY)};
#undef PH_ENTRY
static_assert(std::ranges::all_of(kEntries,
                                  [](const Entry &e) {
                                      return e.type.size() < simdjson::SIMDJSON_PADDING &&
                                             e.type.find_first_of("\"\\") == std::string_view::npos;
                                  }),
              "message types are matched as written, inside the document's padding");

bool isVersionOne(simdjson::ondemand::value v)
{
    double d;
    return !v.get_double().get(d) && d == 1.0;
}

} // namespace

MessageDecoder::MessageDecoder() = default;
MessageDecoder::~MessageDecoder() = default;

bool MessageDecoder::isValidJson(std::string_view text)
{
    Element root;
    auto result = m_validator.parse(text.data(), text.size(), true);
    if (result.error() == simdjson::NUMBER_ERROR) {
        if (!rewriteWideNumbers(text, m_rewritten))
            return false;
        result = m_validator.parse(m_rewritten.data(), m_rewritten.size(), true);
    }
    return !result.get(root);
}

bool MessageDecoder::endsAtRoot(simdjson::ondemand::document &doc)
{
    // The on-demand parser stops at the root's closing brace; anything but white space after it
    // ("{…}}", "{…} {}") makes the text something other than one JSON value.
    std::string_view root;
    if (doc.raw_json().get(root))
        return false;
    const auto trimmedEnd = [](std::string_view s) {
        size_t n = s.size();
        while (n && (s[n - 1] == ' ' || s[n - 1] == '\n' || s[n - 1] == '\r' || s[n - 1] == '\t'))
            --n;
        return n;
    };
    const size_t rootEnd = size_t(root.data() - m_text.data()) + trimmedEnd(root);
    return rootEnd == trimmedEnd(m_text);
}

char *MessageDecoder::bufferFor(size_t size)
{
    const size_t need = size + simdjson::SIMDJSON_PADDING;
    if (need > m_bufferCapacity) {
        m_bufferCapacity = std::max(need, m_bufferCapacity * 2);
        m_buffer = std::make_unique_for_overwrite<char[]>(m_bufferCapacity);
    }
    return m_buffer.get();
}

bool MessageDecoder::iterate(std::string_view text, simdjson::ondemand::document &doc)
{
    // The on-demand parser reads a little past the end; give it a padded copy. The padding is
    // zeroed so that nothing it reads there is left over from an earlier message.
    char *copy = bufferFor(text.size());
    if (!text.empty())
        std::memcpy(copy, text.data(), text.size());
    std::memset(copy + text.size(), 0, simdjson::SIMDJSON_PADDING);
    m_text = std::string_view(copy, text.size());
    return !m_parser.iterate(copy, text.size(), text.size() + simdjson::SIMDJSON_PADDING).get(doc);
}

Decoded MessageDecoder::decode(std::string_view text)
{
    // The copy is where the parser points (m_text); classify() still reads the caller's text.
    simdjson::ondemand::document doc;
    const bool parsed = iterate(text, doc);
    return decodeIterated(text, parsed, doc);
}

Decoded MessageDecoder::decodeInPlace(simdjson::padded_string_view text)
{
    simdjson::ondemand::document doc;
    m_text = text;
    const bool parsed = !m_parser.iterate(text).get(doc);
    return decodeIterated(text, parsed, doc);
}

Decoded MessageDecoder::decodeIterated(std::string_view text, bool parsed, simdjson::ondemand::document &doc)
{
    Decoded out;
    simdjson::ondemand::object obj;
    simdjson::ondemand::value typeValue;
    simdjson::ondemand::value vValue;
    if (!parsed || doc.get_object().get(obj) || obj.find_field_unordered("type").get(typeValue)) {
        out.drop = classify(text);
        return out;
    }
    const Entry *entry = nullptr;
    // The type as written first (a plain word, almost always); one written with escapes is
    // unescaped and compared again.
    const char *raw = typeValue.raw_json_token().data();
    for (const Entry &e : kEntries)
        if (*raw == '"' && rawStringIs(raw + 1, e.type)) {
            entry = &e;
            break;
        }
    std::string_view type;
    if (!entry && !typeValue.get_string().get(type))
        for (const Entry &e : kEntries)
            if (e.type == type) {
                entry = &e;
                break;
            }
    // The message's own fields are read on one more pass over the object, from its start.
    if (!entry || obj.find_field_unordered("v").get(vValue) || !isVersionOne(vValue) ||
        obj.reset().error()) {
        out.drop = classify(text);
        return out;
    }
    DecodeContext ctx;
    if (!entry->decode(obj, out.message, ctx) || !endsAtRoot(doc)) {
        out.message.value = std::monostate{};
        out.drop = classify(text);
        return out;
    }
    // Unknown fields were skipped unread; accept them only inside valid JSON.
    if (ctx.sawUnknownField && !isValidJson(text)) {
        out.message.value = std::monostate{};
        out.drop = DropReason::InvalidJson;
        return out;
    }
    out.drop = DropReason::None;
    return out;
}

namespace {

// The value of the first "type" key, when it is a short plain word; "?" otherwise.
std::string typeOf(std::string_view text)
{
    const auto key = text.find("\"type\"");
    if (key == std::string_view::npos)
        return "?";
    auto i = text.find_first_not_of(" \t\r\n", key + 6);
    if (i == std::string_view::npos || text[i] != ':')
        return "?";
    i = text.find_first_not_of(" \t\r\n", i + 1);
    if (i == std::string_view::npos || text[i] != '"')
        return "?";
    std::string out;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
        const char c = text[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain || out.size() >= 40)
            return "?";
        out.push_back(c);
    }
    return out.empty() ? "?" : out;
}

} // namespace

Decoded MessageDecoder::receive(std::string_view text, QStringView source)
{
    Decoded d = decode(text);
    if (d.drop == DropReason::Invalid)
        warnDropped(text, source);
    return d;
}

Decoded MessageDecoder::receive(QStringView text, QStringView source)
{
    // At most three UTF-8 bytes per UTF-16 unit; the padding after them is zeroed as in iterate().
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    char *utf8 = bufferFor(size_t(toUtf8.requiredSpace(text.size())));
    const size_t n = size_t(toUtf8.appendToBuffer(utf8, text) - utf8);
    std::memset(utf8 + n, 0, simdjson::SIMDJSON_PADDING);
    Decoded d = decodeInPlace(simdjson::padded_string_view(utf8, n, n + simdjson::SIMDJSON_PADDING));
    if (d.drop == DropReason::Invalid)
        warnDropped(std::string_view(utf8, n), source);
    return d;
}

void MessageDecoder::warnDropped(std::string_view text, QStringView source)
{
    const std::string type = typeOf(text);
    std::string key = source.toUtf8().toStdString();
    key.push_back('\n');
    key += type;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const auto last = m_lastWarned.find(key);
    if (last != m_lastWarned.end() && now - last->second < 60'000)
        return;
    // A fleet of thousands may each have a kind of its own; peers inventing types are forgotten
    // rather than let grow the map.
    if (m_lastWarned.size() > 20'000)
        m_lastWarned.clear();
    if (source.isEmpty())
        qCWarning(lcProtocol).noquote() << "pulseharbor: ignored message" << QString::fromStdString(type)
                                        << QStringLiteral("(%1 bytes)").arg(text.size());
    else
        qCWarning(lcProtocol).noquote() << "pulseharbor: ignored message" << QString::fromStdString(type)
                                        << QStringLiteral("(%1 bytes) from").arg(text.size()) << source;
    m_lastWarned[std::move(key)] = now;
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
