// The one place that releases GLib and GMime objects: unique_ptr aliases whose
// deleters call g_object_unref, g_free and the few non-GObject free functions
// that mimebuilder and mimeparser need, plus a once-only GMime start-up.
// Every pointer is checked before release, so a null from GMime is harmless.
#pragma once

#include <QByteArray>
#include <gmime/gmime.h>

#include <memory>
#include <mutex>

namespace qp
{

template <auto FreeFn> struct GFreeWith {
    template <typename T> void operator()(T *p) const
    {
        if (p)
            FreeFn(p);
    }
};

// Holds one reference to a GObject (GMimeMessage, GMimePart, GMimeStream, ...).
template <typename T> using GObjectPtr = std::unique_ptr<T, GFreeWith<g_object_unref>>;

// Strings GMime and GLib hand over for the caller to free.
using GCharPtr = std::unique_ptr<char, GFreeWith<g_free>>;

using GDateTimePtr = std::unique_ptr<GDateTime, GFreeWith<g_date_time_unref>>;
using GTimeZonePtr = std::unique_ptr<GTimeZone, GFreeWith<g_time_zone_unref>>;
using GErrorPtr = std::unique_ptr<GError, GFreeWith<g_error_free>>;
using GMimeParserOptionsPtr = std::unique_ptr<GMimeParserOptions, GFreeWith<g_mime_parser_options_free>>;
using GMimeFormatOptionsPtr = std::unique_ptr<GMimeFormatOptions, GFreeWith<g_mime_format_options_free>>;

// Takes ownership of a reference that GMime returned (a *_new() result).
template <typename T> GObjectPtr<T> adoptGObject(T *p)
{
    return GObjectPtr<T>(p);
}

// A GByteArray that points at bytes someone else owns (a QByteArray), so a
// GMimeStreamMem can read a downloaded message in place instead of copying it.
// The stream must be told it does not own the array, and every GMime object
// reading from it must be gone before this goes: declare this first.
class BorrowedByteArray
{
public:
    explicit BorrowedByteArray(const QByteArray &bytes)
        : m_array(g_byte_array_new_take(reinterpret_cast<guint8 *>(const_cast<char *>(bytes.constData())),
                                        gsize(bytes.size())))
    {
    }
    // FALSE: hand the bytes back instead of freeing them.
    ~BorrowedByteArray() { g_byte_array_free(m_array, FALSE); }
    BorrowedByteArray(const BorrowedByteArray &) = delete;
    BorrowedByteArray &operator=(const BorrowedByteArray &) = delete;
    GByteArray *get() const { return m_array; }

private:
    GByteArray *m_array;
};

// g_mime_init() sets up global tables; it must run once before any other call.
// Builder and parser call this at their entry points.
inline void ensureGMimeInit()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

} // namespace qp
