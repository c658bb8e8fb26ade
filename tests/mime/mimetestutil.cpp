// Reads built messages back with plain GMime calls, so the builder's output is
// checked by a reader that does not share its code.
#include "mimetestutil.h"

#include "engine/gmimeptr.h"

#include <QString>

namespace mimetest
{

namespace
{

// Gives a null pointer when GMime can make no message of the bytes, so callers check it. The
// stream and the parser are released on return; the message is owned by the caller.
qp::GObjectPtr<GMimeMessage> parse(const QByteArray &message)
{
    qp::ensureGMimeInit();
    qp::GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(message.constData(), size_t(message.size())));
    qp::GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    return qp::GObjectPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// Goes through the tree depth first, writing a multipart before its children. The collected leaves
// are borrowed pointers, valid only while the message they came from lives.
void walk(GMimeObject *obj, int depth, QStringList &out, QList<GMimePart *> *leaves)
{
    if (!obj)
        return;
    GMimeContentType *ct = g_mime_object_get_content_type(obj);
    qp::GCharPtr mime(ct ? g_mime_content_type_get_mime_type(ct) : nullptr);
    // One blank per level: a text part inside an alternative inside a mixed message is at depth 2
    // and gets two.
    QString line = QString(depth, QLatin1Char(' ')) + QString::fromUtf8(mime ? mime.get() : "?");
    if (GMIME_IS_MULTIPART(obj)) {
        out.append(line);
        GMimeMultipart *mp = GMIME_MULTIPART(obj);
        for (int i = 0; i < g_mime_multipart_get_count(mp); ++i)
            walk(g_mime_multipart_get_part(mp, i), depth + 1, out, leaves);
        return;
    }
    if (GMIME_IS_PART(obj)) {
        GMimePart *part = GMIME_PART(obj);
        if (const char *d = g_mime_object_get_disposition(obj))
            line += QStringLiteral(" ") + QString::fromUtf8(d);
        if (const char *f = g_mime_part_get_filename(part))
            line += QStringLiteral(" ") + QString::fromUtf8(f);
        if (g_mime_part_get_content_encoding(part) == GMIME_CONTENT_ENCODING_BASE64)
            line += QStringLiteral(" base64");
        if (leaves)
            leaves->append(part);
    }
    // Also reached by an object that is neither multipart nor part, such as an embedded message.
    // It gets a line with its type but is not counted as a leaf.
    out.append(line);
}

} // namespace

// Splitting at the LF leaves the CR on each line but the last. Without an empty line the whole
// input counts as headers.
QList<QByteArray> headerLines(const QByteArray &message)
{
    const qsizetype end = message.indexOf("\r\n\r\n");
    return message.left(end < 0 ? message.size() : end).split('\n');
}

QStringList headerNames(const QByteArray &message)
{
    QStringList names;
    for (QByteArray line : headerLines(message)) {
        // A continuation belongs to the header before it and has no name of its own.
        if (line.startsWith(' ') || line.startsWith('\t'))
            continue;
        names.append(QString::fromLatin1(line.left(line.indexOf(':'))));
    }
    return names;
}

QStringList partTree(const QByteArray &message)
{
    QStringList out;
    auto msg = parse(message);
    if (msg)
        walk(g_mime_message_get_mime_part(msg.get()), 0, out, nullptr);
    return out;
}

QByteArray leafContent(const QByteArray &message, int n)
{
    auto msg = parse(message);
    if (!msg)
        return QByteArray();
    QStringList tree;
    QList<GMimePart *> leaves;
    walk(g_mime_message_get_mime_part(msg.get()), 0, tree, &leaves);
    // A leaf number out of range gives an empty result, the same as a message that cannot be
    // parsed.
    if (n < 0 || n >= leaves.size())
        return QByteArray();
    GMimeDataWrapper *content = g_mime_part_get_content(leaves[n]);
    qp::GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
    // Writing through the wrapper undoes the transfer encoding, so a base64 part comes out as its
    // original bytes.
    g_mime_data_wrapper_write_to_stream(content, out.get());
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    // Copies the bytes, because the stream that owns them is released on return.
    return QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
}

QString fromName(const QByteArray &message)
{
    auto msg = parse(message);
    InternetAddressList *from = msg ? g_mime_message_get_from(msg.get()) : nullptr;
    // No From mailbox gives a null string; a mailbox without a display name gives an empty one.
    if (!from || internet_address_list_length(from) == 0)
        return QString();
    const char *name = internet_address_get_name(internet_address_list_get_address(from, 0));
    return QString::fromUtf8(name ? name : "");
}

} // namespace mimetest
