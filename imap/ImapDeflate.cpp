/*
 * Packs and unpacks the two directions of a connection with two independent zlib streams that live
 * as long as the object. Outgoing bytes go through one private loop, which compress() and sync()
 * run with different flush modes; incoming bytes wait in a buffer until inflate() takes a bounded
 * portion. The constructor only records a failed setup, so isValid() has to be asked before the
 * first use.
 */
#include "ImapDeflate.h"

#include <zlib.h>

namespace {

// Deflate's own raw format: negative window bits, the largest window.
constexpr int RawWindowBits = -15;
// The fastest level: the processor is shared with TLS, and base64 of
// already compressed attachments, much of the bytes of mail, shrinks no
// further at a stronger one.
constexpr int Level = Z_BEST_SPEED;
constexpr qsizetype OutputStep = 16 * 1024;

} // namespace

struct ImapDeflate::Streams
{
    // Zeroed because zlib reads the allocator pointers during init. Its state then points back to
    // the z_stream, so the struct must stay at one address.
    z_stream out {};
    z_stream in {};
    bool outReady = false;
    bool inReady = false;

    ~Streams()
    {
        if (outReady)
            deflateEnd(&out);
        if (inReady)
            inflateEnd(&in);
    }
};

ImapDeflate::ImapDeflate()
    : m_streams(std::make_unique<Streams>())
{
    m_streams->outReady
        = deflateInit2(&m_streams->out, Level, Z_DEFLATED, RawWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    m_streams->inReady = inflateInit2(&m_streams->in, RawWindowBits) == Z_OK;
}

ImapDeflate::~ImapDeflate() = default;

bool ImapDeflate::isValid() const
{
    return m_streams->outReady && m_streams->inReady;
}

bool ImapDeflate::deflate(const QByteArray &plain, int flush, QByteArray *out)
{
    z_stream &stream = m_streams->out;
    // zlib takes a non-const pointer but does not write through it.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData()));
    stream.avail_in = static_cast<uInt>(plain.size());
    // Room left in the output shows that zlib has nothing more to hand over in this mode. 20000
    // bytes of output take two passes: 16384, then 3616 with the unused 12768 trimmed.
    do {
        const qsizetype before = out->size();
        out->resize(before + OutputStep);
        stream.next_out = reinterpret_cast<Bytef *>(out->data() + before);
        stream.avail_out = static_cast<uInt>(OutputStep);
        const int result = ::deflate(&stream, flush);
        out->resize(out->size() - static_cast<qsizetype>(stream.avail_out));
        // Z_BUF_ERROR only means that no progress was possible, as on a second sync() in a row.
        if (result != Z_OK && result != Z_BUF_ERROR)
            return false;
    } while (stream.avail_out == 0 || stream.avail_in > 0);
    return true;
}

bool ImapDeflate::compress(const QByteArray &plain, QByteArray *out)
{
    return plain.isEmpty() || deflate(plain, Z_NO_FLUSH, out);
}

bool ImapDeflate::sync(QByteArray *out)
{
    return deflate({}, Z_SYNC_FLUSH, out);
}

void ImapDeflate::addCompressed(const QByteArray &bytes)
{
    // A partly read buffer is kept with its offset. The append may move the bytes, so inflate()
    // sets next_in anew on each call.
    if (m_consumed > 0 && m_consumed == m_compressed.size()) {
        m_compressed.clear();
        m_consumed = 0;
    }
    m_compressed.append(bytes);
}

bool ImapDeflate::hasInput() const
{
    return m_consumed < m_compressed.size() || m_pendingOutput;
}

bool ImapDeflate::inflate(qsizetype max, QByteArray *plain, QString *error)
{
    z_stream &stream = m_streams->in;
    const qsizetype before = plain->size();
    plain->resize(before + max);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(m_compressed.constData() + m_consumed));
    stream.avail_in = static_cast<uInt>(m_compressed.size() - m_consumed);
    stream.next_out = reinterpret_cast<Bytef *>(plain->data() + before);
    stream.avail_out = static_cast<uInt>(max);
    const int result = ::inflate(&stream, Z_SYNC_FLUSH);
    m_consumed = m_compressed.size() - static_cast<qsizetype>(stream.avail_in);
    // A full output can leave inflated bytes inside zlib with all input used; hasInput() then has
    // to ask for another call.
    m_pendingOutput = stream.avail_out == 0;
    plain->resize(plain->size() - static_cast<qsizetype>(stream.avail_out));
    // Even a regular end of the stream is an error here; what was inflated before it is already in
    // *plain.
    if (result == Z_OK || result == Z_BUF_ERROR)
        return true;
    *error = result == Z_STREAM_END ? QStringLiteral("The server ended its compressed stream.")
                                    : QStringLiteral("The server's compressed data is damaged (%1).")
                                          .arg(QString::fromLatin1(stream.msg ? stream.msg : "unknown"));
    return false;
}
