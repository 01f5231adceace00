#pragma once

// Every modal dialog the program shows runs through run_modal, so that a test can answer it as a
// user would (choose a file, press a button) without a person at the screen.

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace vq {

// Answers one dialog in place of its event loop: it may set on the dialog what the user would
// have chosen (a selected file, a field) and returns the result the dialog's exec() would have
// returned (QDialog::Accepted, a QMessageBox::StandardButton, ...).
using ModalDialogHook = std::function<int(QDialog &dialog)>;

// From now on `hook` answers every modal dialog; an empty hook gives the dialogs back to the user.
void set_modal_dialog_hook(ModalDialogHook hook);

// Shows `dialog` modally, or lets the installed hook answer it, and returns the result.
int run_modal(QDialog &dialog);

// A message box titled with the application's name.
QMessageBox::StandardButton
show_message(QWidget *parent, QMessageBox::Icon icon, const QString &text,
             QMessageBox::StandardButtons buttons = QMessageBox::Ok,
             QMessageBox::StandardButton default_button = QMessageBox::NoButton);

// The file dialogs; an empty result means the user cancelled.
QString open_file_name(QWidget *parent, const QString &caption, const QString &directory,
                       const QString &filter);
QStringList open_file_names(QWidget *parent, const QString &caption, const QString &directory,
                            const QString &filter);
QString save_file_name(QWidget *parent, const QString &caption, const QString &directory,
                       const QString &filter);
QString existing_directory(QWidget *parent, const QString &caption, const QString &directory);

} // namespace vq
