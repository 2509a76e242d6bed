#include "platform/gui/Alerts.h"

#include "platform/gui/GuiTexts.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace qx {

QStringList Alerts::chooseFiles(const FileChoice&) { return {}; }

int MessageBoxAlerts::ask(const Alert& alert) {
    QMessageBox box;
    box.setWindowTitle(QString(guiTexts().alertWindowTitle));
    box.setIcon(QMessageBox::NoIcon);
    box.setText(alert.title);
    box.setInformativeText(alert.text);
    box.setTextFormat(Qt::PlainText);
    // The message box applies that format to the title only; its informative text would still be
    // read as markup when it looks like some (a venue name with angle brackets), dropping the tags
    // and the blank line between paragraphs.
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (label->text() == alert.text)
            label->setTextFormat(Qt::PlainText);
    }
    QList<QAbstractButton*> buttons;
    if (alert.buttons.isEmpty()) {
        buttons << box.addButton(QMessageBox::Ok);
    } else {
        for (qsizetype i = 0; i < alert.buttons.size(); ++i) {
            const auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
            buttons << box.addButton(alert.buttons[i], role);
        }
    }
    box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    if (buttons.size() > 1)
        box.setEscapeButton(buttons[1]);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
    return int(buttons.indexOf(box.clickedButton()));
}

QStringList MessageBoxAlerts::chooseFiles(const FileChoice& choice) {
    QFileDialog dialog(choice.window);
    dialog.setWindowModality(choice.window ? Qt::WindowModal : Qt::ApplicationModal);
    if (choice.folders) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(choice.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

} // namespace qx
