#pragma once
// Schema as data: every wire record declares its fields once, as a tuple of
// `field(name, &Record::member, rule)`, and that one declaration drives validation, decoding into
// the C++ record, and encoding. A member of type std::optional<T> is an optional field; any other
// member is required. Rules follow JSON semantics: integers are whole numbers (1.0 counts) of
// magnitude at most 2^53 − 1, numbers are finite, text lengths are UTF-16 code units, limits are
// inclusive, and null is accepted only where a rule says so (`nullable`).

#include "JsonWriter.h"
#include "Text.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ph::protocol {

inline constexpr int64_t kMaxSafeInteger = 9007199254740991; // 2^53 − 1
inline constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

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

// Length of UTF-8 text in UTF-16 code units, without converting: every byte that starts a
// character counts one, and a four-byte sequence counts one more (it becomes a surrogate pair).
constexpr int64_t utf16Length(std::string_view utf8)
{
    int64_t n = 0;
    for (unsigned char c : utf8)
        n += ((c & 0xC0) != 0x80) + (c >= 0xF0);
    return n;
}

// Whether the JSON string at `raw` (its text as written, after the opening quote) is `name`.
// Names hold no quote or backslash, so a string that matches as written and ends right after is
// that name; one written with escapes ("n\u0061me") never matches here and is unescaped by the
// caller. Reading up to name.size() bytes past a shorter string stays inside the document's
// padding, as long as names are shorter than the padding.
inline bool rawStringIs(const char *raw, std::string_view name)
{
    return raw[name.size()] == '"' && std::memcmp(raw, name.data(), name.size()) == 0;
}

// ---- rules -------------------------------------------------------------------------------

struct TextRule {
    int64_t minLen = 0;
    int64_t maxLen = kNoLimit;
    bool (*charset)(std::string_view) = nullptr;
    std::span<const std::string_view> words{};

    bool accepts(std::string_view utf8) const
    {
        if (!words.empty()) {
            for (auto w : words)
                if (w == utf8)
                    return true;
            return false;
        }
        // Byte length bounds the UTF-16 length from above and from below (4 bytes per unit at
        // most), so most texts are settled without counting.
        const int64_t bytes = int64_t(utf8.size());
        if (bytes < minLen || (maxLen != kNoLimit && (bytes + 3) / 4 > maxLen))
            return false;
        if (minLen > 0 || (maxLen != kNoLimit && bytes > maxLen)) {
            const int64_t units = utf16Length(utf8);
            if (units < minLen || units > maxLen)
                return false;
        }
        return !charset || charset(utf8);
    }
    // The word a value is, read as written without unescaping it (the words hold no quote or
    // backslash, so a value that matches as written and ends right after is that word); empty
    // when it is none as written. The value is only looked at: a caller that finds no word reads
    // it as text, and one that finds a word leaves it to be skipped.
    std::optional<std::string_view> wordAsWritten(Value v) const
    {
        const char *raw = v.raw_json_token().data();
        if (*raw != '"')
            return std::nullopt;
        for (auto w : words)
            if (rawStringIs(raw + 1, w))
                return w;
        return std::nullopt;
    }
    bool decode(Value v, std::string &out, DecodeContext &) const
    {
        if (!words.empty())
            if (const auto w = wordAsWritten(v)) {
                out.assign(*w);
                return true;
            }
        std::string_view s;
        if (v.get_string().get(s) || !accepts(s))
            return false;
        out.assign(s);
        return true;
    }
    bool decode(Value v, Text &out, DecodeContext &ctx) const
    {
        if (!words.empty())
            if (const auto w = wordAsWritten(v)) {
                ctx.texts.assign(out, *w);
                return true;
            }
        std::string_view s;
        if (v.get_string().get(s) || !accepts(s))
            return false;
        ctx.texts.assign(out, s);
        return true;
    }
    void encode(JsonWriter &w, std::string_view v) const { w.string(v); }
    bool check(std::string_view v) const { return accepts(v); }
};

struct IntRule {
    int64_t min = -kMaxSafeInteger;
    int64_t max = kMaxSafeInteger;

    bool accepts(int64_t v) const { return v >= min && v <= max; }
    bool decode(Value v, int64_t &out, DecodeContext &) const
    {
        // Most integers are written as integers; 1.0, 1e3 and integers too wide for 64 bits are
        // numbers too, and count as integers when whole and within 2^53 − 1.
        if (v.get_int64().get(out)) {
            double d;
            if (v.get_double().get(d) || !std::isfinite(d) || d != std::trunc(d) ||
                std::fabs(d) > double(kMaxSafeInteger))
                return false;
            out = int64_t(d);
        }
        return out >= -kMaxSafeInteger && out <= kMaxSafeInteger && accepts(out);
    }
    void encode(JsonWriter &w, int64_t v) const { w.integer(v); }
    bool check(int64_t v) const { return v >= -kMaxSafeInteger && v <= kMaxSafeInteger && accepts(v); }
};

struct NumRule {
    double min = -std::numeric_limits<double>::infinity();
    double max = std::numeric_limits<double>::infinity();
    bool minExclusive = false;

    bool accepts(double v) const
    {
        return std::isfinite(v) && (minExclusive ? v > min : v >= min) && v <= max;
    }
    bool decode(Value v, double &out, DecodeContext &) const
    {
        // An overflowing literal (1e999) fails here: it is not a finite number.
        return !v.get_double().get(out) && accepts(out);
    }
    void encode(JsonWriter &w, double v) const { w.number(v); }
    bool check(double v) const { return accepts(v); }
};

struct FlagRule {
    bool decode(Value v, bool &out, DecodeContext &) const { return !v.get_bool().get(out); }
    void encode(JsonWriter &w, bool v) const { w.boolean(v); }
    bool check(bool) const { return true; }
};

template <class T> bool decodeRecord(Value v, T &out, DecodeContext &ctx);
template <class T> void encodeRecord(JsonWriter &w, const T &v);
template <class T> bool isValidRecord(const T &v);

struct RecordRule {
    template <class T> bool decode(Value v, T &out, DecodeContext &ctx) const
    {
        return decodeRecord(v, out, ctx);
    }
    template <class T> void encode(JsonWriter &w, const T &v) const { encodeRecord(w, v); }
    template <class T> bool check(const T &v) const { return isValidRecord(v); }
};

template <class Rule> struct ListRule {
    Rule item;
    int64_t minItems = 0;
    int64_t maxItems = kNoLimit;

    template <class T> bool decode(Value v, std::vector<T> &out, DecodeContext &ctx) const
    {
        simdjson::ondemand::array arr;
        if (v.get_array().get(arr))
            return false;
        out.clear();
        for (auto element : arr) {
            Value child;
            if (element.get(child) || int64_t(out.size()) >= maxItems)
                return false;
            // Lists are mostly short (three disks, two sensors): start with room for a few
            // rather than growing one by one.
            if (out.capacity() == 0)
                out.reserve(size_t(std::min<int64_t>(maxItems, 4)));
            if (!item.decode(child, out.emplace_back(), ctx))
                return false;
        }
        return int64_t(out.size()) >= minItems;
    }
    // A list of a fixed length (the three load averages), kept without a heap block.
    template <class T, size_t N> bool decode(Value v, std::array<T, N> &out, DecodeContext &ctx) const
    {
        simdjson::ondemand::array arr;
        if (v.get_array().get(arr))
            return false;
        size_t n = 0;
        for (auto element : arr) {
            Value child;
            if (element.get(child) || n >= N || int64_t(n) >= maxItems)
                return false;
            if (!item.decode(child, out[n++], ctx))
                return false;
        }
        return n == N && int64_t(n) >= minItems;
    }
    template <class T, size_t N> void encode(JsonWriter &w, const std::array<T, N> &v) const
    {
        w.beginArray();
        for (const auto &x : v)
            item.encode(w, x);
        w.endArray();
    }
    template <class T, size_t N> bool check(const std::array<T, N> &v) const
    {
        if (int64_t(N) < minItems || int64_t(N) > maxItems)
            return false;
        for (const auto &x : v)
            if (!item.check(x))
                return false;
        return true;
    }
    template <class T> void encode(JsonWriter &w, const std::vector<T> &v) const
    {
        w.beginArray();
        for (const auto &x : v)
            item.encode(w, x);
        w.endArray();
    }
    template <class T> bool check(const std::vector<T> &v) const
    {
        if (int64_t(v.size()) < minItems || int64_t(v.size()) > maxItems)
            return false;
        for (const auto &x : v)
            if (!item.check(x))
                return false;
        return true;
    }
};

// The one place null is a value: an element that may be null (a missed latency probe).
template <class Rule> struct NullableRule {
    Rule inner;
    template <class T> bool decode(Value v, std::optional<T> &out, DecodeContext &ctx) const
    {
        bool isNull = false;
        if (v.is_null().get(isNull))
            return false;
        if (isNull) {
            out.reset();
            return true;
        }
        out.emplace();
        return inner.decode(v, *out, ctx);
    }
    template <class T> void encode(JsonWriter &w, const std::optional<T> &v) const
    {
        if (v)
            inner.encode(w, *v);
        else
            w.null();
    }
    template <class T> bool check(const std::optional<T> &v) const { return !v || inner.check(*v); }
};

using TextMap = std::vector<std::pair<std::string, std::string>>;

struct TextMapRule {
    TextRule value{};
    bool decode(Value v, TextMap &out, DecodeContext &ctx) const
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
            if (!value.decode(child, slot.second, ctx))
                return false;
        }
        return true;
    }
    void encode(JsonWriter &w, const TextMap &m) const
    {
        w.beginObject();
        for (const auto &[k, v] : m) {
            w.key(k);
            w.string(v);
        }
        w.endObject();
    }
    bool check(const TextMap &m) const
    {
        for (const auto &kv : m)
            if (!value.check(kv.second))
                return false;
        return true;
    }
};

// ---- rule constructors, read like the field tables ------------------------------------------

constexpr TextRule text(int64_t minLen = 0, int64_t maxLen = kNoLimit,
                        bool (*charset)(std::string_view) = nullptr)
{
    return {minLen, maxLen, charset, {}};
}
constexpr TextRule textExactly(int64_t n, bool (*charset)(std::string_view) = nullptr)
{
    return {n, n, charset, {}};
}
// Reached only for a word wordAsWritten() could not match as written; in a field table, which is
// evaluated at compile time, that stops the build.
inline void wordMustBePlain() { std::abort(); }
constexpr TextRule oneOf(std::span<const std::string_view> words)
{
    for (auto w : words)
        if (w.size() >= simdjson::SIMDJSON_PADDING || w.find_first_of("\"\\") != std::string_view::npos)
            wordMustBePlain();
    return {0, kNoLimit, nullptr, words};
}
constexpr IntRule integer(int64_t min = -kMaxSafeInteger, int64_t max = kMaxSafeInteger)
{
    return {min, max};
}
constexpr NumRule number(double min = -std::numeric_limits<double>::infinity(),
                         double max = std::numeric_limits<double>::infinity())
{
    return {min, max, false};
}
constexpr NumRule numberAbove(double min) { return {min, std::numeric_limits<double>::infinity(), true}; }
constexpr FlagRule flag() { return {}; }
constexpr RecordRule record() { return {}; }
template <class Rule>
constexpr ListRule<Rule> list(Rule item, int64_t minItems = 0, int64_t maxItems = kNoLimit)
{
    return {item, minItems, maxItems};
}
template <class Rule> constexpr NullableRule<Rule> nullable(Rule inner) { return {inner}; }
constexpr TextMapRule textMap() { return {}; }

// ---- fields and records ------------------------------------------------------------------------

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

template <class R, class M, class Rule> struct Field {
    std::string_view name;
    M R::*member;
    Rule rule;
    static constexpr bool optional = IsOptional<M>::value;
};

template <class R, class M, class Rule>
constexpr Field<R, M, Rule> field(std::string_view name, M R::*member, Rule rule)
{
    return {name, member, rule};
}

template <class F, class R> bool decodeField(const F &f, Value value, R &out, DecodeContext &ctx)
{
    auto &slot = out.*(f.member);
    if constexpr (F::optional) {
        slot.emplace();
        return f.rule.decode(value, *slot, ctx);
    } else {
        return f.rule.decode(value, slot, ctx);
    }
}

template <class T> constexpr uint64_t requiredMask()
{
    constexpr auto fields = T::fields();
    return [&]<size_t... I>(std::index_sequence<I...>) {
        return ((std::tuple_element_t<I, std::remove_const_t<decltype(fields)>>::optional
                     ? uint64_t(0)
                     : (uint64_t(1) << I)) |
                ... | uint64_t(0));
    }(std::make_index_sequence<std::tuple_size_v<std::remove_const_t<decltype(fields)>>>{});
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
    return ((std::get<I>(fields).name.size() < simdjson::SIMDJSON_PADDING) && ...);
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

template <class F, class R> void encodeField(JsonWriter &w, const F &f, const R &v)
{
    const auto &slot = v.*(f.member);
    if constexpr (F::optional) {
        if (!slot)
            return; // optional fields without a value are left out, never null
        w.key(f.name);
        f.rule.encode(w, *slot);
    } else {
        w.key(f.name);
        f.rule.encode(w, slot);
    }
}

template <class T> void encodeFields(JsonWriter &w, const T &v)
{
    std::apply([&](const auto &...f) { (encodeField(w, f, v), ...); }, T::fields());
}

template <class F, class R> bool checkField(const F &f, const R &v)
{
    const auto &slot = v.*(f.member);
    if constexpr (F::optional)
        return !slot || f.rule.check(*slot);
    else
        return f.rule.check(slot);
}

// Checks a C++ record against its own schema, so what we send obeys the limits we demand of
// what we receive.
template <class T> bool isValidRecord(const T &v)
{
    return std::apply([&](const auto &...f) { return (checkField(f, v) && ...); }, T::fields());
}

template <class T> void encodeRecord(JsonWriter &w, const T &v)
{
    w.beginObject();
    encodeFields(w, v);
    w.endObject();
}

// ---- messages: records with a `type` and `v` = 1 ---------------------------------------------

// A message record has `static constexpr std::string_view kType` and its fields().
template <class T> std::string encodeMessage(const T &msg)
{
    JsonWriter w;
    w.beginObject();
    w.key("type");
    w.string(T::kType);
    w.key("v");
    w.integer(1);
    encodeFields(w, msg);
    w.endObject();
    return w.take();
}

} // namespace ph::protocol
