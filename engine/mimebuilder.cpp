// Builds the bytes of an outgoing message with GMime. Owns nothing beyond one
// call: every GMime object lives in a GObjectPtr and is released on every path,
// the MailBuildError path included.
#include "engine/mimebuilder.h"

#include "engine/gmimeptr.h"

#include <QFile>
#include <QFileInfo>

namespace qp
{

namespace
{

// A header value is one line. GMime folds and encodes what it is given, but a
// raw CR or LF inside a name or address would still be a line break to some
// readers, so they are blanked before GMime sees them.
QByteArray headerText(const QString &value)
{
    QString v = value;
    for (QChar &c : v)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            c = QLatin1Char(' ');
    return v.toUtf8();
}

void addMailbox(GMimeMessage *msg, GMimeAddressType type, const MailAddress &a)
{
    InternetAddressList *list = g_mime_message_get_addresses(msg, type);
    if (!list)
        return;
    const QByteArray name = headerText(a.name);
    const QByteArray addr = headerText(a.address.trimmed());
    GObjectPtr<InternetAddress> ia(
        internet_address_mailbox_new(name.isEmpty() ? nullptr : name.constData(), addr.constData()));
    // Names are encoded as UTF-8 like the subject, not in GMime's smallest fit.
    internet_address_set_charset(ia.get(), "utf-8");
    internet_address_list_add(list, ia.get()); // takes its own reference
}

// Each line ends with CRLF, the canonical line end of MIME text, which also
// survives a base64 transfer encoding unchanged.
QByteArray joinLines(const QStringList &lines)
{
    QByteArray text;
    for (const QString &line : lines) {
        text += line.toUtf8();
        text += "\r\n";
    }
    return text;
}

GObjectPtr<GMimeObject> textPart(const QString &contentType, const QStringList &lines)
{
    QByteArray subtype = "plain";
    const QString ct = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (ct.startsWith(QLatin1String("text/")) && ct.size() > 5)
        subtype = ct.mid(5).toLatin1();
    GObjectPtr<GMimeTextPart> part(g_mime_text_part_new_with_subtype(subtype.constData()));
    // Not g_mime_text_part_set_text: it would re-encode the text in the
    // smallest charset that fits (Latin-1 for most Western text); our text
    // stays UTF-8 and says so.
    const QByteArray text = joinLines(lines);
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.constData(), size_t(text.size())));
    GObjectPtr<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(GMIME_PART(part.get()), content.get());
    g_mime_text_part_set_charset(part.get(), "utf-8");
    return GObjectPtr<GMimeObject>(GMIME_OBJECT(part.release()));
}

GObjectPtr<GMimeObject> attachmentPart(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw MailBuildError(QStringLiteral("Cannot read attachment %1: %2").arg(path, file.errorString()));
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw MailBuildError(QStringLiteral("Cannot read attachment %1: %2").arg(path, file.errorString()));

    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(data.constData(), size_t(data.size())));
    GObjectPtr<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    GObjectPtr<GMimePart> part(g_mime_part_new_with_type("application", "octet-stream"));
    g_mime_part_set_content(part.get(), content.get());
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
    // Only the base name: the sender's directory layout is nobody's business.
    const QByteArray name = headerText(QFileInfo(path).fileName());
    g_mime_part_set_filename(part.get(), name.constData());
    return GObjectPtr<GMimeObject>(GMIME_OBJECT(part.release()));
}

GObjectPtr<GMimeObject> multipart(const char *subtype, const std::vector<GObjectPtr<GMimeObject>> &children)
{
    GObjectPtr<GMimeMultipart> mp(g_mime_multipart_new_with_subtype(subtype));
    for (const auto &child : children)
        g_mime_multipart_add(mp.get(), child.get()); // takes its own reference
    return GObjectPtr<GMimeObject>(GMIME_OBJECT(mp.release()));
}

GObjectPtr<GMimeObject> bodyOf(const MailMessage &m)
{
    std::vector<GObjectPtr<GMimeObject>> texts;
    std::vector<GObjectPtr<GMimeObject>> attachments;
    for (const MailPart &p : m.parts) {
        if (p.kind == MailPart::Kind::Text)
            texts.push_back(textPart(p.contentType, p.lines));
        else
            attachments.push_back(attachmentPart(p.fileName));
    }

    GObjectPtr<GMimeObject> text;
    if (texts.empty())
        text = textPart(QStringLiteral("text/plain"), m.body);
    else if (texts.size() == 1)
        text = std::move(texts.front());
    else
        text = multipart("alternative", texts);

    if (attachments.empty())
        return text;
    std::vector<GObjectPtr<GMimeObject>> mixed;
    mixed.push_back(std::move(text));
    for (auto &a : attachments)
        mixed.push_back(std::move(a));
    return multipart("mixed", mixed);
}

GDateTimePtr toGDateTime(const QDateTime &date)
{
    const QDateTime d = date.isValid() ? date : QDateTime::currentDateTime();
    GTimeZonePtr zone(g_time_zone_new_offset(d.offsetFromUtc()));
    GDateTimePtr utc(g_date_time_new_from_unix_utc(d.toSecsSinceEpoch()));
    if (!zone || !utc)
        return utc;
    return GDateTimePtr(g_date_time_to_timezone(utc.get(), zone.get()));
}

void flattenInto(InternetAddressList *list, MailAddressList &out)
{
    if (!list)
        return;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress *ia = internet_address_list_get_address(list, i);
        if (!ia)
            continue;
        if (INTERNET_ADDRESS_IS_GROUP(ia)) {
            flattenInto(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
            const char *name = internet_address_get_name(ia);
            const char *addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
            out.append(MailAddress{QString::fromUtf8(name ? name : ""), QString::fromUtf8(addr ? addr : "")});
        }
    }
}

} // namespace

QByteArray buildMime(const MailMessage &m, const QDateTime &date)
{
    ensureGMimeInit();

    // The body first: an unreadable attachment fails before anything else is made.
    GObjectPtr<GMimeObject> body = bodyOf(m);

    // pretty_headers puts From, Reply-To, To, Cc, Subject, Date, Message-Id and
    // MIME-Version in the usual order; headers left empty are not written.
    GObjectPtr<GMimeMessage> msg(g_mime_message_new(TRUE));
    GMimeObject *obj = GMIME_OBJECT(msg.get());

    addMailbox(msg.get(), GMIME_ADDRESS_TYPE_FROM, m.from);
    for (const MailAddress &a : m.replyTo)
        addMailbox(msg.get(), GMIME_ADDRESS_TYPE_REPLY_TO, a);
    for (const MailAddress &a : m.shownTo.isEmpty() ? m.to : m.shownTo)
        addMailbox(msg.get(), GMIME_ADDRESS_TYPE_TO, a);
    for (const MailAddress &a : m.cc)
        addMailbox(msg.get(), GMIME_ADDRESS_TYPE_CC, a);
    // m.bcc goes to the envelope only (envelopeRecipients).

    g_mime_message_set_subject(msg.get(), headerText(m.subject).constData(), "utf-8");

    GDateTimePtr when = toGDateTime(date);
    if (when)
        g_mime_message_set_date(msg.get(), when.get());

    const QString id = m.messageId.isEmpty() ? newMessageId(m.from.address) : m.messageId;
    if (!id.isEmpty())
        g_mime_message_set_message_id(msg.get(), headerText(id).constData());

    g_mime_object_set_header(obj, "MIME-Version", "1.0", nullptr);
    g_mime_object_set_header(obj, "X-Mailer", MailerName, nullptr);
    for (const auto &[name, value] : m.extraHeaders) {
        const QByteArray n = name.trimmed();
        if (n.isEmpty())
            continue;
        g_mime_object_append_header(obj, n.constData(), headerText(value).constData(), "utf-8");
    }

    g_mime_message_set_mime_part(msg.get(), body.get());
    // SMTP servers without 8BITMIME must get 7-bit text: quoted-printable or
    // base64 where the text needs it, whichever GMime finds shorter.
    g_mime_object_encode(obj, GMIME_ENCODING_CONSTRAINT_7BIT);

    GMimeFormatOptionsPtr format(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(format.get(), GMIME_NEWLINE_FORMAT_DOS);
    GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
    if (g_mime_object_write_to_stream(obj, format.get(), out.get()) < 0)
        throw MailBuildError(QStringLiteral("Cannot compose the message"));
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    if (!bytes)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
}

QString newMessageId(const QString &fromAddress)
{
    ensureGMimeInit();
    const QString fromAddr = fromAddress.trimmed();
    const qsizetype at = fromAddr.lastIndexOf(QLatin1Char('@'));
    QByteArray domain = at >= 0 ? headerText(fromAddr.mid(at + 1)).trimmed() : QByteArray();
    GCharPtr id(g_mime_utils_generate_message_id(domain.isEmpty() ? "localhost" : domain.constData()));
    return id ? QString::fromUtf8(id.get()) : QString();
}

QStringList envelopeRecipients(const MailMessage &m)
{
    QStringList out;
    for (const MailAddressList *list : {&m.to, &m.cc, &m.bcc})
        for (const MailAddress &a : *list)
            out.append(a.address);
    return out;
}

MailAddressList parseAddressList(const QString &text)
{
    MailAddressList out;
    const QByteArray utf8 = headerText(text).trimmed();
    if (utf8.isEmpty())
        return out;
    ensureGMimeInit();
    GObjectPtr<InternetAddressList> list(internet_address_list_parse(nullptr, utf8.constData()));
    flattenInto(list.get(), out);
    return out;
}

} // namespace qp
