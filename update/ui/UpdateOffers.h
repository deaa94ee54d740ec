#pragma once

#include <QDialog>

#include "ui_ShowMajorVerAvail.h"
#include "ui_ShowUpdateAvail.h"

// The two offers a check makes when the server has a newer build: a minor
// update ("Update") and a major one ("Install"). Both show the fetched version
// line exactly as the server wrote it. Closing an offer only hides it.

class QShowUpdate : public QDialog, private Ui_ShowUpdateAvail
{
    Q_OBJECT

public:
    explicit QShowUpdate(QWidget *parent = nullptr);

private slots:
    void DownloadApp();
    void CancelDownload();
};

class QMajorUpdate : public QDialog, private Ui_ShowMajorVerAvail
{
    Q_OBJECT

public:
    explicit QMajorUpdate(QWidget *parent = nullptr);

private slots:
    void DownloadApp();
    void CancelDownload();
};
