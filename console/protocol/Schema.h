#pragma once
// Schema as data: every wire record declares its fields once, as a tuple of
// `field(name, &Record::member, rule)`, and that one declaration drives validation, decoding into
// the C++ record, and encoding. A member of type std::optional<T> is an optional field; any other
// member is required. Rules follow JSON semantics: integers are whole numbers (1.0 counts) of
// magnitude at most 2^53 − 1, numbers are finite, text lengths are UTF-16 code units, limits are
// inclusive, and null is accepted only where a rule says so (`nullable`).
//
// This header holds the rules, their checks and encoding; reading JSON through them lives in
// SchemaDecode.h, so that only the decoder's own files see the JSON parser.

#include "JsonWriter.h"
#include "Text.h"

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

// Bytes a parsed document is followed by (the JSON parser's padding). Names and words are
// compared in place and must fit inside it; the decoder checks this equals the parser's own.
inline constexpr size_t kDecodePadding = 64;

// Length of UTF-8 text in UTF-16 code units, without converting: every byte that starts a
// character counts one, and a four-byte sequence counts one more (it becomes a surrogate pair).
constexpr int64_t utf16Length(std::string_view utf8)
{
    int64_t n = 0;
    for (unsigned char c : utf8)
        n += ((c & 0xC0) != 0x80) + (c >= 0xF0);
    return n;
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
    void encode(JsonWriter &w, std::string_view v) const { w.string(v); }
    bool check(std::string_view v) const { return accepts(v); }
};

struct IntRule {
    int64_t min = -kMaxSafeInteger;
    int64_t max = kMaxSafeInteger;

    bool accepts(int64_t v) const { return v >= min && v <= max; }
    void encode(JsonWriter &w, int64_t v) const { w.integer(v); }
    bool check(int64_t v) const { return v >= -kMaxSafeInteger && v <= kMaxSafeInteger && accepts(v); }
};

struct NumRule {
    double min = -std::numeric_limits<double>::infinity();
    double max = std::numeric_limits<double>::infinity();
    bool minExclusive = false;

    bool accepts(double v) const { return std::isfinite(v) && acceptsFinite(v); }
    // For a value already known to be finite (the decoder's parser gives no other): only the
    // limits, which for most fields are infinite and so fold away where the rule is a constant.
    bool acceptsFinite(double v) const
    {
        return (min == -std::numeric_limits<double>::infinity() || (minExclusive ? v > min : v >= min)) &&
               (max == std::numeric_limits<double>::infinity() || v <= max);
    }
    void encode(JsonWriter &w, double v) const { w.number(v); }
    bool check(double v) const { return accepts(v); }
};

struct FlagRule {
    void encode(JsonWriter &w, bool v) const { w.boolean(v); }
    bool check(bool) const { return true; }
};

template <class T> void encodeRecord(JsonWriter &w, const T &v);
template <class T> bool isValidRecord(const T &v);

struct RecordRule {
    template <class T> void encode(JsonWriter &w, const T &v) const { encodeRecord(w, v); }
    template <class T> bool check(const T &v) const { return isValidRecord(v); }
};

template <class Rule> struct ListRule {
    Rule item;
    int64_t minItems = 0;
    int64_t maxItems = kNoLimit;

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
        if (w.size() >= kDecodePadding || w.find_first_of("\"\\") != std::string_view::npos)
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
