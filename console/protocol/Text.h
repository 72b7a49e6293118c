#pragma once
// The text of a wire record: an immutable UTF-8 string that reads like std::string.
//
// Why not std::string: a decoded `processes` message holds hundreds of command lines, and one
// malloc and free per string was the largest cost of decoding after parsing itself. A Text up to
// kInline bytes lives inside the object, like a small std::string. A longer one points into a
// reference-counted buffer: the decoder copies every long text of one message into a few shared
// buffers, and a Text built from a std::string gets a buffer of its own. Copies share the buffer,
// so a record copied out of a message (or kept for the life of the console) stays valid on its
// own; there are no views that could dangle.
//
// The count is atomic, as QString's is: a record may be copied on one thread and dropped on another.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace ph::protocol {

// A block of characters shared by the Texts that point into it, freed with the last of them.
class TextBuffer {
public:
    // A buffer with room for `capacity` bytes, held `holds` times by the caller.
    static TextBuffer *create(size_t capacity, size_t holds = 1);
    void retain() noexcept { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void release(size_t holds = 1) noexcept
    {
        if (m_refs.fetch_sub(holds, std::memory_order_acq_rel) == holds)
            destroy();
    }
    char *chars() noexcept { return reinterpret_cast<char *>(this + 1); }
    size_t room() const noexcept { return m_capacity - m_used; }
    // Copies `s` and a terminating NUL to the free end; the caller checks room() first.
    const char *append(std::string_view s) noexcept
    {
        char *at = chars() + m_used;
        std::memcpy(at, s.data(), s.size());
        at[s.size()] = '\0';
        m_used += s.size() + 1;
        return at;
    }

private:
    TextBuffer(size_t capacity, size_t holds) : m_refs(holds), m_capacity(capacity) {}
    void destroy() noexcept;
    std::atomic<size_t> m_refs;
    size_t m_capacity = 0;
    size_t m_used = 0;
};

class Text {
public:
    static constexpr size_t kInline = 22;
    static constexpr size_t npos = std::string_view::npos;
    using value_type = char;
    using size_type = size_t;
    using const_iterator = const char *;
    using iterator = const char *;

    Text() noexcept { setInline({}); }
    Text(const char *s) : Text(std::string_view(s)) {}
    Text(std::string_view s) { assignCopy(s); }
    Text(const std::string &s) : Text(std::string_view(s)) {}
    Text(const char *s, size_t n) : Text(std::string_view(s, n)) {}
    Text(const Text &o) noexcept
    {
        std::memcpy(m_raw, o.m_raw, sizeof m_raw);
        if (isShared())
            sharedBuffer()->retain();
    }
    Text(Text &&o) noexcept
    {
        std::memcpy(m_raw, o.m_raw, sizeof m_raw);
        o.setInline({});
    }
    ~Text() { drop(); }
    Text &operator=(const Text &o) noexcept
    {
        if (this != &o) {
            Text copy(o);
            swap(copy);
        }
        return *this;
    }
    Text &operator=(Text &&o) noexcept
    {
        if (this != &o) {
            drop();
            std::memcpy(m_raw, o.m_raw, sizeof m_raw);
            o.setInline({});
        }
        return *this;
    }
    Text &operator=(std::string_view s) { return *this = Text(s); }
    Text &operator=(const char *s) { return *this = Text(s); }
    Text &operator=(const std::string &s) { return *this = Text(s); }
    void swap(Text &o) noexcept
    {
        unsigned char t[sizeof m_raw];
        std::memcpy(t, m_raw, sizeof m_raw);
        std::memcpy(m_raw, o.m_raw, sizeof m_raw);
        std::memcpy(o.m_raw, t, sizeof m_raw);
    }

    // ---- reading, as with std::string ----
    const char *data() const noexcept
    {
        if (isShared()) {
            const char *p;
            std::memcpy(&p, m_raw, sizeof p);
            return p;
        }
        return reinterpret_cast<const char *>(m_raw);
    }
    // Always NUL-terminated.
    const char *c_str() const noexcept { return data(); }
    size_t size() const noexcept
    {
        if (isShared()) {
            uint32_t n;
            std::memcpy(&n, m_raw + 16, sizeof n);
            return n;
        }
        return m_raw[kTag];
    }
    size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return std::string(view()); }
    std::string str() const { return std::string(view()); }
    const char *begin() const noexcept { return data(); }
    const char *end() const noexcept { return data() + size(); }
    const char *cbegin() const noexcept { return begin(); }
    const char *cend() const noexcept { return end(); }
    char operator[](size_t i) const noexcept { return data()[i]; }
    char front() const noexcept { return data()[0]; }
    char back() const noexcept { return data()[size() - 1]; }
    size_t find(std::string_view s, size_t pos = 0) const noexcept { return view().find(s, pos); }
    size_t find(char c, size_t pos = 0) const noexcept { return view().find(c, pos); }
    size_t rfind(std::string_view s, size_t pos = npos) const noexcept { return view().rfind(s, pos); }
    size_t rfind(char c, size_t pos = npos) const noexcept { return view().rfind(c, pos); }
    size_t find_first_of(std::string_view s, size_t pos = 0) const noexcept { return view().find_first_of(s, pos); }
    size_t find_last_of(std::string_view s, size_t pos = npos) const noexcept { return view().find_last_of(s, pos); }
    bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
    bool starts_with(char c) const noexcept { return view().starts_with(c); }
    bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
    bool ends_with(char c) const noexcept { return view().ends_with(c); }
    bool contains(std::string_view s) const noexcept { return view().find(s) != npos; }
    bool contains(char c) const noexcept { return view().find(c) != npos; }
    int compare(std::string_view s) const noexcept { return view().compare(s); }
    std::string substr(size_t pos = 0, size_t n = npos) const { return std::string(view().substr(pos, n)); }

    // ---- building (the agent and tests build records to encode) ----
    void clear() noexcept { *this = Text(); }
    Text &operator+=(std::string_view s) { return append(s); }
    Text &operator+=(char c) { return append(std::string_view(&c, 1)); }
    Text &append(std::string_view s)
    {
        std::string joined;
        joined.reserve(size() + s.size());
        joined.append(view()).append(s);
        return *this = Text(joined);
    }

    friend bool operator==(const Text &a, const Text &b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const Text &a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const Text &a, const char *b) noexcept { return a.view() == b; }
    friend bool operator==(const Text &a, const std::string &b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const Text &a, const Text &b) noexcept { return a.view() <=> b.view(); }
    friend std::strong_ordering operator<=>(const Text &a, std::string_view b) noexcept { return a.view() <=> b; }
    friend std::strong_ordering operator<=>(const Text &a, const char *b) noexcept
    {
        return a.view() <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const Text &a, const std::string &b) noexcept
    {
        return a.view() <=> std::string_view(b);
    }
    friend std::string operator+(const Text &a, std::string_view b) { return a.str().append(b); }
    friend std::string operator+(const Text &a, const char *b) { return a.str().append(b); }
    friend std::string operator+(const Text &a, const std::string &b) { return a.str().append(b); }
    friend std::string operator+(const Text &a, const Text &b) { return a.str().append(b.view()); }
    friend std::string operator+(const Text &a, char b) { return a.str() + b; }
    friend std::string operator+(std::string_view a, const Text &b) { return std::string(a).append(b.view()); }
    friend std::string operator+(const char *a, const Text &b) { return std::string(a).append(b.view()); }
    friend std::string operator+(const std::string &a, const Text &b) { return std::string(a).append(b.view()); }
    friend std::string operator+(std::string &&a, const Text &b) { return std::move(a.append(b.view())); }
    friend std::string operator+(char a, const Text &b) { return std::string(1, a).append(b.view()); }

private:
    friend class TextArena;
    // Inline: bytes 0..22 hold the text and a NUL, byte 23 its length. Shared: bytes 0..7 the
    // pointer, 8..15 the buffer, 16..19 the length, byte 23 kSharedTag.
    static constexpr size_t kTag = 23;
    static constexpr unsigned char kSharedTag = 0xFF;

    bool isShared() const noexcept { return m_raw[kTag] == kSharedTag; }
    TextBuffer *sharedBuffer() const noexcept
    {
        TextBuffer *b;
        std::memcpy(&b, m_raw + 8, sizeof b);
        return b;
    }
    void setInline(std::string_view s) noexcept
    {
        // Two fixed-size copies that overlap in the middle cover any length up to kInline
        // without a call to memcpy; this runs for most texts of every decoded message.
        const char *p = s.data();
        const size_t n = s.size();
        if (n >= 16) {
            std::memcpy(m_raw, p, 16);
            std::memcpy(m_raw + n - 8, p + n - 8, 8);
        } else if (n >= 8) {
            std::memcpy(m_raw, p, 8);
            std::memcpy(m_raw + n - 8, p + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(m_raw, p, 4);
            std::memcpy(m_raw + n - 4, p + n - 4, 4);
        } else {
            for (size_t i = 0; i < n; ++i)
                m_raw[i] = static_cast<unsigned char>(p[i]);
        }
        m_raw[n] = 0;
        m_raw[kTag] = static_cast<unsigned char>(n);
    }
    void setShared(const char *p, size_t n, TextBuffer *b) noexcept
    {
        const auto n32 = static_cast<uint32_t>(n);
        std::memcpy(m_raw, &p, sizeof p);
        std::memcpy(m_raw + 8, &b, sizeof b);
        std::memcpy(m_raw + 16, &n32, sizeof n32);
        m_raw[kTag] = kSharedTag;
    }
    void assignCopy(std::string_view s);
    void drop() noexcept
    {
        if (isShared())
            sharedBuffer()->release();
    }

    alignas(8) unsigned char m_raw[24];
};

static_assert(sizeof(Text) == 24);

std::ostream &operator<<(std::ostream &out, const Text &t);

// Hands out Texts for one decoded message from a few shared buffers: the first long text gets a
// small buffer and each later one twice the last, so a message with one long name pins a few
// hundred bytes while one with hundreds of command lines costs a handful of allocations.
// The arena holds its current buffer with a large count and settles it when it moves on, so
// handing out a Text costs no atomic operation; a Text dropped meanwhile only lowers that count.
class TextArena {
public:
    TextArena() = default;
    TextArena(const TextArena &) = delete;
    TextArena &operator=(const TextArena &) = delete;
    ~TextArena() { settle(); }
    // `s` as a Text of this message, written straight into `out`.
    void assign(Text &out, std::string_view s)
    {
        out.drop();
        if (s.size() <= Text::kInline) {
            out.setInline(s);
            return;
        }
        if (!m_buffer || m_buffer->room() < s.size() + 1)
            grow(s.size() + 1);
        const char *at = m_buffer->append(s);
        ++m_handedOut;
        out.setShared(at, s.size(), m_buffer);
    }

private:
    static constexpr size_t kArenaHold = size_t(1) << 48;
    void grow(size_t need);
    void settle() noexcept
    {
        if (m_buffer)
            m_buffer->release(kArenaHold - m_handedOut);
        m_buffer = nullptr;
        m_handedOut = 0;
    }
    TextBuffer *m_buffer = nullptr;
    size_t m_handedOut = 0;
    size_t m_next = 256;
};

} // namespace ph::protocol

template <> struct std::hash<ph::protocol::Text> {
    size_t operator()(const ph::protocol::Text &t) const noexcept { return std::hash<std::string_view>()(t.view()); }
};
