/*
 * Checks the modal dialog helpers and the two test aids that let them run without a user. A
 * DialogAnswers object takes each modal dialog as it opens and settles it with the next queued
 * answer, so a blocking call returns at once. TemporarySettings redirects storage for as long as
 * it lives, and both aids work by scope, so they must exist before the calls they affect.
 */
#include "core/modal_dialog.h"
#include "support/dialog_answers.h"
#include "support/temporary_settings.h"

#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

using namespace vq;

class TestModalDialog : public QObject
{
    Q_OBJECT

private slots:
    void answers_come_in_order_and_a_missing_answer_cancels()
    {
        test::DialogAnswers answers;
        answers.press(QMessageBox::Discard);
        QCOMPARE(show_message(nullptr, QMessageBox::Question, QStringLiteral("Save changes?"),
                              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel),
                 QMessageBox::Discard);
        // The one answer is used up, so this box is rejected and its result is QDialog::Rejected,
        // not a button.
        QCOMPARE(show_message(nullptr, QMessageBox::Warning, QStringLiteral("Second")),
                 QMessageBox::StandardButton(QDialog::Rejected));
        QCOMPARE(answers.shown(), (QStringList{QStringLiteral("Velloquin 2D: Save changes?"),
                                               QStringLiteral("Velloquin 2D: Second")}));
        QCOMPARE(answers.unanswered(), QStringList{QStringLiteral("Velloquin 2D: Second")});
    }

    void a_file_dialog_returns_the_file_the_answer_selects()
    {
        test::TemporarySettings settings;
        test::DialogAnswers answers;
        const QString target = QDir(settings.path()).filePath(QStringLiteral("scene.velloquin2d"));
        answers.push([&target](QDialog &dialog) {
            auto &files = dynamic_cast<QFileDialog &>(dialog);
            // QCOMPARE leaves its function with a plain return, which will not compile in a lambda
            // returning int, hence the inner void lambda.
            [&] { QCOMPARE(files.acceptMode(), QFileDialog::AcceptSave); }();
            files.selectFile(target);
            return int(QDialog::Accepted);
        });
        QCOMPARE(save_file_name(nullptr, QStringLiteral("Save Project"), settings.path(),
                                QStringLiteral("Velloquin 2D (*.velloquin2d)")),
                 target);
        // No second answer was pushed, so the dialog is cancelled and the name comes back empty.
        QCOMPARE(open_file_name(nullptr, QStringLiteral("Open"), settings.path(), {}), QString());
    }

    void temporary_settings_keep_the_users_own_apart()
    {
        const QString before = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        {
            test::TemporarySettings settings;
            QSettings store(QStringLiteral("Velloquin"), QStringLiteral("Velloquin2D"));
            store.setValue(QStringLiteral("lowMemory"), true);
            store.sync();
            QVERIFY2(store.fileName().startsWith(settings.path()), qPrintable(store.fileName()));
            QVERIFY(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                        .startsWith(settings.path()));
        }
        // The inner scope has ended, and destroying the settings object must have put the old
        // location back.
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), before);
    }
};

QTEST_MAIN(TestModalDialog)
#include "test_modal_dialog.moc"
