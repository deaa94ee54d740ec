#pragma once

#include "PasswordKeyring.h"

#include <QHash>
#include <QTimer>

// A keyring in memory, put in place of the desktop's while it lives: no test
// touches a real keyring or the Secret Service. It answers on the next turn
// of the event loop, as the real one answers later; with failWith() set, every
// call fails with that text.
class FakeKeyring final : public PasswordKeyring
{
public:
    FakeKeyring() { PasswordKeyring::setForTests(this); }
    ~FakeKeyring() override { PasswordKeyring::setForTests(nullptr); }

    QHash<QString, QString> entries;
    QString failWith;
    int reads = 0;

    void read(const QString &account, QObject *context, ReadDone done) override
    {
        ++reads;
        const std::optional<QString> password
            = entries.contains(account) ? std::optional(entries.value(account)) : std::nullopt;
        later(context, [=, this] { done(failWith.isEmpty() ? password : std::nullopt, failWith); });
    }
    void store(const QString &account, const QString &password, QObject *context, Done done) override
    {
        if (failWith.isEmpty())
            entries.insert(account, password);
        later(context, [=, this] { done(failWith); });
    }
    void remove(const QString &account, QObject *context, Done done) override
    {
        if (failWith.isEmpty())
            entries.remove(account);
        later(context, [=, this] { done(failWith); });
    }

private:
    static void later(QObject *context, std::function<void()> answer)
    {
        QTimer::singleShot(0, context, std::move(answer));
    }
};
