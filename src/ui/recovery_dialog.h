#pragma once

// The start-up question about recovery copies left behind by a program that did not end well:
// each is listed with the name of its file and the time of the copy, a damaged one with the
// reason it does not load. "Recover" opens the chosen copy, "Discard" deletes it, "Later" keeps
// them all for the next start.

#include "core/layers/recovery_copies.h"

#include <QDialog>

#include <vector>

class QListWidget;
class QPushButton;

namespace vq {

class RecoveryDialog : public QDialog
{
    Q_OBJECT

public:
    // The results besides Rejected, which is "Later".
    enum Choice
    {
        Recover = 2,
        Discard = 3
    };

    explicit RecoveryDialog(std::vector<RecoveryCopy> copies, QWidget *parent = nullptr);

    // The copy the buttons act on, if one is chosen.
    const RecoveryCopy *chosen() const;
    void choose(int row);

    QListWidget *list = nullptr;
    QPushButton *recover_button = nullptr;
    QPushButton *discard_button = nullptr;
    QPushButton *later_button = nullptr;

private:
    void _update_buttons();

    std::vector<RecoveryCopy> copies_;
};

// The file name of the project a copy belongs to, or "Untitled project".
QString recovery_copy_name(const RecoveryCopy &copy);
// The line that lists a copy.
QString recovery_copy_label(const RecoveryCopy &copy);

} // namespace vq
