#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The desktop's keyring (the Secret Service through QtKeychain), where a
// remembered account password is kept, and nowhere else: never in a settings
// file, not even when no keyring is there (the call then fails).
//
// Every call answers later, on the thread that made it, by calling done
// while context lives; a call whose context is gone by then answers nobody.
// Tests put an in-memory keyring in place with setForTests().
class PasswordKeyring
{
public:
    virtual ~PasswordKeyring() = default;

    // The password kept for account: the text, or nothing when none is kept
    // (error empty) or the keyring could not be asked (error says why).
    using ReadDone = std::function<void(std::optional<QString> password, const QString &error)>;
    // error is empty when the call did what it was asked.
    using Done = std::function<void(const QString &error)>;

    virtual void read(const QString &account, QObject *context, ReadDone done) = 0;
    virtual void store(const QString &account, const QString &password, QObject *context, Done done) = 0;
    // Forgets the password of account; forgetting one that is not kept is
    // no error.
    virtual void remove(const QString &account, QObject *context, Done done) = 0;

    // The keyring the program uses: the desktop's, unless a test set another.
    static PasswordKeyring &instance();
    // Puts keyring in place of the desktop's (nullptr: the desktop's again).
    // The caller keeps it alive while it is set.
    static void setForTests(PasswordKeyring *keyring);
};
