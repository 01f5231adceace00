#pragma once

// Answers the program's modal dialogs in a test, in the order they appear: each answer gets the
// dialog (to pick a file, fill a field, read the text shown) and returns the dialog's result. A
// dialog that finds no answer waiting is cancelled and remembered, so the test can fail on it.

#include "core/modal_dialog.h"

#include <QDialog>
#include <QMessageBox>
#include <QStringList>

#include <deque>
#include <functional>
#include <utility>

namespace vq::test {

class DialogAnswers
{
public:
    using Answer = std::function<int(QDialog &dialog)>;

    DialogAnswers()
    {
        set_modal_dialog_hook([this](QDialog &dialog) {
            shown_.append(dialog.windowTitle() + QStringLiteral(": ") + text_of(dialog));
            if (answers_.empty()) {
                unanswered_.append(shown_.last());
                return int(QDialog::Rejected);
            }
            Answer answer = std::move(answers_.front());
            answers_.pop_front();
            return answer(dialog);
        });
    }
    ~DialogAnswers() { set_modal_dialog_hook({}); }
    DialogAnswers(const DialogAnswers &) = delete;
    DialogAnswers &operator=(const DialogAnswers &) = delete;

    void push(Answer answer) { answers_.push_back(std::move(answer)); }
    // Presses `button` on the next message box.
    void press(QMessageBox::StandardButton button)
    {
        push([button](QDialog &) { return int(button); });
    }

    // Every dialog shown so far, as "title: text" (a message box's text, else empty).
    const QStringList &shown() const { return shown_; }
    const QStringList &unanswered() const { return unanswered_; }
    bool all_used() const { return answers_.empty(); }

private:
    static QString text_of(QDialog &dialog)
    {
        if (auto *box = qobject_cast<QMessageBox *>(&dialog))
            return box->text();
        return {};
    }

    std::deque<Answer> answers_;
    QStringList shown_;
    QStringList unanswered_;
};

} // namespace vq::test
