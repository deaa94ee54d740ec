#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The COMPRESS=DEFLATE layer of a connection (RFC 4978): raw deflate (no
// zlib or gzip header) in both directions, one stream each way for the rest
// of the connection. What goes out is compressed as it is given and made
// readable for the server in full only by sync(), which ends the burst with a
// sync flush; what comes in is kept compressed and inflated only as far as
// the reader asks, so that a small answer that inflates to a huge one costs
// no more memory than the reader lets it have.
class ImapDeflate
{
public:
    ImapDeflate();
    ~ImapDeflate();
    ImapDeflate(const ImapDeflate &) = delete;
    ImapDeflate &operator=(const ImapDeflate &) = delete;

    // False when zlib could not set up its streams (no memory).
    bool isValid() const;

    // Compresses plain bytes, appending what is ready to *out; some may stay
    // inside until the next call or sync().
    bool compress(const QByteArray &plain, QByteArray *out);
    // Appends everything given so far to *out, ending on a byte boundary.
    bool sync(QByteArray *out);

    // Bytes from the server, still compressed.
    void addCompressed(const QByteArray &bytes);
    // Inflates into *plain (appended) at most max bytes of what was added.
    // False with *error on data that is no deflate stream.
    bool inflate(qsizetype max, QByteArray *plain, QString *error);
    // Whether inflate() may give more without new bytes from the server.
    bool hasInput() const;

private:
    struct Streams;
    bool deflate(const QByteArray &plain, int flush, QByteArray *out);

    std::unique_ptr<Streams> m_streams;
    QByteArray m_compressed; // from the server, not yet inflated
    qsizetype m_consumed = 0; // of m_compressed
    bool m_pendingOutput = false; // the inflater filled its last output: it may hold more
};
