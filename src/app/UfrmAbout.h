// The about box: our picture with the version line over it.
#pragma once

#include <QDialog>

class QLabel;

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    QLabel* img2 = nullptr;
    QLabel* lbl3 = nullptr;
};

// The about box while it is shown.
extern TfrmAbout* frmAbout;
