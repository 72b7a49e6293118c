/*
 * The out-of-line part of Text: it allocates and frees the shared character blocks and moves an
 * arena on to its next one.
 */
#include "Text.h"

#include <algorithm>
#include <new>
#include <ostream>

namespace ph::protocol {

TextBuffer *TextBuffer::create(size_t capacity, size_t holds)
{
    // One allocation holds the header and the characters right behind it, where chars() finds
    // them.
    void *raw = ::operator new(sizeof(TextBuffer) + capacity);
    return new (raw) TextBuffer(capacity, holds);
}

void TextBuffer::destroy() noexcept
{
    this->~TextBuffer();
    ::operator delete(this);
}

void Text::assignCopy(std::string_view s)
{
    if (s.size() <= kInline) {
        setInline(s);
        return;
    }
    TextBuffer *own = TextBuffer::create(s.size() + 1);
    const char *at = own->append(s);
    setShared(at, s.size(), own); // takes over the creation's hold
}

std::ostream &operator<<(std::ostream &out, const Text &t) { return out << t.view(); }

void TextArena::grow(size_t need)
{
    settle(); // the Texts already made keep the old buffer alive
    const size_t capacity = std::max(need, m_next);
    m_buffer = TextBuffer::create(capacity, kArenaHold);
    // Capacities run 256, 512, 1024 up to 1 MiB; a need of 5000 makes the next one 10000.
    m_next = std::min<size_t>(capacity * 2, size_t(1) << 20);
}

} // namespace ph::protocol
