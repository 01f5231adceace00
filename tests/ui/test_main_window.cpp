/*
 * Drives the real main window with simulated strokes, key presses and menu commands, then reads
 * the result back from the project, the canvas, the undo history and the panels. QTest calls init
 * and cleanup around each test and each data row, so a test starts with a newly built window and
 * shares no project with the one before. Dialogs block the command that opens them, so their
 * answers are queued in the fixture first. Strokes are given in raster points, which the fixture
 * maps to widget points.
 */
#include "test_main_window_fixture.h"

#include "core/timeline/timeline_engine.h"
#include "support/artefacts.h"
#include "ui/timeline_ui.h"
#include "ui/toolbar.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QToolBar>

using namespace vq;

namespace {

// A std::set iterates in ascending order, so the result can be compared with a sorted list
// whatever order the drawings were made in. The at() call throws if the active layer has no entry.
QList<int> keys_of(const RasterProject &project)
{
    const std::set<int> &keys = project.keys.at(project.active_layer_id);
    return QList<int>(keys.begin(), keys.end());
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::WindowFixture> fixture;
    test::WindowFixture &f() { return *fixture; }

private slots:
    // A failed check in here makes QTest skip the test function, so no test runs against a window
    // that never became active.
    void init()
    {
        fixture = std::make_unique<test::WindowFixture>();
        f().open();
    }
    void cleanup()
    {
        // Has to come before the reset, because the record of dialogs lives in the fixture.
        QVERIFY2(f().answers.unanswered().isEmpty(),
                 qPrintable(f().answers.unanswered().join(QLatin1Char('\n'))));
        // A modified project makes the window ask about saving when it closes, and no answer is
        // queued for that here.
        f().project().modified = false;
        // Members are destroyed in reverse order: the window goes first, while the queued answers
        // and the temporary settings still exist.
        fixture.reset();
    }

    void forty_one_strokes_leave_forty_undos()
    {
        for (int stroke = 0; stroke < 41; ++stroke) {
            // Strokes lie 24 apart so that each can be sampled alone: the first at y = 20, the
            // second at 44, the last at 20 + 40 * 24 = 980.
            const double y = 20.0 + stroke * 24.0;
            f().stroke({100, y}, {400, y});
        }
        QCOMPARE(int(f().window->history().undo_stack().size()), 40);
        QVERIFY(f().alpha_at(1, {250, 20}) > 0);
        // One press more than the history holds, so the last one meets an empty undo stack and
        // must change nothing.
        for (int undo = 0; undo < 41; ++undo)
            QTest::keyClick(f().window.get(), Qt::Key_Z, Qt::ControlModifier);
        // The oldest stroke fell out of the history and stays; every later one is gone.
        QVERIFY(f().alpha_at(1, {250, 20}) > 0);
        QCOMPARE(f().alpha_at(1, {250, 44}), 0);
        QCOMPARE(f().alpha_at(1, {250, 20 + 40 * 24}), 0);
        QCOMPARE(int(f().window->history().redo_stack().size()), 40);
    }

    void undo_on_a_locked_layer_restores_pixels_and_keeps_the_lock()
    {
        f().stroke({200, 200}, {600, 200});
        QVERIFY(f().alpha_at(1, {400, 200}) > 0);
        // The lock comes after the stroke, so the undo record already exists when the layer is
        // locked. Undo must get past the lock without lifting it.
        f().window->properties().lock_check->click();
        QVERIFY(f().project().active_layer().locked);
        f().trigger(QStringLiteral("Undo"));
        QCOMPARE(f().alpha_at(1, {400, 200}), 0);
        QVERIFY(f().project().active_layer().locked);
        // The row's text carries the lock mark, so the list is checked as well as the project's
        // own flag.
        QCOMPARE(f().window->properties().layer_list->item(0)->text(),
                 QStringLiteral("[L] Drawing 1"));
    }

    void undo_of_a_stroke_on_another_frame_leaves_the_view_alone()
    {
        f().window->timeline_engine().set_frame(9);
        // Gives frame 9 a drawing of its own; otherwise it would hold the one from frame 5 and
        // rightly change with the undo.
        f().stroke({900, 600}, {1200, 600});
        f().window->timeline_engine().set_frame(5);
        f().stroke({200, 300}, {700, 300});
        QVERIFY(f().alpha_at(5, {450, 300}) > 0);
        // Without onion skins nothing of frame 5 shows at frame 9.
        f().trigger(QStringLiteral("Onion Skin"));
        f().window->timeline_engine().set_frame(9);
        QVERIFY(!f().canvas().onion_enabled());
        // Refreshes are deferred, so a picture taken too early could differ from the later one
        // without the undo being involved.
        QTRY_VERIFY(!f().canvas().refresh_pending());
        const QImage before = f().canvas().grabFramebuffer();
        f().trigger(QStringLiteral("Undo"));
        // Undo works on frame 5, yet the playhead stays on 9 and the picture there stays the same.
        QCOMPARE(f().project().current_frame, 9);
        QCOMPARE(f().alpha_at(5, {450, 300}), 0);
        VQ_COMPARE_IMAGES(f().canvas().grabFramebuffer(), before);
    }

    // A held frame shows the drawing of its key: undoing a stroke there must not leave it shown.
    void undo_of_a_stroke_on_a_held_drawing_updates_the_view()
    {
        f().window->timeline_engine().set_frame(5);
        f().stroke({200, 300}, {700, 300});
        // Frame 8 has no key, so it goes on showing the drawing of frame 5.
        f().window->timeline_engine().set_frame(8);
        const QPoint on_stroke = f().on_canvas({450, 300});
        // The composite is read in raster coordinates, the framebuffer further down in widget
        // coordinates; hence the mapped point.
        QVERIFY(qAlpha(f().canvas().composite().pixel(450, 300)) > 0);
        f().trigger(QStringLiteral("Undo"));
        QCOMPARE(f().project().current_frame, 8);
        QCOMPARE(qAlpha(f().canvas().composite().pixel(450, 300)), 0);
        // Checks what is really painted, since a correct composite could still sit behind a stale
        // picture. Lightness runs from 0 to 255, so above 200 means bare paper.
        const QColor shown = f().canvas().grabFramebuffer().pixelColor(on_stroke);
        QVERIFY2(shown.lightness() > 200, qPrintable(shown.name()));
    }

    void the_rail_follows_presets_and_families_come_back_to_their_last_preset()
    {
        QComboBox *presets = f().window->properties().preset_combo;
        const auto &buttons = f().window->left_tools().buttons;
        presets->setCurrentText(QStringLiteral("Comics Pencil"));
        QVERIFY(buttons.value(QStringLiteral("Pencil"))->isChecked());
        // Takes the focus off the combo box, which would otherwise use letter keys for its own
        // search.
        f().canvas().setFocus();
        // This test has picked no brush preset, so B gives the one the family starts with.
        QTest::keyClick(f().window.get(), Qt::Key_B);
        QCOMPARE(f().canvas().brush_preset(), QStringLiteral("Ink Brush"));
        QVERIFY(buttons.value(QStringLiteral("Brush"))->isChecked());
        QVERIFY(!buttons.value(QStringLiteral("Pencil"))->isChecked());
        // P must return to the pencil chosen at the top of the test, which shows that the choice
        // outlived the change to another family.
        QTest::keyClick(f().window.get(), Qt::Key_P);
        QCOMPARE(f().canvas().brush_preset(), QStringLiteral("Comics Pencil"));
        QCOMPARE(presets->currentText(), QStringLiteral("Comics Pencil"));
        QTest::keyClick(f().window.get(), Qt::Key_S);
        QCOMPARE(f().canvas().tool_mode(), QStringLiteral("shape"));
        QVERIFY(buttons.value(QStringLiteral("Shape"))->isChecked());
        // Choosing a transform mode in the panel also switches the tool, and the rail has to
        // follow.
        f().window->properties().transform_mode_combo->setCurrentText(QStringLiteral("Rotate"));
        QCOMPARE(f().canvas().tool_mode(), QStringLiteral("transform"));
        QVERIFY(buttons.value(QStringLiteral("Transform"))->isChecked());
    }

    void a_cancelled_colour_dialog_restores_the_colour_it_previewed()
    {
        const QColor before = f().canvas().color();
        QColor previewed;
        // Runs while the dialog is open, which is the one moment the previewed colour can be seen.
        // Capturing the local by reference works because click() returns after the dialog has been
        // answered.
        f().answers.push([this, &previewed](QDialog &dialog) {
            auto *hex = dialog.findChild<QLineEdit *>();
            // Alpha comes first in this notation: FF is opaque, then FF0000 is red.
            hex->setText(QStringLiteral("#FFFF0000"));
            // setText() does not emit editingFinished, so the signal is sent by hand to make the
            // dialog take the value.
            emit hex->editingFinished();
            previewed = f().canvas().color();
            return int(QDialog::Rejected);
        });
        f().window->properties().color_button->click();
        QCOMPARE(previewed, QColor(Qt::red));
        QCOMPARE(f().canvas().color(), before);
        // name() gives lower-case #rrggbb, while the button shows capitals.
        QVERIFY(f().window->properties().color_button->text().startsWith(before.name().toUpper()));
    }

    void the_colour_dialogs_eyedropper_picks_the_eyedropper_tool()
    {
        f().answers.push([](QDialog &dialog) {
            for (auto *button : dialog.findChildren<QPushButton *>()) {
                if (button->text().contains(QStringLiteral("Eyedropper")))
                    button->click();
            }
            // Hands back whatever result the click left in the dialog instead of forcing an accept
            // or a reject.
            return dialog.result();
        });
        f().window->properties().color_button->click();
        QCOMPARE(f().canvas().tool_mode(), QStringLiteral("eyedropper"));
        QVERIFY(f().window->left_tools().buttons.value(QStringLiteral("Eyedropper"))->isChecked());
    }

    void hotkeys_do_nothing_while_the_layer_name_is_edited()
    {
        PropertiesPanel &panel = f().window->properties();
        // A widget on a hidden tab page cannot take the focus, so the page is brought forward
        // before the name is edited.
        panel.tabs->setCurrentIndex(1);
        QListWidget *list = panel.layer_list;
        // Frame 3 leaves room to step back. On frame 1 a Left key that got through might go
        // unnoticed.
        f().window->timeline_engine().set_frame(3);
        const QString tool = f().canvas().tool_mode();
        const QString preset = f().canvas().brush_preset();
        const int size = panel.size_slider->value();
        list->editItem(list->item(0));
        // The inline editor may get the focus a little after editItem() returns; keys sent before
        // that would go elsewhere.
        QTRY_VERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
        QWidget *editor = QApplication::focusWidget();
        for (const auto key : {Qt::Key_P, Qt::Key_E, Qt::Key_BracketLeft, Qt::Key_Left})
            QTest::keyClick(editor, key);
        QCOMPARE(f().canvas().tool_mode(), tool);
        QCOMPARE(f().canvas().brush_preset(), preset);
        QCOMPARE(panel.size_slider->value(), size);
        QCOMPARE(f().project().current_frame, 3);
    }

    void bracket_steps_the_size_slider_by_eighteen_up_to_the_end()
    {
        QSlider *slider = f().window->properties().size_slider;
        // The numbers follow from this start: 513 + 27 * 18 = 999. The next step would reach 1017
        // and is cut to the slider's end at 1000, where a further press changes nothing.
        QCOMPARE(slider->value(), 513);
        f().canvas().setFocus();
        for (int press = 0; press < 27; ++press)
            QTest::keyClick(f().window.get(), Qt::Key_BracketRight);
        QCOMPARE(slider->value(), 999);
        QTest::keyClick(f().window.get(), Qt::Key_BracketRight);
        QCOMPARE(slider->value(), 1000);
        QTest::keyClick(f().window.get(), Qt::Key_BracketRight);
        QCOMPARE(slider->value(), 1000);
        QCOMPARE(f().window->properties().size_label->text(), QStringLiteral("256 px"));
    }

    void a_thirty_third_layer_is_refused_with_an_information_box()
    {
        // Counts from 1 because a new project already has one layer.
        for (int layer = 1; layer < MAX_LAYERS; ++layer)
            f().trigger(QStringLiteral("Add Raster Layer"));
        QCOMPARE(int(f().project().layers.size()), MAX_LAYERS);
        QCOMPARE(f().window->properties().layer_list->count(), MAX_LAYERS);
        // Queued after the loop, so the box is expected from the one addition beyond the limit and
        // not from those before it.
        f().answers.press(QMessageBox::Ok);
        f().trigger(QStringLiteral("Add Raster Layer"));
        QCOMPARE(int(f().project().layers.size()), MAX_LAYERS);
        QCOMPARE(f().answers.shown().last(),
                 QStringLiteral("Velloquin 2D: The project supports a maximum of 32 raster "
                                "layers."));
    }

    void removing_exposure_time_updates_the_frame_label()
    {
        QLabel &label = f().window->frame_label();
        QCOMPARE(label.text(), QStringLiteral("Frame 1 / 120"));
        f().window->timeline_engine().set_frame(120);
        QCOMPARE(label.text(), QStringLiteral("Frame 120 / 120"));
        QToolBar *toolbar = f().window->findChild<QToolBar *>(QStringLiteral("Quick"));
        for (QAction *action : toolbar->actions()) {
            // The loop goes by the action's text. If no action matched, nothing would be triggered
            // and the check of frame_end would fail.
            if (action->text() == QStringLiteral("Add Frame"))
                action->trigger();
        }
        QCOMPARE(f().project().frame_end, 121);
        QCOMPARE(label.text(), QStringLiteral("Frame 121 / 121"));
        // Removing a frame here shortens the range from 121 to 120 but leaves the current frame at
        // 60, so the label has to react to the change of the end alone.
        f().window->timeline_engine().set_frame(60);
        for (QAction *action : toolbar->actions()) {
            if (action->text() == QStringLiteral("Remove Frame"))
                action->trigger();
        }
        QCOMPARE(f().project().frame_end, 120);
        QCOMPARE(label.text(), QStringLiteral("Frame 60 / 120"));
    }

    void stepping_carries_a_single_selected_frame_so_delete_removes_the_drawing_on_screen()
    {
        RasterProject &project = f().project();
        f().stroke({100, 100}, {300, 100});
        f().window->timeline_engine().set_frame(5);
        f().stroke({100, 200}, {300, 200});
        QCOMPARE(keys_of(project), (QList<int>{1, 5}));
        // Emits the timeline widget's signals directly in place of a mouse click, the selection
        // before the frame.
        emit f().window->timeline_widget().selection_requested({1});
        emit f().window->timeline_widget().frame_requested(1);
        f().canvas().setFocus();
        // Four steps lead from frame 1 to 5. Were the selection left behind on 1, Delete would
        // remove a drawing that is not on screen.
        for (int press = 0; press < 4; ++press)
            QTest::keyClick(f().window.get(), Qt::Key_Right);
        QCOMPARE(project.current_frame, 5);
        QCOMPARE(f().window->timeline_engine().selected_frames(), QList<int>{5});
        f().trigger(QStringLiteral("Delete Selected Frames"));
        QCOMPARE(keys_of(project), QList<int>{1});
    }

    // The stroke paints into the drawing in the store: a command that removes or replaces that
    // drawing while the pen is still down ends the stroke first.
    void a_key_command_in_the_middle_of_a_stroke_ends_it_first_data()
    {
        // Key and modifiers travel as plain integers and are cast back to Qt's enums at the key
        // click.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QList<int>>("keys_after");
        // Delete takes key 1 away and leaves 2; paste puts the copy of 2 in place of 1, so both
        // keys remain.
        QTest::newRow("delete") << int(Qt::Key_Delete) << int(Qt::NoModifier) << QList<int>{2};
        QTest::newRow("paste over it")
            << int(Qt::Key_V) << int(Qt::ControlModifier) << QList<int>{1, 2};
    }
    void a_key_command_in_the_middle_of_a_stroke_ends_it_first()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QList<int>, keys_after);
        RasterProject &project = f().project();
        TimelineEngine &timeline = f().window->timeline_engine();
        timeline.set_frame(2);
        f().stroke({100, 400}, {300, 400});
        // copy_selected() works on the selection, so frame 2 is selected first. Later the
        // selection moves to 1, the drawing that Delete should hit.
        timeline.set_selection({2});
        timeline.copy_selected();
        timeline.set_frame(1);
        f().stroke({100, 100}, {300, 100});
        timeline.set_selection({1});
        // Fetched before the gesture begins, as the picture frame 1 must match after the paste.
        const QImage pasted = project.frame_image(2);

        QWidget *surface = &f().canvas();
        // A press and a move without a release leave the stroke open, which the drawing() check
        // confirms before the key is sent.
        QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, f().on_canvas({100, 600}));
        QTest::mouseMove(surface, f().on_canvas({200, 600}));
        QVERIFY(f().canvas().drawing());
        QTest::keyClick(f().window.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(!f().canvas().drawing());
        // The rest of the gesture arrives after the command. It must neither paint into the pasted
        // drawing nor bring the deleted key back.
        QTest::mouseMove(surface, f().on_canvas({400, 700}));
        QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, f().on_canvas({400, 700}));

        QCOMPARE(keys_of(project), keys_after);
        // In the delete row frame 1 has no drawing of its own left to compare.
        if (keys_after.contains(1))
            QCOMPARE(project.frame_image(1), pasted);
    }

    void a_selection_of_several_frames_survives_stepping()
    {
        RasterProject &project = f().project();
        for (const int frame : {1, 2, 3, 4}) {
            f().window->timeline_engine().set_frame(frame);
            f().stroke({100, 100.0 + frame * 30}, {300, 100.0 + frame * 30});
        }
        // With several frames selected the step from 3 to 4 moves the playhead alone, so Delete
        // removes 1, 2 and 3 and spares the drawing on screen.
        emit f().window->timeline_widget().selection_requested({1, 2, 3});
        emit f().window->timeline_widget().frame_requested(3);
        f().canvas().setFocus();
        QTest::keyClick(f().window.get(), Qt::Key_Right);
        QCOMPARE(project.current_frame, 4);
        QCOMPARE(f().window->timeline_engine().selected_frames(), (QList<int>{1, 2, 3}));
        f().trigger(QStringLiteral("Delete Selected Frames"));
        QCOMPARE(keys_of(project), QList<int>{4});
    }

    void a_step_announces_the_frame_and_then_the_carried_selection()
    {
        TimelineEngine &engine = f().window->timeline_engine();
        QStringList heard;
        connect(&engine, &TimelineEngine::frame_changed, this,
                [&heard](int frame) { heard << QStringLiteral("frame %1").arg(frame); });
        connect(&engine, &TimelineEngine::selection_changed, this,
                [&heard](const QList<int> &frames) {
                    // value(0) gives 0 for an empty list, so a cleared selection would show up as
                    // "selection 0" instead of stopping the test.
                    heard << QStringLiteral("selection %1").arg(frames.value(0));
                });
        f().canvas().setFocus();
        QTest::keyClick(f().window.get(), Qt::Key_Right);
        // No drawing lies after frame 2, so the command goes to the last frame of the range, 120.
        f().trigger(QStringLiteral("Next Key"));
        QCOMPARE(heard,
                 (QStringList{QStringLiteral("frame 2"), QStringLiteral("selection 2"),
                              QStringLiteral("frame 120"), QStringLiteral("selection 120")}));
    }

    void the_fill_button_fills_with_the_panels_options_data()
    {
        QTest::addColumn<bool>("contiguous");
        QTest::newRow("inside the outline") << true;
        QTest::newRow("every matching pixel") << false;
    }
    void the_fill_button_fills_with_the_panels_options()
    {
        QFETCH(bool, contiguous);
        // Four strokes joined end to end close a square from 300 to 700. The later samples lie
        // inside it at (500, 500) and outside at (900, 900).
        f().stroke({300, 300}, {700, 300});
        f().stroke({700, 300}, {700, 700});
        f().stroke({700, 700}, {300, 700});
        f().stroke({300, 700}, {300, 300});
        // Taken after the outline, so the fill must add exactly one undo record, however many
        // pixels it changes.
        const int strokes = int(f().window->history().undo_stack().size());
        QToolButton *fill = f().window->left_tools().buttons.value(QStringLiteral("Fill"));
        fill->click();
        QCOMPARE(f().canvas().tool_mode(), QStringLiteral("fill"));
        QVERIFY(fill->isChecked());
        QCheckBox *contiguous_check = f().window->properties().fill_contiguous_check;
        QVERIFY(contiguous_check->isVisible());
        // A click toggles the box, so it is made only when the state differs from the one the row
        // wants.
        if (contiguous_check->isChecked() != contiguous)
            contiguous_check->click();
        QCOMPARE(f().canvas().fill_contiguous(), contiguous);
        QTest::mouseClick(&f().canvas(), Qt::LeftButton, Qt::NoModifier, f().on_canvas({500, 500}));
        // The fill may finish after the click has returned, so its record is waited for before the
        // pixels are read.
        QTRY_COMPARE(int(f().window->history().undo_stack().size()), strokes + 1);
        QVERIFY(f().alpha_at(1, {500, 500}) > 0);
        // The outside is as transparent as the inside was, so it matches too and gets coloured
        // only when the fill need not be contiguous.
        QCOMPARE(f().alpha_at(1, {900, 900}) > 0, !contiguous);
    }

    // Also leaves a picture of the whole window beside the test program, for the README.
    void onion_skins_show_the_previous_drawing_tinted_under_two_layers()
    {
        f().window->properties().size_slider->setValue(760);
        const QList<std::pair<QPointF, QPointF>> sketch = {
            {{560, 640}, {860, 360}}, {{700, 700}, {1000, 420}}, {{840, 760}, {1140, 480}}};
        // Each sketch line is shifted from the one before. The point (850, 560) sampled below is
        // the middle of the second line, clear of the first and third.
        for (int frame = 1; frame <= 3; ++frame) {
            f().window->timeline_engine().set_frame(frame);
            f().stroke(sketch[frame - 1].first, sketch[frame - 1].second);
        }
        f().trigger(QStringLiteral("Add Raster Layer"));
        f().window->properties().size_slider->setValue(600);
        f().stroke({400, 300}, {1500, 300});
        f().stroke({1500, 300}, {1500, 900});
        QVERIFY(f().canvas().onion_enabled());
        QTRY_VERIFY(!f().canvas().refresh_pending());
        const QImage view = f().canvas().grabFramebuffer();
        // Frame 2's stroke, where frame 3 has nothing, shows through in the red tint.
        const QColor onion = view.pixelColor(f().on_canvas({850, 560}));
        QVERIFY2(onion.red() - onion.green() > 12, qPrintable(onion.name()));
        // A spot far from the strokes must stay neutral; otherwise a tint over the whole picture
        // would pass the check above.
        const QColor paper = view.pixelColor(f().on_canvas({200, 900}));
        QVERIFY2(paper.red() - paper.green() < 4, qPrintable(paper.name()));
        const QString shot = test::artefact_path(QStringLiteral("window.png"));
        QVERIFY(f().window->grab().save(shot));
    }

    void shift_space_plays_and_never_pans()
    {
        f().canvas().setFocus();
        QTest::keyClick(f().window.get(), Qt::Key_Space, Qt::ShiftModifier);
        QVERIFY(f().window->playback().playing);
        QVERIFY(!f().canvas().temporary_pan());
        QTest::keyClick(f().window.get(), Qt::Key_Space, Qt::ShiftModifier);
        QVERIFY(!f().window->playback().playing);
        // Press and release are sent separately because panning lasts only while the key is down;
        // keyClick() would leave nothing to observe in between.
        QTest::keyPress(&f().canvas(), Qt::Key_Space);
        QVERIFY(f().canvas().temporary_pan());
        QTest::keyRelease(&f().canvas(), Qt::Key_Space);
        QVERIFY(!f().canvas().temporary_pan());
    }
};

// Supplies main() with the application object. The moc file is included below because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
