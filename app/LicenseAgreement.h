#pragma once

#include "ui_ULADialog.h"

#include <QDialog>

// The end-user agreement with its two answers: "I Agree" closes the dialog as
// accepted, "Disagree" (like Escape and the window's close button) as
// rejected. Both are plain push buttons, as screen readers should announce them.
class QLicenseAgreement : public QDialog, public Ui::ULADialog
{
    Q_OBJECT

public:
    explicit QLicenseAgreement(QWidget *parent);
};
