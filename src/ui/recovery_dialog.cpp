/*
 * Lists the recovery copies and ends with a result that says what to do with the selected one. Row
 * numbers in the list are indexes into copies_, so the two must keep the same order. Every
 * selection change passes through _update_buttons, which asks chosen() what the buttons may do.
 * Nothing is opened or deleted here: the caller acts on the result and on chosen().
 */
#include "ui/recovery_dialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace vq {

QString recovery_copy_name(const RecoveryCopy &copy)
{
    return copy.original_path.isEmpty() ? QStringLiteral("Untitled project")
                                        : QFileInfo(copy.original_path).fileName();
}

QString recovery_copy_label(const RecoveryCopy &copy)
{
    const QString name = recovery_copy_name(copy);
    QString label = QStringLiteral("%1, copy of %2")
                        .arg(name, QLocale(QLocale::English)
                                       .toString(copy.written.toLocalTime(),
                                                 QStringLiteral("yyyy-MM-dd HH:mm")));
    if (!copy.error.isEmpty())
        label += QStringLiteral(" (cannot be recovered: %1)").arg(copy.error);
    return label;
}

RecoveryDialog::RecoveryDialog(std::vector<RecoveryCopy> copies, QWidget *parent)
    : QDialog(parent), copies_(std::move(copies))
{
    setWindowTitle(QStringLiteral("Recover Unsaved Work"));
    setMinimumWidth(520);
    auto *column = new QVBoxLayout(this);
    auto *intro = new QLabel(QStringLiteral(
        "Velloquin 2D did not close normally. These autosaved copies of unsaved work remain:"));
    intro->setWordWrap(true);
    column->addWidget(intro);

    list = new QListWidget;
    // Reads the member, since the parameter has been moved from.
    for (const RecoveryCopy &copy : copies_)
        list->addItem(recovery_copy_label(copy));
    column->addWidget(list);

    auto *buttons = new QDialogButtonBox;
    recover_button = buttons->addButton(QStringLiteral("Recover"), QDialogButtonBox::AcceptRole);
    discard_button =
        buttons->addButton(QStringLiteral("Discard"), QDialogButtonBox::DestructiveRole);
    later_button = buttons->addButton(QStringLiteral("Later"), QDialogButtonBox::RejectRole);
    column->addWidget(buttons);
    // Ends with 2, not QDialog::Accepted, which is 1, so callers must compare with Recover.
    connect(recover_button, &QPushButton::clicked, this, [this] { done(Recover); });
    connect(discard_button, &QPushButton::clicked, this, [this] { done(Discard); });
    connect(later_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(list, &QListWidget::currentRowChanged, this, &RecoveryDialog::_update_buttons);
    // Comes last because it updates the buttons created above.
    choose(0);
}

const RecoveryCopy *RecoveryDialog::chosen() const
{
    const int row = list->currentRow();
    // With no selection the row is -1, which gives null. The pointer refers into copies_ and lasts
    // only as long as the dialog.
    return row >= 0 && std::size_t(row) < copies_.size() ? &copies_[std::size_t(row)] : nullptr;
}

void RecoveryDialog::choose(int row)
{
    list->setCurrentRow(row);
    // Called directly too, because an unchanged row sends no signal: an empty list stays at -1,
    // and its buttons must still be disabled.
    _update_buttons();
}

void RecoveryDialog::_update_buttons()
{
    const RecoveryCopy *copy = chosen();
    // A copy that does not load can only be discarded.
    recover_button->setEnabled(copy && copy->error.isEmpty());
    discard_button->setEnabled(copy);
}

} // namespace vq
