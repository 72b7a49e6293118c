#pragma once
// Reading JSON through the schema's rules: every rule of Schema.h gets a `decodeWith` overload
// that takes one parsed value into its C++ member, and `decodeFields` walks one object through a
// record's field table. Only the decoder's own files include this header (and with it the JSON
// parser); everything else sees records, rules and encoding alone.

#include "Schema.h"

#include <simdjson.h>

namespace ph::protocol {

static_assert(kDecodePadding == simdjson::SIMDJSON_PADDING,
              "names and words are compared in place, inside the parser's padding");

using Element = simdjson::dom::element;
using Value = simdjson::ondemand::value;

// What decoding learned beyond the result: whether any object held a field its record does not
// name. Such a field is skipped without being parsed, so the decoder then checks the whole text
// is valid JSON before accepting it.
struct DecodeContext {
    bool sawUnknownField = false;
    bool envelope = false; // the next object decoded is a message: `type` and `v` are known there
    TextArena texts;       // where the message's long texts are kept
};

// Whether the JSON string at `raw` (its text as written, after the opening quote) is `name`.
// Names hold no quote or backslash, so a string that matches as written and ends right after is
// that name; one written with escapes ("n\u0061me") never matches here and is unescaped by the
// caller. Reading up to name.size() bytes past a shorter string stays inside the document's
// padding, as long as names are shorter than the padding. Always inlined, so that where a name is
// a constant the comparison is a few loads rather than a call.
[[gnu::always_inline]] inline bool rawStringIs(const char *raw, std::string_view name)
{
    return raw[name.size()] == '"' && std::memcmp(raw, name.data(), name.size()) == 0;
}

// The word a value is, read as written without unescaping it (the words hold no quote or
// backslash, so a value that matches as written and ends right after is that word); empty when
// it is none as written. The value is only looked at: a caller that finds no word reads it as
// text, and one that finds a word leaves it to be skipped.
inline std::optional<std::string_view> wordAsWritten(const TextRule &rule, Value v)
{
    const char *raw = v.raw_json_token().data();
    if (*raw != '"')
        return std::nullopt;
    for (auto w : rule.words)
        if (rawStringIs(raw + 1, w))
            return w;
    return std::nullopt;
}

// ---- one value through one rule ----------------------------------------------------------------

// Declared first so that rules inside rules (a list of records of lists) find each other.
template <class T> bool decodeRecord(Value v, T &out, DecodeContext &ctx);
template <class T> bool decodeWith(const RecordRule &, Value v, T &out, DecodeContext &ctx);
template <class Rule, class T>
bool decodeWith(const ListRule<Rule> &rule, Value v, std::vector<T> &out, DecodeContext &ctx);
template <class Rule, class T, size_t N>
bool decodeWith(const ListRule<Rule> &rule, Value v, std::array<T, N> &out, DecodeContext &ctx);
template <class Rule, class T>
bool decodeWith(const NullableRule<Rule> &rule, Value v, std::optional<T> &out, DecodeContext &ctx);

inline bool decodeWith(const TextRule &rule, Value v, std::string &out, DecodeContext &)
{
    if (!rule.words.empty())
        if (const auto w = wordAsWritten(rule, v)) {
            out.assign(*w);
            return true;
        }
    std::string_view s;
    if (v.get_string().get(s) || !rule.accepts(s))
        return false;
    out.assign(s);
    return true;
}

inline bool decodeWith(const TextRule &rule, Value v, Text &out, DecodeContext &ctx)
{
    if (!rule.words.empty())
        if (const auto w = wordAsWritten(rule, v)) {
            ctx.texts.assign(out, *w);
            return true;
        }
    std::string_view s;
    if (v.get_string().get(s) || !rule.accepts(s))
        return false;
    ctx.texts.assign(out, s);
    return true;
}

// Reading a number is the same for every field; the rule's own limits are checked apart from it,
// in decodeWith below, which is inlined where the field's table is known and so turns most of
// them (infinite) into constants.
inline bool readInteger(Value v, int64_t &out)
{
    // Most integers are written as integers; 1.0, 1e3 and integers too wide for 64 bits are
    // numbers too, and count as integers when whole and within 2^53 − 1.
    if (v.get_int64().get(out)) {
        double d;
        if (v.get_double().get(d) || !std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > double(kMaxSafeInteger))
            return false;
        out = int64_t(d);
    }
    return out >= -kMaxSafeInteger && out <= kMaxSafeInteger;
}

// An overflowing literal (1e999) fails here: it is not a finite number.
inline bool readNumber(Value v, double &out) { return !v.get_double().get(out) && std::isfinite(out); }

inline bool decodeWith(const IntRule &rule, Value v, int64_t &out, DecodeContext &)
{
    return readInteger(v, out) && rule.accepts(out);
}

inline bool decodeWith(const NumRule &rule, Value v, double &out, DecodeContext &)
{
    return readNumber(v, out) && rule.acceptsFinite(out);
}

inline bool decodeWith(const FlagRule &, Value v, bool &out, DecodeContext &) { return !v.get_bool().get(out); }

template <class T> bool decodeWith(const RecordRule &, Value v, T &out, DecodeContext &ctx)
{
    return decodeRecord(v, out, ctx);
}

template <class Rule, class T>
bool decodeWith(const ListRule<Rule> &rule, Value v, std::vector<T> &out, DecodeContext &ctx)
{
    simdjson::ondemand::array arr;
    if (v.get_array().get(arr))
        return false;
    out.clear();
    for (auto element : arr) {
        Value child;
        if (element.get(child) || int64_t(out.size()) >= rule.maxItems)
            return false;
        // Lists are mostly short (three disks, two sensors): start with room for a few rather
        // than growing one by one.
        if (out.capacity() == 0)
            out.reserve(size_t(std::min<int64_t>(rule.maxItems, 4)));
        if (!decodeWith(rule.item, child, out.emplace_back(), ctx))
            return false;
    }
    return int64_t(out.size()) >= rule.minItems;
}

// A list of a fixed length (the three load averages), kept without a heap block.
template <class Rule, class T, size_t N>
bool decodeWith(const ListRule<Rule> &rule, Value v, std::array<T, N> &out, DecodeContext &ctx)
{
    simdjson::ondemand::array arr;
    if (v.get_array().get(arr))
        return false;
    size_t n = 0;
    for (auto element : arr) {
        Value child;
        if (element.get(child) || n >= N || int64_t(n) >= rule.maxItems)
            return false;
        if (!decodeWith(rule.item, child, out[n++], ctx))
            return false;
    }
    return n == N && int64_t(n) >= rule.minItems;
}

template <class Rule, class T>
bool decodeWith(const NullableRule<Rule> &rule, Value v, std::optional<T> &out, DecodeContext &ctx)
{
    bool isNull = false;
    if (v.is_null().get(isNull))
        return false;
    if (isNull) {
        out.reset();
        return true;
    }
    out.emplace();
    return decodeWith(rule.inner, v, *out, ctx);
}

inline bool decodeWith(const TextMapRule &rule, Value v, TextMap &out, DecodeContext &ctx)
{
    simdjson::ondemand::object obj;
    if (v.get_object().get(obj))
        return false;
    out.clear();
    for (auto member : obj) {
        std::string_view key;
        Value child;
        if (member.unescaped_key().get(key) || member.value().get(child))
            return false;
        auto &slot = out.emplace_back(std::string(key), std::string());
        if (!decodeWith(rule.value, child, slot.second, ctx))
            return false;
    }
    return true;
}

// ---- records -----------------------------------------------------------------------------------

template <class F, class R> bool decodeField(const F &f, Value value, R &out, DecodeContext &ctx)
{
    auto &slot = out.*(f.member);
    if constexpr (F::optional) {
        slot.emplace();
        return decodeWith(f.rule, value, *slot, ctx);
    } else {
        return decodeWith(f.rule, value, slot, ctx);
    }
}

template <class T> constexpr uint64_t requiredMask()
{
    constexpr auto fields = T::fields();
    return [&]<size_t... I>(std::index_sequence<I...>)
    {
        return ((std::tuple_element_t<I, std::remove_const_t<decltype(fields)>>::optional ? uint64_t(0)
                                                                                          : (uint64_t(1) << I)) |
                ... | uint64_t(0));
    }
    (std::make_index_sequence<std::tuple_size_v<std::remove_const_t<decltype(fields)>>>{});
}

// Whether a key as written holds an escape, so that it must be unescaped before comparing.
inline bool keyHasEscape(const char *raw)
{
    size_t n = 0;
    while (raw[n] != '"' && raw[n] != '\\')
        ++n;
    return raw[n] == '\\';
}

template <class Fields, size_t... I> constexpr bool namesFitPadding(const Fields &fields, std::index_sequence<I...>)
{
    return ((std::get<I>(fields).name.size() < kDecodePadding) && ...);
}

// Decodes the fields of one JSON object into T: every named field validated by its rule, every
// required field present, unknown fields skipped (and noted in ctx). On failure `out` is left
// partly written; callers drop it.
template <class T> bool decodeFields(simdjson::ondemand::object &obj, T &out, DecodeContext &ctx)
{
    static constexpr auto fields = T::fields();
    constexpr size_t N = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
    static_assert(N <= 64, "a record has at most 64 fields");
    static_assert(namesFitPadding(fields, std::make_index_sequence<N>{}),
                  "field names are compared in place, inside the document's padding");
    const bool envelope = std::exchange(ctx.envelope, false);
    // Whether the key is field i's name, the first field whose name it is (N for none), and
    // decoding field i; each unrolled over the table.
    const auto nameAt = [&]<size_t... I>(std::index_sequence<I...>, size_t i, auto &&is)
    {
        return ((i == I && is(std::get<I>(fields).name)) || ...);
    };
    const auto find = [&]<size_t... I>(std::index_sequence<I...>, auto &&is)
    {
        size_t found = N;
        static_cast<void>(((is(std::get<I>(fields).name) ? (found = I, true) : false) || ...));
        return found;
    };
    const auto decodeAt = [&]<size_t... I>(std::index_sequence<I...>, size_t i, Value value)
    {
        return ((i == I && decodeField(std::get<I>(fields), value, out, ctx)) || ...);
    };
    constexpr auto all = std::make_index_sequence<N>{};
    uint64_t seen = 0;
    // An agent writes a record's fields in one order, mostly the table's: the field after the
    // last one found is tried first, so a key usually costs one comparison.
    size_t next = 0;
    for (auto result : obj) {
        simdjson::ondemand::field member;
        if (std::move(result).get(member))
            return false;
        const char *raw = member.key().raw();
        const auto asWritten = [raw](std::string_view name) { return rawStringIs(raw, name); };
        size_t hit = next < N && nameAt(all, next, asWritten) ? next : find(all, asWritten);
        if (hit == N) {
            if (envelope && (rawStringIs(raw, "type") || rawStringIs(raw, "v")))
                continue;
            std::string_view key;
            if (keyHasEscape(raw)) {
                if (member.unescaped_key().get(key))
                    return false;
                hit = find(all, [key](std::string_view name) { return name == key; });
            }
            if (hit == N) {
                if (!(envelope && (key == "type" || key == "v")))
                    ctx.sawUnknownField = true;
                continue; // its value is skipped unread when the loop moves on
            }
        }
        seen |= uint64_t(1) << hit;
        next = hit + 1;
        if (!decodeAt(all, hit, member.value()))
            return false;
    }
    constexpr uint64_t required = requiredMask<T>();
    return (seen & required) == required;
}

template <class T> bool decodeRecord(Value v, T &out, DecodeContext &ctx)
{
    simdjson::ondemand::object obj;
    if (v.get_object().get(obj))
        return false;
    return decodeFields(obj, out, ctx);
}

} // namespace ph::protocol
