#pragma once

#include "Platform.h"

#include <QList>
#include <QStringList>
#include <QUrl>

// Stands in for the system's URL opener and for program starts while it
// lives, so that a test sees what would have opened and nothing real does.
class OpenRecorder
{
public:
    struct Start
    {
        QString program;
        QStringList arguments;
    };

    OpenRecorder()
    {
        Platform::setUrlOpenerForTesting([this](const QUrl &url) {
            urls.append(url);
            return opens;
        });
        Platform::setProgramStarterForTesting([this](const QString &program, const QStringList &arguments) {
            starts.append({ program, arguments });
            return opens;
        });
    }
    ~OpenRecorder()
    {
        Platform::setUrlOpenerForTesting({});
        Platform::setProgramStarterForTesting({});
    }
    OpenRecorder(const OpenRecorder &) = delete;
    OpenRecorder &operator=(const OpenRecorder &) = delete;

    void clear()
    {
        urls.clear();
        starts.clear();
    }

    QList<QUrl> urls;
    QList<Start> starts;
    // False: every opening and program start fails, as without a browser
    // or with the opener missing.
    bool opens = true;
};
