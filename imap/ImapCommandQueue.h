#pragma once

#include "ImapResponse.h"

#include <QByteArrayList>
#include <QList>

#include <deque>
#include <functional>

// The commands on their way to one server, oldest first: each a record of its
// tag, the data responses it waits for, what it has received of them and, once
// the server ended it, its tagged answer. A client adds a record before it
// sends the command, and hands every response the server sends to dispatch(),
// the one place where answers find their command. Qt Core only, so that the
// fuzz project drives it with the parser.
//
// A server cannot make it hold unbounded memory: untagged responses that no
// command waits for are counted and dropped, and the data a command keeps is
// bounded (MaxKeptBytes); past the bound, or on a tagged answer that no
// command is waiting for, dispatch() says the server broke the protocol.
class ImapCommandQueue
{
public:
    static constexpr qint64 MaxKeptBytes = 64 << 20;

    // Called with the tagged answer of a command added with one; such a
    // record leaves the queue when its answer comes.
    using Done = std::function<void(const ImapResponse &)>;

    // A record for the next command, and its tag ("A0001", "A0002", ...).
    // wants: the keywords of the data responses it keeps (LIST, SEARCH,
    // FETCH); every other data response is only counted.
    QByteArray add(QByteArrayList wants = {}, Done done = {});

    // A response from the server. Untagged data goes to the newest command
    // that wants its keyword; a tagged answer ends its command. False with
    // the reason when the server broke the protocol.
    bool dispatch(const ImapResponse &response, QString *error);

    // Whether the command with this tag has its answer (or is not waiting).
    bool answered(const QByteArray &tag) const;
    // Takes the answer and the kept data of an answered command off the queue.
    ImapResponse take(const QByteArray &tag, QList<ImapResponse> *data = nullptr);
    // Forgets a command whose answer nobody will wait for: its answer, when it
    // comes, is dropped.
    void forget(const QByteArray &tag);

    // Commands sent and not yet answered.
    qsizetype waiting() const;
    bool isEmpty() const { return m_records.empty(); }
    // The connection is gone: every record goes, without an answer.
    void clear() { m_records.clear(); }
    // Untagged responses that no command kept, since the start.
    qint64 dropped() const { return m_dropped; }

private:
    struct Record
    {
        QByteArray tag;
        QByteArrayList wants;
        Done done;
        QList<ImapResponse> data;
        qint64 keptBytes = 0;
        ImapResponse answer;
        bool answered = false;
        bool forgotten = false;
    };
    std::deque<Record>::iterator find(const QByteArray &tag);

    std::deque<Record> m_records;
    quint32 m_tags = 0;
    qint64 m_dropped = 0;
};
