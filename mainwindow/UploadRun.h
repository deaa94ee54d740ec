#pragma once

#include "ImapDestination.h"
#include "ImapError.h"
#include "run/ConversionOptions.h"

#include <QMutex>
#include <QString>

#include <memory>

// One upload started from the window: the account it goes to, the writer
// that the conversion makes for it, and the error that ended it, which tells
// a refused password or certificate from the other ends. The password goes
// into the writer and nowhere else; the writer uses the system's trusted
// authorities and verifies the server's name.
class UploadRun
{
public:
    explicit UploadRun(const ImapDestination &account);

    const ImapDestination &account() const { return m_account; }
    // "anna@example.org on mail.example.org", and the folder when there is one:
    // how the sheet and the end-of-run texts name the destination.
    QString placeText() const;
    // The sheet's status line while it connects, and once the messages are counted.
    QString connectingText() const;
    QString uploadingText() const;

    // The writer of the run, for ConversionOptions::makeWriter. It stops at
    // once, also in the middle of a wait for the server, when the window's
    // Stop sets AbortRequested.
    std::function<std::unique_ptr<MailWriter>()> writerFactory(const QString &password) const;

    // The error that ended the upload (kind None while there is none); safe to
    // call while the run goes on.
    ImapError failure() const;

private:
    struct Shared
    {
        mutable QMutex lock;
        ImapError failure;
    };

    ImapDestination m_account;
    std::shared_ptr<Shared> m_shared;
};
