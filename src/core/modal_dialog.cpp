/*
 * Builds the message box and the file choosers on one function, run_modal, which either asks the
 * installed hook or runs the dialog's own event loop. The file choosers share run_file_dialog and
 * differ in accept mode and file mode; those that return a single path reduce its list with
 * first_or_empty. The hook is one value for the whole process and is accessed without a lock.
 */
#include "core/modal_dialog.h"

#include "core/constants.h"

#include <QFileDialog>

#include <utility>

namespace vq {

namespace {

// Being a function-local static, the hook is constructed on first use and starts empty, so dialogs
// run normally until one is set.
ModalDialogHook &installed_hook()
{
    static ModalDialogHook hook;
    return hook;
}

// The Qt file dialog behaves the same on every desktop, and its selection can be set before it
// runs; a platform dialog cannot be answered that way.
QStringList run_file_dialog(QWidget *parent, const QString &caption, const QString &directory,
                            const QString &filter, QFileDialog::AcceptMode accept_mode,
                            QFileDialog::FileMode file_mode)
{
    QFileDialog dialog(parent, caption, directory, filter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(accept_mode);
    dialog.setFileMode(file_mode);
    if (file_mode == QFileDialog::Directory)
        dialog.setOption(QFileDialog::ShowDirsOnly);
    // The dialog can hold a selection even when it was rejected, so the result is checked before
    // the files are read.
    if (run_modal(dialog) != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

// Turns a cancelled dialog's empty list into an empty string, where first() would need at least
// one element.
QString first_or_empty(const QStringList &files)
{
    return files.isEmpty() ? QString() : files.first();
}

} // namespace

void set_modal_dialog_hook(ModalDialogHook hook)
{
    installed_hook() = std::move(hook);
}

int run_modal(QDialog &dialog)
{
    if (installed_hook())
        return installed_hook()(dialog);
    return dialog.exec();
}

QMessageBox::StandardButton show_message(QWidget *parent, QMessageBox::Icon icon,
                                         const QString &text, QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button)
{
    QMessageBox box(icon, qs(APP_NAME), text, buttons, parent);
    // With NoButton the choice of default is left to QMessageBox.
    if (default_button != QMessageBox::NoButton)
        box.setDefaultButton(default_button);
    // For standard buttons the result is the button's own value, so a click on Yes comes back as
    // QMessageBox::Yes; a hook must return such a value as well.
    return static_cast<QMessageBox::StandardButton>(run_modal(box));
}

QString open_file_name(QWidget *parent, const QString &caption, const QString &directory,
                       const QString &filter)
{
    return first_or_empty(run_file_dialog(parent, caption, directory, filter,
                                          QFileDialog::AcceptOpen, QFileDialog::ExistingFile));
}

QStringList open_file_names(QWidget *parent, const QString &caption, const QString &directory,
                            const QString &filter)
{
    return run_file_dialog(parent, caption, directory, filter, QFileDialog::AcceptOpen,
                           QFileDialog::ExistingFiles);
}

QString save_file_name(QWidget *parent, const QString &caption, const QString &directory,
                       const QString &filter)
{
    // AnyFile lets the user type a name that does not exist yet, which ExistingFile would refuse.
    return first_or_empty(run_file_dialog(parent, caption, directory, filter,
                                          QFileDialog::AcceptSave, QFileDialog::AnyFile));
}

QString existing_directory(QWidget *parent, const QString &caption, const QString &directory)
{
    return first_or_empty(run_file_dialog(parent, caption, directory, QString(),
                                          QFileDialog::AcceptOpen, QFileDialog::Directory));
}

} // namespace vq
