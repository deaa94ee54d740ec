#pragma once

#include "ui_ULADialog.h"

#include <QDialog>

// The end-user agreement with its two answers. Both buttons close the dialog
// as accepted; the caller tells them apart by which one is checked.
class QLicenseAgreement : public QDialog, public Ui::ULADialog
{
    Q_OBJECT

public:
    explicit QLicenseAgreement(QWidget *parent);
};
