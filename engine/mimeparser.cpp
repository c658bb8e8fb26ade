// Parses downloaded mail with GMime. Every pointer GMime hands back is checked
// because malformed mail makes any of them null; every object is released by
// GObjectPtr. Faults are collected as short texts, never thrown.
#include "engine/mimeparser.h"

#include "engine/bouncereader.h"
#include "engine/gmimeptr.h"

#include <cstring>

namespace qp
{

namespace
{

struct ParseState {
    GMimeParserOptions *options = nullptr;
    QStringList problems;
    qint64 textLeft = MaxBodyTextBytes;
    bool textTooLong = false;
    // The message is a delivery notice (bouncereader.h): its report and the
    // headers of the message it returns are read too, attachments or not.
    bool notice = false;
    // Whether len more bytes of text still fit; once they do not, no more
    // text is read at all.
    bool takeText(gsize len)
    {
        if (textTooLong || qint64(len) > textLeft) {
            if (!textTooLong)
                note(QStringLiteral("text longer than %1 bytes").arg(MaxBodyTextBytes));
            textTooLong = true;
            return false;
        }
        textLeft -= qint64(len);
        return true;
    }
    void note(const QString &p)
    {
        if (!problems.contains(p))
            problems.append(p);
    }
};

// Only faults that lose or misplace content count as problems; 8-bit headers,
// duplicated headers and the like are read fine and are not reported.
void parserWarning(gint64, GMimeParserWarning code, const gchar *, gpointer data)
{
    auto *state = static_cast<ParseState *>(data);
    switch (code) {
    case GMIME_WARN_MALFORMED_MULTIPART:
        state->note(QStringLiteral("multipart body without parts"));
        break;
    case GMIME_CRIT_MULTIPART_WITHOUT_BOUNDARY:
        state->note(QStringLiteral("multipart body without boundary"));
        break;
    case GMIME_WARN_TRUNCATED_MESSAGE:
        state->note(QStringLiteral("message truncated"));
        break;
    case GMIME_WARN_MALFORMED_MESSAGE:
        state->note(QStringLiteral("malformed message"));
        break;
    case GMIME_CRIT_INVALID_HEADER_NAME:
        state->note(QStringLiteral("invalid header name"));
        break;
    case GMIME_CRIT_NESTING_OVERFLOW:
        state->note(QStringLiteral("MIME parts nested too deeply"));
        break;
    case GMIME_CRIT_PART_WITHOUT_HEADERS_OR_CONTENT:
        state->note(QStringLiteral("MIME part without headers or content"));
        break;
    default:
        break;
    }
}

// Bytes of unknown origin to text: UTF-8 when they are valid UTF-8, otherwise
// GMime's best guess over the fallback charsets (ending with Latin-1, which
// accepts any byte).
QString toText(const char *data, gsize len, GMimeParserOptions *options)
{
    if (!data || len == 0)
        return QString();
    if (g_utf8_validate(data, gssize(len), nullptr))
        return QString::fromUtf8(data, qsizetype(len));
    GCharPtr utf8(g_mime_utils_decode_8bit(options, data, len));
    return utf8 ? QString::fromUtf8(utf8.get()) : QString::fromLatin1(data, qsizetype(len));
}

QString toText(const char *cstr, GMimeParserOptions *options)
{
    return cstr ? toText(cstr, std::strlen(cstr), options) : QString();
}

// Header texts end up in log lines and stored rows: no line breaks or NULs.
QString oneLine(QString s)
{
    for (QChar &c : s)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            c = QLatin1Char(' ');
    return s;
}

// Cuts UTF-8 text at CR LF, LF or CR; a final line break ends the last line
// rather than starting an empty one.
void appendLines(const char *data, gsize len, QStringList &out)
{
    gsize start = 0;
    for (gsize i = 0; i < len; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        out.append(QString::fromUtf8(data + start, qsizetype(i - start)));
        if (c == '\r' && i + 1 < len && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < len)
        out.append(QString::fromUtf8(data + start, qsizetype(len - start)));
}

// Text declared as UTF-8 or ASCII (or with no charset) needs no conversion.
bool needsNoConversion(const char *charset)
{
    if (!charset)
        return true;
    const char *canon = g_mime_charset_canon_name(charset);
    const char *name = canon ? canon : charset;
    return g_ascii_strcasecmp(name, "utf-8") == 0 || g_ascii_strcasecmp(name, "us-ascii") == 0 ||
           g_ascii_strcasecmp(name, "ascii") == 0;
}

// GMime's decoder skips bytes outside the base64 alphabet without a word; the
// text then still decodes, but the sender should know part of it was noise.
bool isCleanBase64(GMimeDataWrapper *content)
{
    GMimeStream *encoded = g_mime_data_wrapper_get_stream(content);
    if (!encoded || g_mime_stream_reset(encoded) < 0)
        return true;
    bool clean = true;
    char buf[4096];
    ssize_t n;
    while (clean && (n = g_mime_stream_read(encoded, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n && clean; ++i) {
            const char c = buf[i];
            clean = g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=' || g_ascii_isspace(c);
        }
    }
    g_mime_stream_reset(encoded);
    return clean;
}

// The decoded lines of one text part: transfer encoding removed by GMime,
// then the declared charset converted to UTF-8 (falling back to a guess when
// the charset is unknown or the bytes do not fit it).
void appendPartText(GMimePart *part, ParseState &state, QStringList &out)
{
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    if (!content)
        return;
    // No transfer encoding shrinks text to less than a third: a part that is
    // too long even so is not decoded at all.
    if (GMimeStream *encoded = g_mime_data_wrapper_get_stream(content)) {
        const gint64 encodedLength = g_mime_stream_length(encoded);
        if (encodedLength > 0 && encodedLength / 3 > state.textLeft) {
            state.takeText(gsize(encodedLength));
            return;
        }
    }
    GObjectPtr<GMimeStream> decoded(g_mime_stream_mem_new());
    if (!decoded)
        return;
    if (g_mime_data_wrapper_write_to_stream(content, decoded.get()) < 0)
        state.note(QStringLiteral("unreadable part content"));
    if (g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64 && !isCleanBase64(content))
        state.note(QStringLiteral("invalid base64 in a text part"));
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded.get()));
    if (!bytes || bytes->len == 0)
        return;

    // NULs would cut the text short in every C string and database field below.
    guint kept = 0;
    for (guint i = 0; i < bytes->len; ++i)
        if (bytes->data[i] != 0)
            bytes->data[kept++] = bytes->data[i];
    if (kept != bytes->len) {
        state.note(QStringLiteral("NUL bytes removed from the body"));
        g_byte_array_set_size(bytes, kept);
    }
    const char *data = reinterpret_cast<const char *>(bytes->data);
    const gsize len = bytes->len;
    if (!state.takeText(len))
        return;

    const char *charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    if (!needsNoConversion(charset) && g_mime_utils_text_is_8bit(bytes->data, len)) {
        const char *iconvName = g_mime_charset_iconv_name(charset);
        gsize read = 0, written = 0;
        GError *rawError = nullptr;
        GCharPtr utf8(g_convert(data, gssize(len), "UTF-8", iconvName ? iconvName : charset, &read, &written,
                                &rawError));
        GErrorPtr error(rawError);
        if (utf8 && !error) {
            appendLines(utf8.get(), written, out);
            return;
        }
        state.note(
            QStringLiteral("text in charset %1 could not be converted").arg(QString::fromUtf8(charset)));
    }
    if (g_utf8_validate(data, gssize(len), nullptr)) {
        appendLines(data, len, out);
        return;
    }
    GCharPtr guessed(g_mime_utils_decode_8bit(state.options, data, len));
    if (guessed)
        appendLines(guessed.get(), std::strlen(guessed.get()), out);
}

bool isAttachment(GMimeObject *obj)
{
    const char *disposition = g_mime_object_get_disposition(obj);
    return disposition && g_ascii_strcasecmp(disposition, GMIME_DISPOSITION_ATTACHMENT) == 0;
}

bool isTextType(GMimeObject *obj)
{
    if (GMIME_IS_TEXT_PART(obj))
        return true;
    GMimeContentType *type = g_mime_object_get_content_type(obj);
    return !type || g_mime_content_type_is_type(type, "text", "*");
}

// The machine-readable part of a delivery status notification (RFC 3464):
// plain "Field: value" lines that the intake reads for bounces.
bool isDeliveryStatus(GMimeObject *obj)
{
    GMimeContentType *type = g_mime_object_get_content_type(obj);
    return type && (g_mime_content_type_is_type(type, "message", "delivery-status") ||
                    g_mime_content_type_is_type(type, "message", "global-delivery-status"));
}

void appendHeaderLines(GMimeHeaderList *headers, ParseState &state, QStringList &out);

bool isReturnedHeaders(GMimeObject *obj)
{
    GMimeContentType *type = g_mime_object_get_content_type(obj);
    return type && g_mime_content_type_is_type(type, "text", "rfc822-headers");
}

// The header lines of a message a delivery notice returns, after a blank
// line: the notice's readers find the returned Message-ID there.
void appendReturnedHeaders(GMimeObject *obj, ParseState &state, QStringList &out)
{
    GMimeMessage *returned = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
    if (!returned)
        return;
    QStringList lines;
    appendHeaderLines(g_mime_object_get_header_list(GMIME_OBJECT(returned)), state, lines);
    qint64 size = 0;
    for (const QString &l : std::as_const(lines))
        size += l.size() + 2;
    if (lines.isEmpty() || !state.takeText(gsize(size)))
        return;
    out.append(QString());
    out.append(lines);
}

void collectText(GMimeObject *obj, ParseState &state, QStringList &out)
{
    if (!obj)
        return;
    if (GMIME_IS_MULTIPART(obj)) {
        GMimeMultipart *mp = GMIME_MULTIPART(obj);
        const int n = g_mime_multipart_get_count(mp);
        if (n == 0) {
            // Without a usable boundary GMime keeps the whole content as the
            // prologue: that is still the text the sender wrote.
            const char *prologue = g_mime_multipart_get_prologue(mp);
            if (prologue && state.takeText(std::strlen(prologue)))
                appendLines(prologue, std::strlen(prologue), out);
            state.note(QStringLiteral("multipart body without parts"));
            return;
        }
        for (int i = 0; i < n; ++i) {
            GMimeObject *child = g_mime_multipart_get_part(mp, i);
            if (child && state.notice && GMIME_IS_MESSAGE_PART(child)) {
                appendReturnedHeaders(child, state, out);
                continue;
            }
            if (!child || GMIME_IS_MESSAGE_PART(child) ||
                (isAttachment(child) &&
                 !(state.notice && (isDeliveryStatus(child) || isReturnedHeaders(child)))))
                continue;
            collectText(child, state, out);
        }
        return;
    }
    if (GMIME_IS_PART(obj) && (isTextType(obj) || isDeliveryStatus(obj)))
        appendPartText(GMIME_PART(obj), state, out);
}

QString firstMailbox(InternetAddressList *list)
{
    if (!list)
        return QString();
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress *ia = internet_address_list_get_address(list, i);
        if (!ia)
            continue;
        if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
            const char *addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
            if (addr && *addr)
                return QString::fromUtf8(addr);
        } else if (INTERNET_ADDRESS_IS_GROUP(ia)) {
            const QString inner =
                firstMailbox(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)));
            if (!inner.isEmpty())
                return inner;
        }
    }
    return QString();
}

void appendHeaderLines(GMimeHeaderList *headers, ParseState &state, QStringList &out)
{
    const int count = headers ? g_mime_header_list_get_count(headers) : 0;
    for (int i = 0; i < count; ++i) {
        GMimeHeader *h = g_mime_header_list_get_header_at(headers, i);
        if (!h)
            continue;
        const char *name = g_mime_header_get_raw_name(h);
        if (!name)
            name = g_mime_header_get_name(h);
        const char *raw = g_mime_header_get_raw_value(h);
        GCharPtr unfolded(raw ? g_mime_utils_header_unfold(raw) : nullptr);
        out.append(toText(name, state.options) + QStringLiteral(": ") +
                   oneLine(toText(unfolded.get(), state.options)).trimmed());
    }
}

void readHeaders(GMimeMessage *msg, ParseState &state, ParsedMessage &out)
{
    GMimeObject *obj = GMIME_OBJECT(msg);
    GMimeHeaderList *headers = g_mime_object_get_header_list(obj);
    if (!headers || g_mime_header_list_get_count(headers) == 0)
        state.note(QStringLiteral("no headers"));
    appendHeaderLines(headers, state, out.headerLines);
    // GMime keeps the Content-* headers with the top-level part; they are
    // top-level headers all the same (a delivery report is known by its
    // Content-Type), so they follow the others.
    if (GMimeObject *part = g_mime_message_get_mime_part(msg)) {
        QStringList contentLines;
        appendHeaderLines(g_mime_object_get_header_list(part), state, contentLines);
        for (const QString &l : contentLines)
            if (!out.headerLines.contains(l))
                out.headerLines.append(l);
    }

    out.senderAddress = oneLine(firstMailbox(g_mime_message_get_from(msg))).trimmed();
    out.subject = oneLine(toText(g_mime_message_get_subject(msg), state.options));

    const char *id = g_mime_message_get_message_id(msg);
    if (id && *id) {
        out.messageId = oneLine(toText(id, state.options)).trimmed();
    } else if (const char *rawId = g_mime_object_get_header(obj, "Message-ID")) {
        // GMime found no <...> in it; keep what is there so the message still
        // has an identity of its own.
        QString v = oneLine(toText(rawId, state.options)).trimmed();
        if (v.startsWith(QLatin1Char('<')))
            v.remove(0, 1);
        if (v.endsWith(QLatin1Char('>')))
            v.chop(1);
        out.messageId = v.trimmed();
    }
    out.autoSubmitted =
        oneLine(toText(g_mime_object_get_header(obj, "Auto-Submitted"), state.options)).trimmed();
    out.precedence = oneLine(toText(g_mime_object_get_header(obj, "Precedence"), state.options)).trimmed();
}

// A header line starts with a field name (printable ASCII but ":") and its
// colon, blanks allowed before it.
bool isHeaderLine(const char *line, qsizetype length)
{
    qsizetype i = 0;
    while (i < length && line[i] > 32 && line[i] < 127 && line[i] != ':')
        ++i;
    if (i == 0)
        return false;
    while (i < length && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i < length && line[i] == ':';
}

// GMime skips a line among the headers that is not a header, but a message
// whose first line is one (a stray word, a control byte before "Received:")
// it reads as having no headers at all: the whole becomes body, the sender is
// lost. Such leading lines are skipped the same way. Returns the bytes to skip
// and how many lines they hold; nothing when the block up to the first empty
// line holds no header at all (then it is body indeed).
qsizetype leadingNonHeaderBytes(const QByteArray &raw, int &lines)
{
    lines = 0;
    qsizetype pos = 0;
    while (pos < raw.size()) {
        const qsizetype newline = raw.indexOf('\n', pos);
        const qsizetype end = newline < 0 ? raw.size() : newline + 1;
        const char *line = raw.constData() + pos;
        qsizetype length = end - pos;
        if (length > 0 && line[length - 1] == '\n')
            --length;
        if (length > 0 && line[length - 1] == '\r')
            --length;
        if (length == 0)
            break;
        if (isHeaderLine(line, length))
            return pos;
        ++lines;
        pos = end;
    }
    lines = 0;
    return 0;
}

} // namespace

ParsedMessage parseMessage(const QByteArray &raw)
{
    ParsedMessage out;
    ParseState state;
    ensureGMimeInit();

    GMimeParserOptionsPtr options(g_mime_parser_options_new());
    if (!options) {
        out.parsedCleanly = false;
        out.problem = QStringLiteral("MIME parser unavailable");
        return out;
    }
    // UTF-8 first, then Latin-1, which takes any byte: raw 8-bit headers and
    // bodies without a charset always become some text.
    const char *fallback[] = {"UTF-8", "ISO-8859-1", nullptr};
    g_mime_parser_options_set_fallback_charsets(options.get(), fallback);
    g_mime_parser_options_set_warning_callback(options.get(), parserWarning, &state);
    state.options = options.get();

    if (raw.isEmpty() || quint64(raw.size()) > G_MAXUINT) {
        out.parsedCleanly = false;
        out.problem = raw.isEmpty() ? QStringLiteral("empty message") : QStringLiteral("message too large");
        return out;
    }

    // GMime cuts lines at LF only; mail with bare CR line ends would be one
    // endless header. Only then is a converted copy made.
    QByteArray converted;
    const QByteArray *input = &raw;
    if (!raw.contains('\n') && raw.contains('\r')) {
        converted = raw;
        converted.replace('\r', '\n');
        input = &converted;
        state.note(QStringLiteral("bare CR line ends"));
    }

    int skippedLines = 0;
    const qsizetype skip = leadingNonHeaderBytes(*input, skippedLines);
    QByteArray fromFirstHeader;
    if (skip > 0) {
        fromFirstHeader = QByteArray::fromRawData(input->constData() + skip, input->size() - skip);
        input = &fromFirstHeader;
        state.note(skippedLines == 1
                       ? QStringLiteral("1 line before the first header skipped")
                       : QStringLiteral("%1 lines before the first header skipped").arg(skippedLines));
    }

    // Declared before the stream and the message: they read from it until they go.
    BorrowedByteArray bytes(*input);
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(bytes.get()));
    if (!stream) {
        out.parsedCleanly = false;
        out.problem = QStringLiteral("MIME parser unavailable");
        return out;
    }
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GObjectPtr<GMimeMessage> msg;
    if (parser) {
        g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
        // Parts refer to ranges of the stream instead of holding copies.
        g_mime_parser_set_persist_stream(parser.get(), TRUE);
        msg.reset(g_mime_parser_construct_message(parser.get(), options.get()));
    }

    if (!msg) {
        // Not a message GMime can read (no header block): keep the text itself.
        state.note(QStringLiteral("no headers"));
        if (!state.takeText(gsize(input->size()))) {
            out.textTooLong = true;
            out.parsedCleanly = false;
            out.problem = state.problems.join(QStringLiteral("; "));
            return out;
        }
        const QString text = toText(input->constData(), gsize(input->size()), options.get());
        const QByteArray utf8 = text.toUtf8();
        appendLines(utf8.constData(), gsize(utf8.size()), out.bodyLines);
        for (QString &line : out.bodyLines)
            line.remove(QChar(0));
    } else {
        readHeaders(msg.get(), state, out);
        state.notice = looksLikeDeliveryNotice(out.senderAddress, out.subject, out.headerLines);
        collectText(g_mime_message_get_mime_part(msg.get()), state, out.bodyLines);
    }

    out.textTooLong = state.textTooLong;
    if (out.textTooLong)
        out.bodyLines.clear();
    out.parsedCleanly = state.problems.isEmpty();
    out.problem = state.problems.join(QStringLiteral("; "));
    return out;
}

} // namespace qp
